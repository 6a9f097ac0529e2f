// Device lists: MIDI input devices and game controllers per side.
#include "mainwindow.h"

void MainWindow::ListMidiDevices() {}
void MainWindow::ListXboxControllers() {}
void MainWindow::midiLComboChanged(int) {}
void MainWindow::midiRComboChanged(int) {}
