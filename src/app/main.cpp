#include "dllsearch.h"

#include "applog.h"
#include "logfile.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QDir>

int main(int argc, char** argv)
{
    // Beside ".pong", which is read from the working folder too.
    LogFile::Install(QDir::current().absoluteFilePath(QLatin1String(LogFile::kFileName)));
    if (!restrictDllSearch())
        qCWarning(lcApp, "DLL search not restricted: the working directory may be searched");
    QApplication app(argc, argv);
    // Qt ends the loop after the last window closes through a posted event,
    // and Windows' message queue has been seen not to deliver the wake-up
    // that goes with it: the window was gone but the program never ended and
    // never stored its settings. Quitting at once, in this thread, needs no
    // message.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit,
                     Qt::DirectConnection);
    int status = 0;
    {
        MainWindow window;
        window.show();
        status = app.exec();
    }
    LogFile::Uninstall();
    return status;
}
