// What the operator window offers beyond its form: the menu bar, the value
// tips of the sliders and the status bar's indicators.
#include "mainwindow.h"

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
#include <QMessageBox>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QUrl>

namespace {

// Shows the slider's value just above its handle while it is dragged.
void ShowValueTip(QSlider* slider, int value)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    QToolTip::showText(slider->mapToGlobal(handle.topLeft()), QString::number(value), slider);
}

void AddValueTip(QSlider* slider)
{
    QObject::connect(slider, &QSlider::sliderMoved, slider,
                     [slider](int value) { ShowValueTip(slider, value); });
    QObject::connect(slider, &QSlider::sliderPressed, slider,
                     [slider] { ShowValueTip(slider, slider->value()); });
    QObject::connect(slider, &QSlider::sliderReleased, slider, [] { QToolTip::hideText(); });
}

} // namespace

void MainWindow::AddOperatorAids()
{
    QMenu* devices = ui->menubar->addMenu(QStringLiteral("Devices"));
    QAction* rescan = devices->addAction(QStringLiteral("Rescan MIDI and controllers"));
    rescan->setObjectName(QStringLiteral("rescanDevicesAction"));
    connect(rescan, &QAction::triggered, this, &MainWindow::RescanDevices);

    QMenu* help = ui->menubar->addMenu(QStringLiteral("Help"));
    QAction* about = help->addAction(QStringLiteral("About Rallyxon"));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);
    QAction* logFolder = help->addAction(QStringLiteral("Show log folder"));
    logFolder->setObjectName(QStringLiteral("showLogFolderAction"));
    connect(logFolder, &QAction::triggered, this, [] {
        const QString log = LogFile::Path();
        const QString folder = log.isEmpty() ? QDir::currentPath() : QFileInfo(log).absolutePath();
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            qDebug().noquote() << "Cannot open the log folder" << QDir::toNativeSeparators(folder);
    });

    for (QSlider* slider : {ui->speedSlider, ui->sensLSlider, ui->sensRSlider})
        AddValueTip(slider);

    new StatusIndicators(this, ui->statusbar,
                         {pong, ui->enableButton, ui->leftKeyboardRadio, ui->rightKeyboardRadio});
}

void MainWindow::ShowAbout()
{
    const QString version = QLatin1String(kAppVersionText);
    const QString settingsFile =
        settings ? QFileInfo(settings->fileName()).absoluteFilePath() : QStringLiteral("(none)");
    QMessageBox box(QMessageBox::Information, QStringLiteral("About Rallyxon"),
                    QStringLiteral("Rallyxon %1").arg(version), QMessageBox::Ok, this);
    box.setInformativeText(QStringLiteral("Updates from: %1\nSettings file: %2")
                               .arg(QLatin1String(kUpdateBaseUrl), QDir::toNativeSeparators(settingsFile)));
    box.exec();
}
