#include "previewview.h"

#include "previewcore.h"

#include <QPainter>
#include <QVarLengthArray>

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
    const qreal glowWidth = std::max<qreal>(3.0, side / 80.0);
    const qreal coreWidth = std::max<qreal>(1.2, side / 450.0);

    // Consecutive segments of one colour are drawn together; each run twice,
    // a wide faint stroke for the glow and a thin bright one on top.
    QVarLengthArray<QLineF, 256> lines;
    const auto flush = [&](quint32 colour) {
        if (lines.isEmpty())
            return;
        const QColor c(int((colour >> 16) & 0xFF), int((colour >> 8) & 0xFF), int(colour & 0xFF));
        QColor glow = c;
        glow.setAlpha(70);
        painter.setPen(QPen(glow, glowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLines(lines.constData(), int(lines.size()));
        painter.setPen(QPen(c, coreWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLines(lines.constData(), int(lines.size()));
        lines.clear();
    };
    quint32 runColour = 0;
    for (size_t i = 1; i < frame.size(); ++i) {
        const quint32 colour = frame[i].color & 0xFFFFFF;
        if (colour != runColour) {
            flush(runColour);
            runColour = colour;
        }
        if (colour != 0)
            lines.append(QLineF(map(frame[i - 1]), map(frame[i])));
    }
    flush(runColour);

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
