#pragma once

#include <QPointF>
#include <QWidget>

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

    const PreviewCore* core;
    // Kept between paints so that painting does not allocate.
    std::vector<QPointF> points;
    std::vector<Run> runs;
};
