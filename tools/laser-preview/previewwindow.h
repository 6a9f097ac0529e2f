#pragma once

#include <QMainWindow>
#include <QTimer>

class PreviewCore;
class PreviewView;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The preview's window: the picture of the chosen zone, the state beside it,
// and a button that records the zone as an ILDA file.
class PreviewWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit PreviewWindow(PreviewCore* core, QWidget* parent = nullptr);

    // The side panel, fixed in width so that its texts never move the picture.
    QWidget* SidePanel() const { return panel; }
    // The IDN figures: "Samples per second", "Lead", "Sequence errors",
    // "Timestamp errors", "Other errors"; null outside IDN mode.
    QLabel* IdnFigure(const QString& name) const;

private:
    void RefreshState();
    void RefreshFigures();
    void ToggleRecording();
    void ToggleFullScreen();
    void RefreshFullScreenButton();
    // "Recorded 1,234 frames (0:11) to game.ild", or the warning for none.
    void ShowRecorded(const QString& path, bool completed);

protected:
    void changeEvent(QEvent* event) override;

private:
    PreviewCore* core;
    PreviewView* view = nullptr;
    QWidget* panel = nullptr;
    QLabel* readyLabel = nullptr;
    QLabel* programsLabel = nullptr;
    QLabel* outputLabel = nullptr;
    QComboBox* zoneCombo = nullptr;
    QLabel* fpsLabel = nullptr;
    QLabel* pointsPerFrameLabel = nullptr;
    QLabel* pointsPerSecondLabel = nullptr;
    QLabel* slowestCallLabel = nullptr;
    // IDN mode's figures.
    QLabel* samplesPerSecondLabel = nullptr;
    QLabel* leadLabel = nullptr;
    QLabel* sequenceErrorsLabel = nullptr;
    QLabel* timestampErrorsLabel = nullptr;
    QLabel* otherErrorsLabel = nullptr;
    QPushButton* recordButton = nullptr;
    QPushButton* fullScreenButton = nullptr;
    QLabel* recordLabel = nullptr;
    QTimer repaintTimer;
    QTimer figuresTimer;
    bool dirty = true;
};
