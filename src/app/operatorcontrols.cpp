// Operator controls and the BEYOND status line.
#include "mainwindow.h"

#include "ui_mainwindow.h"

void MainWindow::on_enableButton_clicked() {}
void MainWindow::on_showButton_clicked() {}
void MainWindow::on_resetButton_clicked() {}
void MainWindow::speedChanged(int) {}
void MainWindow::zoneChanged(int) {}
void MainWindow::RefreshZoneList() {}
void MainWindow::RefreshBeyondStatus(BeyondState) {}
