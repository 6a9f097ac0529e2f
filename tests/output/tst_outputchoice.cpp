// The output choice as the settings file holds it: the output word, the DAC's
// address and the point rate.
#include "outputchoice.h"
#include "projectorsettings.h"
#include "settingskeys.h"

#include <QtTest>

// Checks how stored settings become an output kind, a DAC address and a point rate, and how kinds
// and addresses turn back into text. Most cases are table-driven: Qt Test calls the slot ending in
// _data first, then runs the slot of the same name once per row, where QFETCH picks the columns by
// name. Column names and types must therefore match between the two. The tests share no state, so
// a row can be added without touching the others. The last test compares two tables of settings
// with each other instead of using rows of its own.
class TestOutputChoice : public QObject
{
    Q_OBJECT

private slots:
    void outputWords_data();
    void outputWords();
    void wordsRoundTrip();
    void addresses_data();
    void addresses();
    void addressText_data();
    void addressText();
    void pointRateReads_data();
    void pointRateReads();
    void projectorKeysAgreeWithTheSettingsTable();
};

void TestOutputChoice::outputWords_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("kind");
    // Kinds travel through the table as int, so the enum needs no metatype registration to be a
    // column.
    const int beyond = int(OutputKind::Beyond);
    QTest::newRow("missing: every older file") << QVariant() << beyond;
    QTest::newRow("BEYOND") << QVariant(QStringLiteral("BEYOND")) << beyond;
    QTest::newRow("IDN") << QVariant(QStringLiteral("IDN")) << int(OutputKind::Idn);
    QTest::newRow("ETHERDREAM") << QVariant(QStringLiteral("ETHERDREAM")) << int(OutputKind::EtherDream);
    // Matching is exact: a word in another case or with a blank inside or after it is not repaired
    // but falls back to Beyond, as a missing value does.
    QTest::newRow("lower case") << QVariant(QStringLiteral("idn")) << beyond;
    QTest::newRow("blank inside") << QVariant(QStringLiteral("ETHER DREAM")) << beyond;
    QTest::newRow("trailing blank") << QVariant(QStringLiteral("IDN ")) << beyond;
    QTest::newRow("empty") << QVariant(QString()) << beyond;
    QTest::newRow("number") << QVariant(3) << beyond;
}

void TestOutputChoice::outputWords()
{
    QFETCH(QVariant, stored);
    QFETCH(int, kind);
    // The value goes through the settings table first and only then to the parser, so a missing or
    // numeric entry has to survive both steps to end as Beyond.
    const QString word = SettingsKeys::ReadValue(SettingsKeys::LaserOutput, stored).toString();
    QCOMPARE(int(OutputKindFromText(word)), kind);
}

void TestOutputChoice::wordsRoundTrip()
{
    for (OutputKind kind : {OutputKind::Beyond, OutputKind::Idn, OutputKind::EtherDream})
        QCOMPARE(OutputKindFromText(OutputKindText(kind)), kind);
    // The round trip alone would pass with any three distinct words; these comparisons tie the
    // text to the words the settings keys define.
    QCOMPARE(OutputKindText(OutputKind::Beyond), QLatin1String(SettingsKeys::OutputBeyond));
    QCOMPARE(OutputKindText(OutputKind::Idn), QLatin1String(SettingsKeys::OutputIdn));
    QCOMPARE(OutputKindText(OutputKind::EtherDream), QLatin1String(SettingsKeys::OutputEtherDream));
    QVERIFY(!IsDacOutput(OutputKind::Beyond));
    QVERIFY(IsDacOutput(OutputKind::Idn) && IsDacOutput(OutputKind::EtherDream));
}

void TestOutputChoice::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Rows without a port expect 7255, the IDN default that addresses() hands to the parser.
    QTest::newRow("host") << "10.0.0.7" << true << "10.0.0.7" << 7255;
    QTest::newRow("host:port") << "10.0.0.7:7300" << true << "10.0.0.7" << 7300;
    QTest::newRow("name") << "projector.local" << true << "projector.local" << 7255;
    QTest::newRow("blanks around") << "  10.0.0.7:9 " << true << "10.0.0.7" << 9;
    // Without brackets every colon belongs to the IPv6 address, so the default port applies;
    // giving a port takes brackets, as in [::1]:7301.
    QTest::newRow("bare IPv6") << "fe80::1" << true << "fe80::1" << 7255;
    QTest::newRow("bracketed IPv6") << "[fe80::1]" << true << "fe80::1" << 7255;
    QTest::newRow("bracketed IPv6 with port") << "[::1]:7301" << true << "::1" << 7301;
    // For refused texts the host and port columns are mere fillers: addresses() returns before
    // fetching them.
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("blank") << "   " << false << "" << 0;
    QTest::newRow("port only") << ":7255" << false << "" << 0;
    QTest::newRow("empty port") << "10.0.0.7:" << false << "" << 0;
    // Ports run from 1 to 65535, so 0 and 65536 are the nearest values refused on either side.
    QTest::newRow("port zero") << "10.0.0.7:0" << false << "" << 0;
    QTest::newRow("port too large") << "10.0.0.7:65536" << false << "" << 0;
    // Refused for its sign, although 80 itself is within range.
    QTest::newRow("port with sign") << "10.0.0.7:+80" << false << "" << 0;
    QTest::newRow("port not a number") << "10.0.0.7:idn" << false << "" << 0;
    QTest::newRow("blank inside") << "10.0 .0.7" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1:7255" << false << "" << 0;
    QTest::newRow("text after bracket") << "[::1]7255" << false << "" << 0;
    QTest::newRow("a path") << "host/x" << false << "" << 0;
    QTest::newRow("two ports") << "10.0.0.7:7255:1" << false << "" << 0;
    QTest::newRow("IPv4 in brackets") << "[10.0.0.7]:7255" << false << "" << 0;
    QTest::newRow("colons, not IPv6") << "fe80::zz" << false << "" << 0;
}

void TestOutputChoice::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<DacAddress> address = ParseDacAddress(text, DefaultDacPort(OutputKind::Idn));
    QCOMPARE(address.has_value(), valid);
    if (!valid)
        return;
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    // What is stored reads back as the same address.
    QCOMPARE(ParseDacAddress(address->Text(OutputKind::Idn), 7255), address);
}

void TestOutputChoice::addressText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("IDN default port") << int(OutputKind::Idn) << "10.0.0.7" << 7255 << "10.0.0.7";
    // 7765 is Ether Dream's default but not IDN's, so it is written out here and left out in the
    // next row: the kind passed to Text decides.
    QTest::newRow("IDN other port") << int(OutputKind::Idn) << "10.0.0.7" << 7765 << "10.0.0.7:7765";
    QTest::newRow("Ether Dream default port")
        << int(OutputKind::EtherDream) << "10.0.0.8" << 7765 << "10.0.0.8";
    QTest::newRow("IPv6 with port") << int(OutputKind::Idn) << "::1" << 9000 << "[::1]:9000";
}

void TestOutputChoice::addressText()
{
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE((DacAddress{host, uint16_t(port)}.Text(OutputKind(kind))), text);
}

void TestOutputChoice::pointRateReads_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("rate");
    QTest::newRow("missing") << QVariant() << 30000;
    QTest::newRow("in range") << QVariant(QStringLiteral("12000")) << 12000;
    QTest::newRow("lowest") << QVariant(QStringLiteral("1000")) << 1000;
    QTest::newRow("highest") << QVariant(QStringLiteral("100000")) << 100000;
    // Numbers out of range go to the nearer limit, 999 to 1000 and 100001 to 100000, not to the
    // default.
    QTest::newRow("too low") << QVariant(QStringLiteral("999")) << 1000;
    QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << 1000;
    QTest::newRow("too high") << QVariant(QStringLiteral("100001")) << 100000;
    // Too big for a 32-bit int, yet it must still land on the upper limit and not be taken for
    // unreadable text, which gives 30000 as in the next row.
    QTest::newRow("past int") << QVariant(QStringLiteral("99999999999")) << 100000;
    QTest::newRow("not a number") << QVariant(QStringLiteral("fast")) << 30000;
}

void TestOutputChoice::pointRateReads()
{
    QFETCH(QVariant, stored);
    QFETCH(int, rate);
    QCOMPARE(SettingsKeys::ReadValue(SettingsKeys::PointRate, stored).toInt(), rate);
}

void TestOutputChoice::projectorKeysAgreeWithTheSettingsTable()
{
    // The file is read through the settings table, the picture through the
    // projector's: a key in one and not the other, or with another default or
    // range, would store one value and play another.
    for (const ProjectorSettingKey& key : kProjectorSettingKeys) {
        const SettingsKeys::KeySpec* entry = SettingsKeys::Find(QLatin1String(key.name));
        // A failed check leaves the test here, before the null entry is dereferenced, and names
        // the key at fault.
        QVERIFY2(entry, key.name);
        QCOMPARE(entry->readAs, SettingsKeys::ReadAs::Int);
        QCOMPARE(entry->intDefault, key.defaultValue);
        QCOMPARE(entry->minimum, key.minimum);
        QCOMPARE(entry->maximum, key.maximum);
        // Whatever the file holds reads as a value the projector's settings hold as it is.
        ProjectorSettings settings;
        // One step outside each limit, then the default: what ReadValue returns must come back
        // from the projector's setter and getter unchanged.
        for (int stored : {key.minimum - 1, key.maximum + 1, key.defaultValue}) {
            const int read = SettingsKeys::ReadValue(*entry, QString::number(stored)).toInt();
            key.set(settings, read);
            QCOMPARE(key.get(settings), read);
        }
    }
    // The point rate is compared separately, against the constants for its limits and default.
    QCOMPARE(SettingsKeys::PointRate.minimum, kMinPointRate);
    QCOMPARE(SettingsKeys::PointRate.maximum, kMaxPointRate);
    QCOMPARE(SettingsKeys::PointRate.intDefault, kDefaultPointRate);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOutputChoice)
#include "tst_outputchoice.moc"
