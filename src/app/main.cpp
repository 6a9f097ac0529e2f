#include "dllsearch.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char** argv)
{
    if (!restrictDllSearch())
        qWarning("DLL search not restricted: the working directory may be searched");
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
