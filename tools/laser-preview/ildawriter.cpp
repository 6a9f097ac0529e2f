/*
 * Builds every ILDA section in one reused buffer and appends it to the file with a single write.
 * Open resets the state, Write adds a frame and notes the offset where it began, and Close adds
 * the empty end section, then goes back through the noted offsets. A failed write latches: later
 * frames are refused and Close reports false.
 */
#include "ildawriter.h"

#include <algorithm>
#include <cmath>

namespace {

// Negative values come out as two's complement: -2 gives the bytes FF FE.
void AppendBig16(QByteArray& out, int value)
{
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// Clamping comes before rounding because AppendBig16 keeps only the low 16 bits: 40000 becomes
// 32767 here instead of wrapping to a negative coordinate.
int ToCoordinate(float value)
{
    return int(std::lround(std::clamp(value, -32768.0f, 32767.0f)));
}

} // namespace

bool IldaWriter::Open(const QString& path, int zone, QString* error)
{
    Close();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    frameName = QByteArray("Zone ") + QByteArray::number(zone + 1);
    frameOffsets.clear();
    failed = false;
    return true;
}

void IldaWriter::AppendHeader(QByteArray& out, int records, int frameNumber, int totalFrames) const
{
    out.append("ILDA", 4);
    out.append(3, '\0');
    out.append(char(5)); // format 5: 2D true colour
    out.append(frameName.left(8).leftJustified(8, '\0'));
    out.append(QByteArray("Rallyxon").leftJustified(8, '\0'));
    AppendBig16(out, records);
    AppendBig16(out, frameNumber);
    AppendBig16(out, totalFrames);
    out.append(char(0)); // projector
    out.append(char(0)); // reserved
}

IldaWriter::Result IldaWriter::Write(const BeyondPoint* points, int count)
{
    if (!file.isOpen() || failed)
        return Result::Failed;
    if (count <= 0 || points == nullptr)
        return Result::Skipped;
    if (Frames() >= kMaxFrames)
        return Result::Full;
    count = std::min(count, PreviewProtocol::kMaxFramePoints);

    buffer.clear();
    AppendHeader(buffer, count, Frames(), 0);
    for (int i = 0; i < count; ++i) {
        const BeyondPoint& point = points[i];
        AppendBig16(buffer, ToCoordinate(point.x));
        AppendBig16(buffer, ToCoordinate(point.y));
        const quint32 colour = point.color & 0xFFFFFF;
        // Black counts as a dark move, so a black last point carries both flags, 0xC0.
        quint8 status = colour == 0 ? kBlanked : 0;
        if (i == count - 1)
            status |= kLastPoint;
        buffer.append(char(status));
        buffer.append(char(colour & 0xFF));         // blue
        buffer.append(char((colour >> 8) & 0xFF));  // green
        buffer.append(char((colour >> 16) & 0xFF)); // red
    }
    // Kept only once the write succeeds, so Frames() counts whole frames and the next frame's
    // number follows from it.
    const qint64 offset = file.pos();
    if (file.write(buffer) != buffer.size()) {
        failed = true;
        return Result::Failed;
    }
    frameOffsets.append(offset);
    return Result::Written;
}

bool IldaWriter::Close()
{
    if (!file.isOpen())
        return !failed;
    bool ok = !failed;
    const int total = Frames();
    buffer.clear();
    AppendHeader(buffer, 0, total, total);
    ok = ok && file.write(buffer) == buffer.size();
    // The total is known only now; it sits at byte 28 of every header.
    QByteArray totalBytes;
    AppendBig16(totalBytes, total);
    for (const qint64 offset : std::as_const(frameOffsets)) {
        if (!ok)
            break;
        ok = file.seek(offset + 28) && file.write(totalBytes) == 2;
    }
    // flush stands first so that it runs even after an earlier failure.
    ok = file.flush() && ok;
    file.close();
    frameOffsets.clear();
    failed = !ok;
    return ok;
}
