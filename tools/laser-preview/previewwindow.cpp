/*
 * Builds the main window, with the picture on the left and a panel of figures and buttons on the
 * right, and keeps it in step with a PreviewCore. The core holds the state; the labels here are
 * filled from it. Its signals either refresh the panel or set the dirty flag, which a 33 ms timer
 * turns into a repaint, while a 250 ms timer polls the running figures. The controls act back on
 * the core by choosing the zone and by starting or stopping a recording. Whether the core is in
 * IDN mode decides at construction which rows exist.
 */
#include "previewwindow.h"

#include "previewcore.h"
#include "previewview.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The order matters: the widgets must exist before the first refresh writes to them, and the panel
// can be measured only once its texts are set.
PreviewWindow::PreviewWindow(PreviewCore* core, QWidget* parent) : QMainWindow(parent), core(core)
{
    setWindowTitle(tr("Laser preview"));

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    view = new PreviewView(core, central);
    layout->addWidget(view, 1);

    panel = new QWidget(central);
    auto* side = new QVBoxLayout(panel);
    readyLabel = new QLabel(panel);
    readyLabel->setWordWrap(true);
    side->addWidget(readyLabel);
    programsLabel = new QLabel(panel);
    side->addWidget(programsLabel);
    outputLabel = new QLabel(panel);
    QFont bold = outputLabel->font();
    bold.setBold(true);
    outputLabel->setFont(bold);
    side->addWidget(outputLabel);

    auto* form = new QFormLayout;
    zoneCombo = new QComboBox(panel);
    // Shown from 1 but indexed from 0: the entry "Zone 1" has index 0, which is the number the
    // core uses.
    for (int zone = 1; zone <= core->Zones(); ++zone)
        zoneCombo->addItem(tr("Zone %1").arg(zone));
    // Done before the combo box is connected below, so filling it does not call SetShownZone.
    zoneCombo->setCurrentIndex(core->ShownZone());
    form->addRow(tr("Zone"), zoneCombo);
    fpsLabel = new QLabel(panel);
    form->addRow(tr("Frames per second"), fpsLabel);
    pointsPerFrameLabel = new QLabel(panel);
    form->addRow(tr("Points per frame"), pointsPerFrameLabel);
    pointsPerSecondLabel = new QLabel(panel);
    form->addRow(tr("Points per second"), pointsPerSecondLabel);
    // Created in both modes because RefreshFigures writes to it without asking. In IDN mode it
    // gets no row and is hidden, or it would lie loose in the corner of the panel.
    slowestCallLabel = new QLabel(panel);
    if (core->IdnMode()) {
        // No SDK calls; the stream's own figures instead.
        const auto figure = [this, form](const QString& name) {
            auto* label = new QLabel(panel);
            // The translated row title doubles as the object name, so IdnFigure must be given the
            // same translated text to find the label.
            label->setObjectName(name);
            form->addRow(name, label);
            return label;
        };
        samplesPerSecondLabel = figure(tr("Samples per second"));
        leadLabel = figure(tr("Lead"));
        sequenceErrorsLabel = figure(tr("Sequence errors"));
        timestampErrorsLabel = figure(tr("Timestamp errors"));
        otherErrorsLabel = figure(tr("Other errors"));
        slowestCallLabel->hide();
        programsLabel->setWordWrap(true);
    } else {
        form->addRow(tr("Slowest SDK call"), slowestCallLabel);
    }
    side->addLayout(form);

    recordButton = new QPushButton(panel);
    side->addWidget(recordButton);
    recordLabel = new QLabel(panel);
    recordLabel->setWordWrap(true);
    // Long texts wrap inside the panel instead of widening it.
    recordLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    side->addWidget(recordLabel);
    side->addStretch(1);
    fullScreenButton = new QPushButton(panel);
    fullScreenButton->setToolTip(tr("F11"));
    side->addWidget(fullScreenButton);
    layout->addWidget(panel);
    setCentralWidget(central);

    // The action has to be added to the window for its shortcut to work; it then answers F11
    // whichever widget of the window has the focus.
    auto* fullScreen = new QAction(this);
    fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreen->setShortcutContext(Qt::WindowShortcut);
    addAction(fullScreen);
    connect(fullScreen, &QAction::triggered, this, &PreviewWindow::ToggleFullScreen);
    connect(fullScreenButton, &QPushButton::clicked, this, &PreviewWindow::ToggleFullScreen);

    connect(zoneCombo, &QComboBox::currentIndexChanged, core, &PreviewCore::SetShownZone);
    connect(recordButton, &QPushButton::clicked, this, &PreviewWindow::ToggleRecording);
    connect(core, &PreviewCore::stateChanged, this, &PreviewWindow::RefreshState);
    // Only marks the picture as stale. However many frames arrive between two ticks of the repaint
    // timer, they cost one repaint, which shows the latest.
    connect(core, &PreviewCore::shownFrameChanged, this, [this] { dirty = true; });
    connect(core, &PreviewCore::recordingStopped, this, [this](const QString& reason) {
        QMessageBox::warning(this, tr("Recording stopped"), tr("The recording stopped: %1").arg(reason));
    });

    // Frames arrive at over 100 Hz; a picture 30 times a second is smooth
    // enough and keeps the preview's share of the processor small.
    repaintTimer.setInterval(33);
    connect(&repaintTimer, &QTimer::timeout, this, [this] {
        if (!dirty)
            return;
        dirty = false;
        view->Refresh();
    });
    repaintTimer.start();
    figuresTimer.setInterval(250);
    connect(&figuresTimer, &QTimer::timeout, this, &PreviewWindow::RefreshFigures);
    figuresTimer.start();

    // These calls fill the labels so that the size hint below counts their real texts. The button
    // texts set next are just for measuring, and the second round of calls puts the right ones
    // back.
    RefreshState();
    RefreshFigures();
    RefreshFullScreenButton();
    // As wide as its widest text needs with the longest button texts, and
    // never wider, whatever the recording label says.
    recordButton->setText(tr("Stop recording"));
    fullScreenButton->setText(tr("Leave full screen"));
    // A hint of 180 gives 220, one of 260 stays 260. The fixed width keeps the picture from
    // shifting when texts change later.
    panel->setFixedWidth(std::max(220, panel->sizeHint().width()));
    RefreshState();
    RefreshFullScreenButton();
    resize(940, 680);
}

// Leaves the button text alone: changeEvent sets it once the state has really changed, which also
// covers changes made through the window manager.
void PreviewWindow::ToggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void PreviewWindow::RefreshFullScreenButton()
{
    fullScreenButton->setText(isFullScreen() ? tr("Leave full screen") : tr("Full screen"));
}

void PreviewWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        RefreshFullScreenButton();
    QMainWindow::changeEvent(event);
}

namespace {
// Fractions are dropped and minutes do not roll over into hours: 125.9 s gives 2:05 and 3725 s
// gives 62:05.
QString Duration(double seconds)
{
    const int whole = int(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

// Reads the frame count and length from the core, so call it after StopRecording and before
// another recording starts. Each branch sets the style, because a red left by an earlier result
// would otherwise stay.
void PreviewWindow::ShowRecorded(const QString& path, bool completed)
{
    recordLabel->setToolTip(path);
    const QString name = QFileInfo(path).fileName();
    if (!completed) {
        recordLabel->setStyleSheet(QStringLiteral("color: #a22"));
        recordLabel->setText(tr("The recording %1 could not be completed").arg(name));
    } else if (core->RecordedFrames() == 0) {
        recordLabel->setStyleSheet(QStringLiteral("color: #a22"));
        recordLabel->setText(tr("Warning: %1 holds no frame; the game was not shown in this zone").arg(name));
    } else {
        recordLabel->setStyleSheet(QString());
        // One arg() call with all three strings fills the places in a single pass, so a file name
        // that contains something like %2 is left as it is.
        recordLabel->setText(
            tr("Recorded %1 frames (%2) to %3")
                .arg(QLocale().toString(core->RecordedFrames()), Duration(core->RecordedSeconds()), name));
    }
}

// Null outside IDN mode and when no label carries this name, so callers must check.
QLabel* PreviewWindow::IdnFigure(const QString& name) const
{
    return core->IdnMode() ? panel->findChild<QLabel*>(name) : nullptr;
}

// Covers what changes with an event, while RefreshFigures covers what changes with time. The
// constructor also calls it directly, before any signal has come.
void PreviewWindow::RefreshState()
{
    if (core->IdnMode()) {
        readyLabel->setText(tr("Receiving IDN-Stream on %1").arg(core->IdnAddress()));
        const IdnReceiver* idn = core->IdnInput();
        // Without a receiver the session counts as none yet.
        const Idn::SessionState state = idn ? idn->GetStats().state : Idn::SessionState::None;
        QString session;
        // There is no default, so a state without a case would leave the line empty.
        switch (state) {
        case Idn::SessionState::None:
            session = tr("Session: none yet");
            break;
        case Idn::SessionState::Open:
            session = tr("Session: open");
            break;
        case Idn::SessionState::Closed:
            session = tr("Session: closed by the sender");
            break;
        case Idn::SessionState::TimedOut:
            session = tr("Session: timed out");
            break;
        case Idn::SessionState::Aborted:
            session = tr("Session: aborted by the sender");
            break;
        }
        programsLabel->setText(session);
    } else {
        readyLabel->setText(core->Zones() == 1
                                ? tr("Ready: build %1, 1 zone").arg(core->Build())
                                : tr("Ready: build %1, %2 zones").arg(core->Build()).arg(core->Zones()));
        programsLabel->setText(tr("Programs connected: %1").arg(core->ClientCount()));
    }
    outputLabel->setText(core->OutputEnabled() ? tr("Output enabled") : tr("Output disabled"));
    outputLabel->setStyleSheet(core->OutputEnabled() ? QStringLiteral("color: #2a2")
                                                     : QStringLiteral("color: #a22"));
    if (core->Recording()) {
        recordButton->setText(tr("Stop recording"));
    } else {
        recordButton->setText(tr("Record..."));
    }
    // The view dims its picture while the output is off, so a change of state needs a repaint even
    // when no new frame arrives.
    dirty = true;
}

// Runs on a timer and not on frames, so the figures are also brought up to date when the stream
// pauses. One time is taken for all three rates so that they describe the same moment.
void PreviewWindow::RefreshFigures()
{
    const QLocale locale;
    const FrameStats& stats = core->Stats(core->ShownZone());
    const int64_t now = core->NowNs();
    fpsLabel->setText(locale.toString(stats.FramesPerSecond(now), 'f', 0));
    pointsPerFrameLabel->setText(locale.toString(stats.PointsPerFrame(now), 'f', 0));
    pointsPerSecondLabel->setText(locale.toString(stats.PointsPerSecond(now), 'f', 0));
    slowestCallLabel->setText(tr("%1 µs").arg(core->SlowestCallUs()));
    if (const IdnReceiver* idn = core->IdnInput()) {
        const Idn::Stats& s = idn->GetStats();
        samplesPerSecondLabel->setText(locale.toString(s.samplesPerSecond, 'f', 0));
        // Divided as a double to keep the decimal: 12345 µs shows as 12.3 ms. An unknown lead
        // shows a dash, not a zero that could pass for a measurement.
        leadLabel->setText(s.leadKnown ? tr("%1 ms").arg(locale.toString(double(s.leadUs) / 1000.0, 'f', 1))
                                       : tr("-"));
        sequenceErrorsLabel->setText(locale.toString(qulonglong(s.SequenceErrors())));
        timestampErrorsLabel->setText(locale.toString(qulonglong(s.TimestampErrors())));
        // What is left of the total, so the three rows add up to it: 10 errors with 4 of sequence
        // and 1 of timestamp leave 5.
        otherErrorsLabel->setText(
            locale.toString(qulonglong(s.TotalErrors() - s.SequenceErrors() - s.TimestampErrors())));
        for (QLabel* label : {sequenceErrorsLabel, timestampErrorsLabel, otherErrorsLabel})
            label->setStyleSheet(label->text() == QLatin1String("0") ? QString()
                                                                     : QStringLiteral("color: #a22"));
    }
    // Touches the label only during a recording, so the result that ShowRecorded wrote stays
    // readable afterwards. The style is cleared first in case that result was red.
    if (core->Recording()) {
        recordLabel->setStyleSheet(QString());
        recordLabel->setToolTip(core->RecordingPath());
        recordLabel->setText(tr("Recording %1: %2 frames, %3")
                                 .arg(QFileInfo(core->RecordingPath()).fileName(),
                                      QLocale().toString(core->RecordedFrames()),
                                      Duration(core->RecordedSeconds())));
    }
}

void PreviewWindow::ToggleRecording()
{
    if (core->Recording()) {
        // Taken while the recording still runs, so the message does not depend on what the core
        // reports as its path after stopping.
        const QString path = core->RecordingPath();
        // StopRecording runs before the body of ShowRecorded, so the count and length read there
        // are those of the finished recording.
        ShowRecorded(path, core->StopRecording());
        return;
    }
    // The time down to the second gives recordings different names, and the names sort in the
    // order they were made.
    const QString suggestion = QDir::home().filePath(
        QStringLiteral("rallyxon-%1.ild")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = QFileDialog::getSaveFileName(this, tr("Record to ILDA file"), suggestion,
                                                      tr("ILDA files (*.ild);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    // Records the zone on show at this moment. The button text is not changed here; RefreshState
    // takes it from the core.
    if (!core->StartRecording(path, core->ShownZone(), &error))
        QMessageBox::warning(this, tr("Cannot record"), tr("Cannot write %1: %2").arg(path, error));
}
