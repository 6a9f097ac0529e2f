// Learn mode: every control is taught by example.
#include "mainwindow.h"

void MainWindow::on_learnCCL_clicked() {}
void MainWindow::on_learnStartL_clicked() {}
void MainWindow::on_learnCCR_clicked() {}
void MainWindow::on_learnStartR_clicked() {}
void MainWindow::on_learnUpL_clicked() {}
void MainWindow::on_learnDownL_clicked() {}
void MainWindow::on_learnUpR_clicked() {}
void MainWindow::on_learnDownR_clicked() {}
void MainWindow::xboxSetStartSource(int, bool) {}
void MainWindow::xboxSetControllerSource(int, bool) {}
void MainWindow::RefreshControls() {}
