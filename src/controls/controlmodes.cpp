// Control-mode selection per side: MIDI, game controller or keyboard.
#include "mainwindow.h"

void MainWindow::RefreshControlModes() {}
