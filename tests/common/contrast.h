#pragma once

// Contrast as a reader meets it on screen: the colours are taken from the
// rendered pixels, the ratio is WCAG's ((L1 + 0.05) / (L2 + 0.05) of the
// relative luminances).

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>

inline double RelativeLuminance(const QColor& colour)
{
    const auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

inline double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What `widget` looks like inside its window, with the window's background
// behind it (a child grabbed alone would be drawn on its own palette).
inline QImage OnScreen(QWidget* widget)
{
    QWidget* top = widget->window();
    const QImage whole = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = whole.devicePixelRatio();
    const QRect area(widget->mapTo(top, QPoint(0, 0)) * ratio, widget->size() * ratio);
    return whole.copy(area);
}

inline QColor MostFrequentColour(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The text's contrast: its most frequent colour is the background, and the
// pixel that differs most from it is the core of a glyph.
inline double TextContrast(const QImage& image)
{
    const QColor background = MostFrequentColour(image);
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, ContrastRatio(background, QColor::fromRgb(image.pixel(x, y))));
    return best;
}
