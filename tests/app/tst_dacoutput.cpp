// The real window playing to an IDN receiver of our own on 127.0.0.1, with no
// SDK library anywhere: what leaves before and after output is enabled, the
// picture, the rate and the lead, the status line, and a graceful end.
#include "dacsender.h"
#include "darkstyle.h"
#include "laseroutput.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "receiverthread.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

using Access = MainWindowTestAccess;

namespace {
const QString kBlueStyle = DarkStyle::StatusUpStyle();
const QString kRedStyle = DarkStyle::StatusDownStyle();

// Watches for modal boxes while it lives; remembers their titles and dismisses them.
class BoxWatch : public QObject
{
public:
    BoxWatch()
    {
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                texts << box->text();
                formats << box->textFormat();
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
        });
        poll.start();
    }
    QStringList titles;
    QStringList texts;
    QList<Qt::TextFormat> formats;

private:
    QTimer poll;
};

int LitInBox(const std::vector<Idn::Sample>& samples, int x0, int x1, int y0, int y1)
{
    int n = 0;
    for (const Idn::Sample& s : samples)
        if (s.Lit() && s.x >= x0 && s.x <= x1 && s.y >= y0 && s.y <= y1)
            ++n;
    return n;
}
// Types `text` into the next input dialog the window opens.
void AnswerNextInput(const QString& text)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            dialog->setTextValue(text);
            dialog->accept();
        }
    });
    timer->start();
}

// What a label shows: its text as it stands, tags and all, not as markup.
bool ShowsPlain(const QLabel* label)
{
    // A wrapping label's width follows its room, not its text.
    return label->textFormat() == Qt::PlainText &&
           (label->wordWrap() ||
            label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text()));
}
} // namespace

class TestDacOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void streamsOnlyWhatTheOperatorEnabled_data();
    void streamsOnlyWhatTheOperatorEnabled();
    void receiverThatNeverAnswers();
    void receiverThatIsOccupied();
    void beyondChosenWithoutLibrary();
    void lostWhileLitStaysOffUntilTheOperatorActs();
    void outsideNamesShownAsTheyAre_data();
    void outsideNamesShownAsTheyAre();

private:
    void StartReceiver(IdnReceiver::Answers answers = IdnReceiver::Answers::Normal);
    void StartWindow(int pointRate = 30000);
    QLabel* Status() { return Access::ui(*window).statusLabel; }

    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<ReceiverThread> receiver;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<BoxWatch> boxes;
};

void TestDacOutput::init()
{
    dir = std::make_unique<TempWorkDir>();
    boxes = std::make_unique<BoxWatch>();
}

void TestDacOutput::cleanup()
{
    window.reset();
    receiver.reset();
    // With a DAC output chosen no box ever comes up at start or at the end.
    const QByteArray test(QTest::currentTestFunction());
    if (!QTest::currentTestFailed() && test != "beyondChosenWithoutLibrary" &&
        test != "outsideNamesShownAsTheyAre")
        QCOMPARE(boxes->titles, QStringList());
    boxes.reset();
    dir.reset();
}

void TestDacOutput::StartReceiver(IdnReceiver::Answers answers)
{
    IdnReceiver::Options options;
    options.port = 0;
    options.answers = answers;
    options.serviceName = "Test projector";
    receiver = std::make_unique<ReceiverThread>(options);
    QVERIFY2(receiver->Started(), qPrintable(receiver->Error()));
}

void TestDacOutput::StartWindow(int pointRate)
{
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("IDN"));
        file.setValue(QStringLiteral("LaserOutputAddress"),
                      QStringLiteral("127.0.0.1:%1").arg(receiver->Port()));
        file.setValue(QStringLiteral("PointRate"), pointRate);
    }
    window = std::make_unique<MainWindow>();
    window->show();
}

void TestDacOutput::streamsOnlyWhatTheOperatorEnabled_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("30000 points/s") << 30000;
    QTest::newRow("12000 points/s") << 12000;
}

void TestDacOutput::streamsOnlyWhatTheOperatorEnabled()
{
    QFETCH(int, rate);
    StartReceiver();
    StartWindow(rate);
    Ui::MainWindow& ui = Access::ui(*window);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(receiver->Port());

    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), QStringLiteral("IDN %1 Streaming").arg(address), 5000);
    QCOMPARE(Status()->styleSheet(), kBlueStyle);
    for (QPushButton* button : {ui.showButton, ui.enableButton, ui.resetButton})
        QVERIFY(button->isEnabled());
    QCOMPARE(ui.zoneComboBox->count(), 2);
    QCOMPARE(ui.zoneComboBox->itemText(1), address);
    QCOMPARE(ui.zoneComboBox->currentIndex(), 1);
    QVERIFY(!ui.enableButton->isChecked());

    // Shown but not enabled: samples flow, none of them lit.
    ui.showButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().samples > uint64_t(rate / 4), 5000);
    QTest::qWait(300);
    QVERIFY(!receiver->Stats().anyLit);

    ui.enableButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().litSamples > uint64_t(rate / 10), 5000);
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("laserOutputLabel"))->isVisible());
    // The lead since the session began, the rate from here on, where the
    // stream has long had the stored one.
    QVERIFY(receiver->Stats().leadKnown);
    const int64_t maxLeadUs = receiver->Stats().maxLeadUs;
    QVERIFY2(maxLeadUs <= 50'000, qPrintable(QString::number(maxLeadUs)));
    receiver->ResetStats();
    receiver->TakeSamples();
    QTest::qWait(400);
    const std::vector<Idn::Sample> board = receiver->TakeSamples();
    // The 0 : 0 board where the game draws it: both zeros, the dash, the court edges.
    QVERIFY(LitInBox(board, -14800, -6500, 2500, 18800) > 10);
    QVERIFY(LitInBox(board, 6500, 14800, 2500, 18800) > 10);
    QVERIFY(LitInBox(board, -2800, 2800, 10400, 10900) > 3);
    QVERIFY(LitInBox(board, -32000, 32000, 31700, 32300) > 10);
    QVERIFY(LitInBox(board, -32000, 32000, -32300, -31700) > 10);
    // Nothing lit where the board draws nothing.
    QCOMPARE(LitInBox(board, -5000, 5000, -25000, -5000), 0);

    const Idn::Stats& stats = receiver->Stats();
    QVERIFY(stats.waveDurationUs > 0);
    const double measured = double(stats.waveSamples) * 1e6 / double(stats.waveDurationUs);
    QVERIFY2(qAbs(measured - rate) < rate * 0.01, qPrintable(QString::number(measured)));

    // Disabled: dark at once, the session kept alive. The last lit sample
    // arrives before the output thread has taken the switch; whatever it
    // carries plays at most the sender's short lead later. The bound here is
    // loose for a loaded machine; the log gives the figure.
    QTRY_VERIFY(receiver->Stats().anyLit);
    const int64_t offUs = IdnReceiver::NowUs();
    ui.enableButton->click();
    QTest::qWait(100);
    const int64_t lastLitAfterUs = receiver->Stats().lastLitUs - offUs;
    qInfo("last lit sample arrived %lld us after output was switched off", (long long)lastLitAfterUs);
    QVERIFY2(lastLitAfterUs < 100'000, qPrintable(QString::number(lastLitAfterUs)));
    receiver->ResetStats();
    receiver->TakeSamples();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().samples > uint64_t(rate / 4), 5000);
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
    QCOMPARE(receiver->Stats().sessionsClosed, uint64_t(0));

    // The end of the program closes the session gracefully.
    window.reset();
    QTRY_COMPARE(receiver->Stats().sessionsClosed, uint64_t(1));
    QCOMPARE(receiver->Stats().sessionsTimedOut, uint64_t(0));
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    QCOMPARE(file.value(QStringLiteral("LaserOutput")).toString(), QStringLiteral("IDN"));
    QCOMPARE(file.value(QStringLiteral("SensL")).toInt(), 512);
}

void TestDacOutput::receiverThatNeverAnswers()
{
    StartReceiver(IdnReceiver::Answers::Silent);
    StartWindow();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(receiver->Port());
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), QStringLiteral("IDN %1 not answering").arg(address), 8000);
    QCOMPARE(Status()->styleSheet(), kRedStyle);
    Ui::MainWindow& ui = Access::ui(*window);
    for (QPushButton* button : {ui.showButton, ui.enableButton, ui.resetButton})
        QVERIFY(!button->isEnabled());
}

void TestDacOutput::receiverThatIsOccupied()
{
    StartReceiver(IdnReceiver::Answers::Occupied);
    StartWindow();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(receiver->Port());
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), QStringLiteral("IDN %1 busy").arg(address), 8000);
    QCOMPARE(Status()->styleSheet(), kRedStyle);
    QVERIFY(!Access::ui(*window).enableButton->isEnabled());
}

void TestDacOutput::beyondChosenWithoutLibrary()
{
    StartReceiver();
    StartWindow();
    QTRY_VERIFY_WITH_TIMEOUT(Status()->text().endsWith(QStringLiteral("Streaming")), 5000);
    auto* beyond = window->findChild<QAction*>(QStringLiteral("outputBeyondAction"));
    QVERIFY(beyond);
    beyond->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->titles, QStringList{QStringLiteral("BEYOND DLL Not Found")}, 3000);
    // The IDN output stays, chosen and streaming.
    QCOMPARE(Access::outputKind(*window), OutputKind::Idn);
    QTRY_VERIFY(Status()->text().endsWith(QStringLiteral("Streaming")));
    QVERIFY(window->isVisible());
    auto* idn = window->findChild<QAction*>(QStringLiteral("outputDacAction"));
    QVERIFY(idn && idn->isChecked());
    beyond = window->findChild<QAction*>(QStringLiteral("outputBeyondAction"));
    QVERIFY(beyond && !beyond->isChecked());
    window.reset();
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    QCOMPARE(file.value(QStringLiteral("LaserOutput")).toString(), QStringLiteral("IDN"));
}

void TestDacOutput::lostWhileLitStaysOffUntilTheOperatorActs()
{
    StartReceiver();
    StartWindow();
    Ui::MainWindow& ui = Access::ui(*window);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(receiver->Port());
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), QStringLiteral("IDN %1 Streaming").arg(address), 5000);
    ui.showButton->click();
    ui.enableButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().litSamples > 1000, 5000);

    // The projector falls silent: output off, the game hidden, and why.
    receiver->Call([](IdnReceiver& r) { r.SetAnswers(IdnReceiver::Answers::Silent); });
    QTRY_VERIFY_WITH_TIMEOUT(!ui.enableButton->isChecked(), 8000);
    const QString reason = Status()->text();
    QVERIFY2(reason.startsWith(QStringLiteral("IDN %1").arg(address)) &&
                 reason.contains(QStringLiteral("output off")),
             qPrintable(reason));
    QCOMPARE(Status()->styleSheet(), kRedStyle);
    QVERIFY(!ui.showButton->isChecked());
    QVERIFY(!window->findChild<QLabel*>(QStringLiteral("laserOutputLabel"))->isVisible());
    QTest::qWait(200);
    receiver->ResetStats();
    QTest::qWait(300);
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));

    // What the retrying sender says next is shown beside the reason, never instead.
    emit Access::laserOutput(*window)->statusChanged(
        DacStatus{DacStatus::State::Starting, QStringLiteral("IDN %1 connecting").arg(address)});
    QCOMPARE(Status()->text(), QStringLiteral("%1 | now: IDN %2 connecting").arg(reason, address));

    // Back: it streams again, dark, the reason still in view; the operator may enable.
    receiver->Call([](IdnReceiver& r) { r.SetAnswers(IdnReceiver::Answers::Normal); });
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(),
                              QStringLiteral("%1 | now: IDN %2 Streaming").arg(reason, address), 8000);
    QVERIFY(ui.enableButton->isEnabled());
    ui.showButton->click();
    receiver->ResetStats();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().samples > 5000, 5000);
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
    QVERIFY(!ui.enableButton->isChecked());

    // The operator's enable: the reason has been read, and the light comes back.
    ui.enableButton->click();
    QCOMPARE(Status()->text(), QStringLiteral("IDN %1 Streaming").arg(address));
    QCOMPARE(Status()->styleSheet(), kBlueStyle);
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().litSamples > 1000, 5000);
}

void TestDacOutput::outsideNamesShownAsTheyAre_data()
{
    QTest::addColumn<QString>("name");
    // Read as markup, the first has Qt load the file it names and the program end.
    QTest::newRow("image tag") << "<img src=/dev/zero>";
    QTest::newRow("bold tag") << "<b>BOLD</b>";
    // Not a mnemonic, and not taken for the address it starts with.
    QTest::newRow("ampersand") << "Stage & Co";
    QTest::newRow("another's address") << "10.0.0.7 Stage left";
}

void TestDacOutput::outsideNamesShownAsTheyAre()
{
    QFETCH(QString, name);
    IdnReceiver::Options options;
    options.port = 0;
    options.serviceName = name.toUtf8();
    receiver = std::make_unique<ReceiverThread>(options);
    QVERIFY(receiver->Started());
    StartWindow();
    Ui::MainWindow& ui = Access::ui(*window);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(receiver->Port());
    QTRY_VERIFY_WITH_TIMEOUT(Status()->text().endsWith(QStringLiteral("Streaming")), 5000);

    // Asked for by address: the unit answers with its name, which the window takes.
    AnswerNextInput(address);
    window->findChild<QAction*>(QStringLiteral("addIdnAddressAction"))->trigger();
    const QString line = QStringLiteral("IDN %1 Streaming").arg(name);
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), line, 5000);
    window->statusBar()->showMessage(name);
    (void)window->grab();
    QVERIFY(ShowsPlain(Status()));
    QCOMPARE(QTextDocumentFragment::fromHtml(Status()->toolTip()).toPlainText(), line);
    auto* message = window->findChild<QLabel*>(QStringLiteral("statusMessageLabel"));
    QCOMPARE(message->text(), name);
    QVERIFY(ShowsPlain(message));
    QCOMPARE(ui.zoneComboBox->itemText(1), name);
    QAction* listed = window->findChild<QAction*>(QStringLiteral("outputDacAction"));
    QVERIFY(listed);
    QCOMPARE(listed->text(),
             QStringLiteral("&1 IDN %1 (%2)")
                 .arg(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), address));

    // The box that keeps this output names it as it is.
    window->findChild<QAction*>(QStringLiteral("outputBeyondAction"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->texts.size(), 1, 3000);
    QCOMPARE(boxes->texts.first(),
             QStringLiteral("BEYOND DLL was not Found: the output stays IDN %1").arg(name));
    QCOMPARE(boxes->formats.first(), Qt::PlainText);
}

QTEST_MAIN(TestDacOutput)
#include "tst_dacoutput.moc"
