#include "dllsearch.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char** argv)
{
    if (!restrictDllSearch())
        qWarning("DLL search not restricted: the working directory may be searched");
    QApplication app(argc, argv);
    // Qt ends the loop after the last window closes through a posted event,
    // and Windows' message queue has been seen not to deliver the wake-up
    // that goes with it: the window was gone but the program never ended and
    // never stored its settings. Quitting at once, in this thread, needs no
    // message.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit,
                     Qt::DirectConnection);
    MainWindow window;
    window.show();
    return app.exec();
}
