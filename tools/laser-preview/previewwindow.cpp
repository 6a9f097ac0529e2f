#include "previewwindow.h"

#include "previewcore.h"
#include "previewview.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

PreviewWindow::PreviewWindow(PreviewCore* core, QWidget* parent) : QMainWindow(parent), core(core)
{
    setWindowTitle(tr("Laser preview"));

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    view = new PreviewView(core, central);
    layout->addWidget(view, 1);

    auto* panel = new QWidget(central);
    panel->setMinimumWidth(220);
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
    for (int zone = 1; zone <= core->Zones(); ++zone)
        zoneCombo->addItem(tr("Zone %1").arg(zone));
    zoneCombo->setCurrentIndex(core->ShownZone());
    form->addRow(tr("Zone"), zoneCombo);
    fpsLabel = new QLabel(panel);
    form->addRow(tr("Frames per second"), fpsLabel);
    pointsPerFrameLabel = new QLabel(panel);
    form->addRow(tr("Points per frame"), pointsPerFrameLabel);
    pointsPerSecondLabel = new QLabel(panel);
    form->addRow(tr("Points per second"), pointsPerSecondLabel);
    slowestCallLabel = new QLabel(panel);
    form->addRow(tr("Slowest SDK call"), slowestCallLabel);
    side->addLayout(form);

    recordButton = new QPushButton(panel);
    side->addWidget(recordButton);
    recordLabel = new QLabel(panel);
    recordLabel->setWordWrap(true);
    side->addWidget(recordLabel);
    side->addStretch(1);
    layout->addWidget(panel);
    setCentralWidget(central);

    connect(zoneCombo, &QComboBox::currentIndexChanged, core, &PreviewCore::SetShownZone);
    connect(recordButton, &QPushButton::clicked, this, &PreviewWindow::ToggleRecording);
    connect(core, &PreviewCore::stateChanged, this, &PreviewWindow::RefreshState);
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

    resize(940, 680);
    RefreshState();
    RefreshFigures();
}

void PreviewWindow::RefreshState()
{
    readyLabel->setText(core->Zones() == 1
                            ? tr("Ready: build %1, 1 zone").arg(core->Build())
                            : tr("Ready: build %1, %2 zones").arg(core->Build()).arg(core->Zones()));
    programsLabel->setText(tr("Programs connected: %1").arg(core->ClientCount()));
    outputLabel->setText(core->OutputEnabled() ? tr("Output enabled") : tr("Output disabled"));
    outputLabel->setStyleSheet(core->OutputEnabled() ? QStringLiteral("color: #2a2")
                                                     : QStringLiteral("color: #a22"));
    if (core->Recording()) {
        recordButton->setText(tr("Stop recording"));
    } else {
        recordButton->setText(tr("Record..."));
        if (core->RecordedFrames() == 0)
            recordLabel->clear();
    }
    dirty = true;
}

void PreviewWindow::RefreshFigures()
{
    const QLocale locale;
    const FrameStats& stats = core->Stats(core->ShownZone());
    const int64_t now = core->NowNs();
    fpsLabel->setText(locale.toString(stats.FramesPerSecond(now), 'f', 0));
    pointsPerFrameLabel->setText(locale.toString(stats.PointsPerFrame(now), 'f', 0));
    pointsPerSecondLabel->setText(locale.toString(stats.PointsPerSecond(now), 'f', 0));
    slowestCallLabel->setText(tr("%1 µs").arg(core->SlowestCallUs()));
    if (core->Recording())
        recordLabel->setText(tr("Recording %1: %2 frames")
                                 .arg(QFileInfo(core->RecordingPath()).fileName())
                                 .arg(core->RecordedFrames()));
}

void PreviewWindow::ToggleRecording()
{
    if (core->Recording()) {
        const QString path = core->RecordingPath();
        const int frames = core->RecordedFrames();
        if (core->StopRecording())
            recordLabel->setText(tr("Recorded %1 frames to %2").arg(frames).arg(path));
        else
            recordLabel->setText(tr("The recording %1 could not be completed").arg(path));
        return;
    }
    const QString suggestion = QDir::home().filePath(
        QStringLiteral("rallyxon-%1.ild")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = QFileDialog::getSaveFileName(this, tr("Record to ILDA file"), suggestion,
                                                      tr("ILDA files (*.ild);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!core->StartRecording(path, core->ShownZone(), &error))
        QMessageBox::warning(this, tr("Cannot record"), tr("Cannot write %1: %2").arg(path, error));
}
