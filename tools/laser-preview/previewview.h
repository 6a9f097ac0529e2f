#pragma once

#include <QWidget>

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
    const PreviewCore* core;
};
