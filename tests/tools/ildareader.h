/*
 * Walks a byte array front to back, turning each 32-byte header and the 8-byte records behind it
 * into a frame, until a header with 0 records ends the file. The first problem stops the walk and
 * is described in the result's error text, while frames completed before it stay in the list.
 */
#pragma once

// An ILDA reader written from the format's description alone, to check the
// recorder's files: 32-byte headers, format 5 records of 8 bytes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

struct IldaRecord
{
    int16_t x = 0;
    int16_t y = 0;
    uint8_t status = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool Last() const { return (status & 0x80) != 0; }
    bool Blanked() const { return (status & 0x40) != 0; }
};

struct IldaFrame
{
    int format = 0;
    QByteArray name;
    QByteArray company;
    int records = 0;
    int number = 0;
    int total = 0;
    int projector = 0;
    QList<IldaRecord> points;
};

struct IldaFile
{
    QList<IldaFrame> frames;
    bool closed = false; // ended by a header with 0 records
    // Both closing values stay -1 unless a header with 0 records was reached.
    int closingNumber = -1;
    int closingTotal = -1;
    QString error;
};

inline IldaFile ReadIlda(const QByteArray& data)
{
    IldaFile file;
    const auto byte = [&data](qsizetype at) { return uint8_t(data.at(at)); };
    // High byte first: bytes 0x01 0x53 give 339.
    const auto big16 = [&](qsizetype at) { return (byte(at) << 8) | byte(at + 1); };
    qsizetype at = 0;
    while (at < data.size()) {
        // Must come before the field reads below, which index up to 30 bytes past the header's
        // start.
        if (at + 32 > data.size()) {
            file.error = QStringLiteral("truncated header at %1").arg(at);
            return file;
        }
        if (data.mid(at, 4) != "ILDA" || byte(at + 4) != 0 || byte(at + 5) != 0 || byte(at + 6) != 0) {
            file.error = QStringLiteral("bad header at %1").arg(at);
            return file;
        }
        IldaFrame frame;
        frame.format = byte(at + 7);
        frame.name = data.mid(at + 8, 8);
        frame.company = data.mid(at + 16, 8);
        frame.records = big16(at + 24);
        frame.number = big16(at + 26);
        frame.total = big16(at + 28);
        frame.projector = byte(at + 30);
        at += 32;
        // Tested before the format, so a closing header may carry any format code.
        if (frame.records == 0) {
            file.closed = true;
            file.closingNumber = frame.number;
            file.closingTotal = frame.total;
            if (at != data.size())
                file.error = QStringLiteral("data after the closing header");
            return file;
        }
        if (frame.format != 5) {
            file.error = QStringLiteral("format %1, not 5").arg(frame.format);
            return file;
        }
        // The offset is already past the header here; 3 records need 24 more bytes.
        if (at + qsizetype(frame.records) * 8 > data.size()) {
            file.error = QStringLiteral("truncated records in frame %1").arg(file.frames.size());
            return file;
        }
        for (int i = 0; i < frame.records; ++i, at += 8) {
            IldaRecord record;
            // The cast restores the sign: 0xFFFF reads as 65535 and becomes -1.
            record.x = int16_t(big16(at));
            record.y = int16_t(big16(at + 2));
            record.status = byte(at + 4);
            // Colours are stored blue first, the reverse of the struct's order.
            record.blue = byte(at + 5);
            record.green = byte(at + 6);
            record.red = byte(at + 7);
            frame.points.append(record);
        }
        file.frames.append(frame);
    }
    // Reached when the data ends exactly after a frame, and also for empty input.
    file.error = QStringLiteral("no closing header");
    return file;
}
