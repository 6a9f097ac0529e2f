#include "previewview.h"

#include "previewcore.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

PreviewView::PreviewView(const PreviewCore* core, QWidget* parent) : QWidget(parent), core(core)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 240);
}

void PreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    const qreal side = std::min(width(), height());
    const QPointF origin((width() - side) / 2.0, (height() - side) / 2.0);
    const qreal scale = side / 65535.0;
    const auto map = [&](const BeyondPoint& p) {
        return QPointF(origin.x() + (qreal(p.x) + 32768.0) * scale,
                       origin.y() + (32767.0 - qreal(p.y)) * scale);
    };

    painter.setPen(QColor(40, 40, 40));
    painter.drawRect(QRectF(origin, QSizeF(side - 1, side - 1)));

    if (!core->OutputEnabled())
        painter.setOpacity(0.3);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);

    const std::vector<BeyondPoint>& frame = core->Frame();
    const qreal glowWidth = std::max<qreal>(3.0, side / 120.0);
    const qreal coreWidth = std::max<qreal>(1.2, side / 450.0);

    // A run of lit points of one colour is one polyline, drawn twice: a wide
    // faint stroke for the glow, then a thin bright one on top.
    QPolygonF run;
    quint32 runColour = 0;
    const auto flush = [&] {
        if (run.size() >= 2) {
            const QColor c(int((runColour >> 16) & 0xFF), int((runColour >> 8) & 0xFF),
                           int(runColour & 0xFF));
            QColor glow = c;
            glow.setAlpha(70);
            painter.setPen(QPen(glow, glowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(run);
            painter.setPen(QPen(c, coreWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(run);
        }
        run.clear();
    };
    for (size_t i = 1; i < frame.size(); ++i) {
        const quint32 colour = frame[i].color & 0xFFFFFF;
        if (colour == 0 || colour != runColour) {
            flush();
            runColour = colour;
            if (colour == 0)
                continue;
            run.append(map(frame[i - 1]));
        }
        const QPointF to = map(frame[i]);
        if (run.isEmpty() || run.last() != to)
            run.append(to);
    }
    flush();

    if (!core->OutputEnabled()) {
        painter.setOpacity(1.0);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QFont font = painter.font();
        font.setPointSizeF(std::max(10.0, side / 28.0));
        painter.setFont(font);
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(QRectF(origin, QSizeF(side, side / 6.0)), Qt::AlignCenter, tr("Output disabled"));
    }
}
