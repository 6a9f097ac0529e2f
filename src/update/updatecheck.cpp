// Online update check and installer launch.
#include "mainwindow.h"

bool MainWindow::CheckForUpdate()
{
    return false;
}
