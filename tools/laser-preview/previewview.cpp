#include "previewview.h"

#include "previewcore.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

PreviewView::PreviewView(const PreviewCore* core, QWidget* parent) : QWidget(parent), core(core)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 240);
}

QRegion PreviewView::BuildRuns()
{
    const qreal side = Side();
    const QPointF origin = Origin();
    const qreal scale = side / 65535.0;
    const auto map = [&](const BeyondPoint& p) {
        return QPointF(origin.x() + (qreal(p.x) + 32768.0) * scale,
                       origin.y() + (32767.0 - qreal(p.y)) * scale);
    };

    // A run of lit points of one colour is one polyline.
    points.clear();
    runs.clear();
    const std::vector<BeyondPoint>& frame = core->Frame();
    quint32 runColour = 0;
    for (size_t i = 1; i < frame.size(); ++i) {
        const quint32 colour = frame[i].color & 0xFFFFFF;
        if (colour == 0 || colour != runColour) {
            if (!runs.empty() && runs.back().count < 2) {
                points.resize(size_t(runs.back().start));
                runs.pop_back();
            }
            runColour = colour;
            if (colour == 0)
                continue;
            runs.push_back(Run{int(points.size()), 1, colour});
            points.push_back(map(frame[i - 1]));
        }
        const QPointF to = map(frame[i]);
        if (points.back() != to) {
            points.push_back(to);
            ++runs.back().count;
        }
    }
    if (!runs.empty() && runs.back().count < 2) {
        points.resize(size_t(runs.back().start));
        runs.pop_back();
    }

    // Each run's box, grown by half the glow and the antialiased fringe.
    const qreal margin = GlowWidth() / 2.0 + 2.0;
    QRegion region;
    for (const Run& run : runs) {
        const auto [left, right] =
            std::minmax_element(points.begin() + run.start, points.begin() + run.start + run.count,
                                [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
        const auto [top, bottom] =
            std::minmax_element(points.begin() + run.start, points.begin() + run.start + run.count,
                                [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
        region += QRectF(QPointF(left->x(), top->y()), QPointF(right->x(), bottom->y()))
                      .adjusted(-margin, -margin, margin, margin)
                      .toAlignedRect();
    }
    return region;
}

QColor PreviewView::GlowColour(quint32 rgb, qreal dim)
{
    constexpr qreal kShare = 0.3;
    // Least brightness (Rec. 601 luma, 0..255) of the glow at full output.
    constexpr qreal kLeastLuma = 72.0;
    qreal r = ((rgb >> 16) & 0xFF) * kShare;
    qreal g = ((rgb >> 8) & 0xFF) * kShare;
    qreal b = (rgb & 0xFF) * kShare;
    const qreal luma = 0.299 * r + 0.587 * g + 0.114 * b;
    if (luma < kLeastLuma && (rgb & 0xFFFFFF) != 0) {
        // Lifted towards white just enough, so the hue still shows.
        const qreal t = (kLeastLuma - luma) / (255.0 - luma);
        r += (255.0 - r) * t;
        g += (255.0 - g) * t;
        b += (255.0 - b) * t;
    }
    return QColor(int(r * dim), int(g * dim), int(b * dim));
}

void PreviewView::Refresh()
{
    if (core->OutputEnabled() != paintedOutputEnabled || size() != paintedSize) {
        update();
        return;
    }
    const QRegion next = BuildRuns();
    if (!lit.isEmpty() || !next.isEmpty())
        update(lit + next);
}

void PreviewView::paintEvent(QPaintEvent* event)
{
    const QRegion drawn = BuildRuns();
    paintedOutputEnabled = core->OutputEnabled();
    paintedSize = size();

    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);

    const qreal side = Side();
    const QPointF origin = Origin();
    painter.setPen(QColor(40, 40, 40));
    painter.drawRect(QRectF(origin, QSizeF(side - 1, side - 1)));

    // Every colour is opaque and the dimming is folded into it: the raster
    // engine fills opaque strokes in place, while translucent ones (or a
    // painter opacity, or an additive mode) are handed to its thread pool
    // span by span, which costs far more than the drawing itself.
    const qreal dim = paintedOutputEnabled ? 1.0 : 0.3;
    const auto colourOf = [dim](quint32 rgb, qreal share) {
        const qreal f = dim * share;
        return QColor(int(((rgb >> 16) & 0xFF) * f), int(((rgb >> 8) & 0xFF) * f), int((rgb & 0xFF) * f));
    };
    const qreal coreWidth = std::max<qreal>(1.2, side / 450.0);
    painter.setRenderHint(QPainter::Antialiasing);
    // First every glow, a wide faint stroke, then every line thin and bright
    // on top, so that no glow covers a line drawn before it.
    for (const Run& run : runs) {
        painter.setPen(
            QPen(GlowColour(run.colour, dim), GlowWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(points.data() + run.start, run.count);
    }
    for (const Run& run : runs) {
        painter.setPen(
            QPen(colourOf(run.colour, 1.0), coreWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(points.data() + run.start, run.count);
    }

    QRegion shown = drawn;
    if (!paintedOutputEnabled) {
        const QRectF textBox(origin, QSizeF(side, side / 6.0));
        QFont font = painter.font();
        font.setPointSizeF(std::max(10.0, side / 28.0));
        painter.setFont(font);
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(textBox, Qt::AlignCenter, tr("Output disabled"));
        shown += textBox.toAlignedRect();
    }

    // What this paint could not reach (a frame newer than the one its area
    // was chosen for) follows at once.
    lit = (lit - event->region()) + (shown & event->region());
    const QRegion missed = shown - event->region();
    if (!missed.isEmpty())
        update(missed);
}
