#pragma once

#include "previewprotocol.h"

#include <QFile>
#include <QList>
#include <QString>

// Writes frames as an ILDA file of format 5 (2D, true colour), so that a
// recorded game plays in any ILDA player: per frame a 32-byte header and
// 8-byte records (big-endian x and y, status byte, blue, green, red), and
// at the end a header with 0 records. Frame numbers are 16 bits wide, so a
// file holds at most 65535 frames (ten minutes of a game).
class IldaWriter
{
public:
    static constexpr int kMaxFrames = 65535;
    static constexpr int kHeaderSize = 32;
    static constexpr int kRecordSize = 8;
    static constexpr quint8 kLastPoint = 0x80;
    static constexpr quint8 kBlanked = 0x40;

    enum class Result { Written, Skipped, Full, Failed };

    IldaWriter() = default;
    ~IldaWriter() { Close(); }
    IldaWriter(const IldaWriter&) = delete;
    IldaWriter& operator=(const IldaWriter&) = delete;

    // `zone` (0-based) names the frames.
    bool Open(const QString& path, int zone, QString* error);
    bool IsOpen() const { return file.isOpen(); }
    QString Path() const { return file.fileName(); }
    int Frames() const { return int(frameOffsets.size()); }
    QString Error() const { return file.errorString(); }

    // Appends one frame of `count` records; an empty frame is skipped (a
    // header with 0 records would end the file).
    Result Write(const BeyondPoint* points, int count);

    // Writes the closing header and fills in the total frame count of
    // every header. False if anything could not be written.
    bool Close();

private:
    void AppendHeader(QByteArray& out, int records, int frameNumber, int totalFrames) const;

    QFile file;
    QByteArray frameName;
    QList<qint64> frameOffsets;
    QByteArray buffer;
    bool failed = false;
};
