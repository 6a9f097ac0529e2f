// Product names that arrive as UTF-16 in a fixed-size field become the UTF-8
// that the MIDI layer turns into QString.
#include "utf16name.h"

#include <QtTest>

#include <algorithm>
#include <vector>

// Feeds fixed-size UTF-16 fields to utf8FromUtf16Field() and checks the bytes it returns. Each row
// gives the field's content, the number of units the converter may read, and the expected text.
// The rows cover where reading has to stop, at a zero or at the capacity, and how surrogates
// without a partner are replaced.
class TestUtf16Name : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QString>("expected");

        // The pair decodes as 0x10000 + (0x3C << 10) + 0x3B9 = 0x1F3B9.
        const QChar high(0xD83C);
        const QChar low(0xDFB9); // with `high`: U+1F3B9
        const QString replacement(QChar(0xFFFD));

        QTest::newRow("plain ASCII") << "Fader box" << 32 << "Fader box";
        QTest::newRow("accented Latin")
            << QStringLiteral("Contr\u00F4leur MIDI") << 32 << QStringLiteral("Contr\u00F4leur MIDI");
        QTest::newRow("Greek and Cyrillic")
            << QStringLiteral("\u039C\u03AF\u03BD\u03C4\u03B9 \u041F\u0443\u043B\u044C\u0442") << 32
            << QStringLiteral("\u039C\u03AF\u03BD\u03C4\u03B9 \u041F\u0443\u043B\u044C\u0442");
        QTest::newRow("Japanese") << QStringLiteral("\u30B3\u30F3\u30C8\u30ED\u30FC\u30E9") << 32
                                  << QStringLiteral("\u30B3\u30F3\u30C8\u30ED\u30FC\u30E9");
        QTest::newRow("pair outside the basic plane")
            << QString("Keys " + QString(high) + low) << 32 << QString("Keys " + QString(high) + low);
        // U+E000 comes right after the surrogate range and must not be mistaken for part of it.
        QTest::newRow("highest basic-plane units")
            << QStringLiteral("\uE000\uFFFD\uFFFF") << 32 << QStringLiteral("\uE000\uFFFD\uFFFF");
        QTest::newRow("empty field") << "" << 32 << "";
        QTest::newRow("zero capacity") << "Fader" << 0 << "";
        QTest::newRow("stops at the first zero")
            << QString("Left" + QString(QChar(0)) + "Right") << 32 << "Left";
        QTest::newRow("full field without a zero") << "Keyboard" << 8 << "Keyboard";
        // The array really holds 11 units, so X, Y and Z would show up if the capacity were
        // ignored.
        QTest::newRow("never reads past the field") << "KeyboardXYZ" << 8 << "Keyboard";
        // With a capacity of 3 the high surrogate is the last readable unit. Its partner lies just
        // outside and must not be used, so the high one becomes U+FFFD.
        QTest::newRow("pair cut by the field's end")
            << QString("ab" + QString(high) + low) << 3 << QString("ab" + replacement);
        QTest::newRow("lone low surrogate")
            << QString("a" + QString(low) + "b") << 32 << QString("a" + replacement + "b");
        QTest::newRow("high surrogate before a letter")
            << QString(QString(high) + "x") << 32 << QString(replacement + "x");
        // Only the first high surrogate is replaced. The unit after it must be looked at afresh,
        // since it starts a valid pair.
        QTest::newRow("two highs, then a low")
            << QString(QString(high) + high + low) << 32 << QString(replacement + high + low);
        // Neither half fits the other in this order, so there are two replacements, not one.
        QTest::newRow("reversed pair")
            << QString(QString(low) + high) << 32 << QString(replacement + replacement);
    }

    void names()
    {
        QFETCH(QString, field);
        QFETCH(int, capacity);
        QFETCH(QString, expected);

        // Exactly as many units as the field holds (zero-padded like a
        // driver's record), so reading past it shows under the sanitizers.
        std::vector<char16_t> units(static_cast<std::size_t>(std::max<qsizetype>(capacity, field.size())), 0);
        std::copy(field.utf16(), field.utf16() + field.size(), units.begin());

        const std::string utf8 = utf8FromUtf16Field(units.data(), static_cast<std::size_t>(capacity));
        // Bytes are compared first, because QString::fromUtf8() turns malformed UTF-8 into U+FFFD
        // and could hide a wrong encoding.
        QCOMPARE(QByteArray::fromStdString(utf8), expected.toUtf8());
        QCOMPARE(QString::fromUtf8(utf8.c_str()), expected);
    }

    // A null pointer gives an empty string even when the capacity claims 32 units.
    void nullFieldIsEmpty() { QCOMPARE(utf8FromUtf16Field(nullptr, 32), std::string()); }
};

// Nothing here needs an event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestUtf16Name)
#include "tst_utf16name.moc"
