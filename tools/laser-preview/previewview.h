#pragma once

#include <QColor>
#include <QPointF>
#include <QRegion>
#include <QSize>
#include <QWidget>

#include <algorithm>
#include <vector>

class PreviewCore;

// Draws the shown zone as the projector would: a line from each point to
// the next in that point's colour, nothing towards a dark point, on black,
// y up, the 16-bit court filling the square.
class PreviewView : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewView(const PreviewCore* core, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {640, 640}; }
    int heightForWidth(int width) const override { return width; }
    bool hasHeightForWidth() const override { return true; }

    // The glow around a line of colour `rgb`, dimmed by `dim`: a faint copy
    // of the colour, lifted to a least brightness so that dark colours (the
    // deep blue ball) still stand out on black. The line itself keeps the
    // frame's colour.
    static QColor GlowColour(quint32 rgb, qreal dim);

    // Repaints what the latest frame changed: where the last picture was lit
    // and where the new one is, not the whole court.
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One run of lit points of one colour: points[start, start + count).
    struct Run
    {
        int start = 0;
        int count = 0;
        quint32 colour = 0;
    };

    // Turns the latest frame into runs; returns where they will be lit.
    QRegion BuildRuns();
    qreal Side() const { return std::min(width(), height()); }
    QPointF Origin() const { return {(width() - Side()) / 2.0, (height() - Side()) / 2.0}; }
    qreal GlowWidth() const { return std::max<qreal>(3.0, Side() / 120.0); }

    const PreviewCore* core;
    // Kept between paints so that painting does not allocate.
    std::vector<QPointF> points;
    std::vector<Run> runs;
    // Where the widget may show something other than the empty court, and
    // what the last paint was made for.
    QRegion lit;
    bool paintedOutputEnabled = false;
    QSize paintedSize;
};
