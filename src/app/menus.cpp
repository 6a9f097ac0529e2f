// What the operator window offers beyond its form: the menu bar, the value
// tips of the sliders and the status bar's indicators.
#include "mainwindow.h"

#include "applog.h"

#include "aboutbox.h"
#include "logfile.h"
#include "rallyxonversion.h"
#include "settingsfile.h"
#include "statusindicators.h"
#include "ui_mainwindow.h"
#include "updateconfig.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QUrl>

namespace {

// Shows the slider's value just above its handle while it is dragged.
void ShowValueTip(QSlider* slider, int value)
{
    // initFrom fills in only what every widget shares, such as rectangle, state and palette, so
    // the slider's own fields are copied by hand. Left at their defaults, the style would work out
    // the handle's place for another range or direction.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    // Both fields take the signal's value, so the handle rectangle belongs to the number shown: 30
    // in a range of 0 to 100 puts the tip about a third of the way along.
    option.sliderPosition = value;
    option.sliderValue = value;
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The style answers in the slider's own coordinates, while a tool tip is placed in screen
    // coordinates.
    QToolTip::showText(slider->mapToGlobal(handle.topLeft()), QString::number(value), slider);
}

// The slider is also the context object of each connection, so the captured pointer is not used
// after the slider is gone. Values set by code raise no tip, as sliderMoved comes only from
// dragging.
void AddValueTip(QSlider* slider)
{
    QObject::connect(slider, &QSlider::sliderMoved, slider,
                     [slider](int value) { ShowValueTip(slider, value); });
    // A press without movement sends no sliderMoved, so the tip is raised here as well.
    QObject::connect(slider, &QSlider::sliderPressed, slider,
                     [slider] { ShowValueTip(slider, slider->value()); });
    QObject::connect(slider, &QSlider::sliderReleased, slider, [] { QToolTip::hideText(); });
}

} // namespace

void MainWindow::AddOperatorAids()
{
    // Mnemonics: Alt reaches the menus even while the keyboard is the players'.
    QMenu* devices = ui->menubar->addMenu(QStringLiteral("&Devices"));
    QAction* rescan = devices->addAction(QStringLiteral("&Rescan MIDI and controllers"));
    // AddOutputMenu finds the action by this name to start the IDN scan with it. It must therefore
    // run after this method, and a changed name would silently drop that connection.
    rescan->setObjectName(QStringLiteral("rescanDevicesAction"));
    connect(rescan, &QAction::triggered, this, &MainWindow::RescanDevices);

    QMenu* help = ui->menubar->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About Rallyxon"));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);
    QAction* logFolder = help->addAction(QStringLiteral("Show &log folder"));
    logFolder->setObjectName(QStringLiteral("showLogFolderAction"));
    connect(logFolder, &QAction::triggered, this, [] {
        const QString log = LogFile::Path();
        // With no log path the working directory opens instead; a log at /a/b/x.log opens /a/b.
        const QString folder = log.isEmpty() ? QDir::currentPath() : QFileInfo(log).absolutePath();
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            qCDebug(lcApp).noquote() << "Cannot open the log folder" << QDir::toNativeSeparators(folder);
    });

    // The enable button's tip, which names the blackouts, is set with them.
    ui->showButton->setToolTip(
        QStringLiteral("Shows the game in the chosen zone, or hides it (the game pauses)"));
    ui->resetButton->setToolTip(QStringLiteral("Back to the 0 : 0 score board"));
    ui->speedSlider->setToolTip(QStringLiteral("Ball speed"));
    ui->zoneComboBox->setToolTip(QStringLiteral("The laser zone that the game is projected into"));

    for (QSlider* slider : {ui->speedSlider, ui->sensLSlider, ui->sensRSlider})
        AddValueTip(slider);

    // ShowLaserOutput updates the sign only once this pointer is set.
    indicators = new StatusIndicators(this, ui->statusbar,
                                      {pong, ui->statusLabel, ui->leftKeyboardRadio, ui->rightKeyboardRadio});
}

void MainWindow::ShowAbout()
{
    const QString version = QLatin1String(kAppVersionText);
    // Without a settings object the box shows "(none)", which has no separators to convert below.
    const QString settingsFile =
        settings ? QFileInfo(settings->fileName()).absoluteFilePath() : QStringLiteral("(none)");
    AboutBox::Show(this, version, QString::fromLatin1(kUpdateBaseUrl),
                   QDir::toNativeSeparators(settingsFile));
}
