#pragma once

// Comparison and printing of laser points for QCOMPARE.

#include "laserpoint.h"

#include <QByteArray>
#include <QTest>

#include <cstring>

inline bool operator==(const LaserPoint& a, const LaserPoint& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.color == b.color && a.repeat == b.repeat;
}

inline char* toString(const LaserPoint& p)
{
    return QTest::toString(QByteArrayLiteral("LaserPoint(") + QByteArray::number(p.x) + ", " +
                           QByteArray::number(p.y) + ", " + QByteArray::number(p.z) + ", 0x" +
                           QByteArray::number(p.color, 16) + ", " + QByteArray::number(p.repeat) + ")");
}

// The bytes of a record as the library sees them.
inline QByteArray RecordBytes(const BeyondPoint& b)
{
    QByteArray bytes(sizeof b, '\0');
    std::memcpy(bytes.data(), &b, sizeof b);
    return bytes;
}

// A blanking point at p.
inline LaserPoint Blank(const LaserPoint& p)
{
    return LaserPoint{p.x, p.y, p.z, 0, 3};
}
