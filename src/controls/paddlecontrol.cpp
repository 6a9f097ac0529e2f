// Paddle and serve control from MIDI, game controllers and the keyboard.
#include "mainwindow.h"

bool MainWindow::eventFilter(QObject* obj, QEvent* event)
{
    return QMainWindow::eventFilter(obj, event);
}
void MainWindow::ReadMidiData(int, uchar, uchar, uchar) {}
void MainWindow::xboxChanged(int) {}
