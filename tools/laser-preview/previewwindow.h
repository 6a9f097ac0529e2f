#pragma once

#include <QMainWindow>
#include <QTimer>

class PreviewCore;
class PreviewView;
class QComboBox;
class QLabel;
class QPushButton;

// The preview's window: the picture of the chosen zone, the state beside it,
// and a button that records the zone as an ILDA file.
class PreviewWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit PreviewWindow(PreviewCore* core, QWidget* parent = nullptr);

private:
    void RefreshState();
    void RefreshFigures();
    void ToggleRecording();

    PreviewCore* core;
    PreviewView* view = nullptr;
    QLabel* readyLabel = nullptr;
    QLabel* programsLabel = nullptr;
    QLabel* outputLabel = nullptr;
    QComboBox* zoneCombo = nullptr;
    QLabel* fpsLabel = nullptr;
    QLabel* pointsPerFrameLabel = nullptr;
    QLabel* pointsPerSecondLabel = nullptr;
    QLabel* slowestCallLabel = nullptr;
    QPushButton* recordButton = nullptr;
    QLabel* recordLabel = nullptr;
    QTimer repaintTimer;
    QTimer figuresTimer;
    bool dirty = true;
};
