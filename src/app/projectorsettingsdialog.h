#pragma once

#include "projectorsettings.h"

#include <QDialog>

#include <vector>

class QAbstractButton;
class QCheckBox;
class QSpinBox;

// "Projector settings...": the point rate and every projector setting, each
// within its range. Its fields carry the settings keys as object names.
class ProjectorSettingsDialog : public QDialog
{
public:
    ProjectorSettingsDialog(QWidget* parent, int pointRate, const ProjectorSettings& settings);

    int PointRate() const;
    ProjectorSettings Settings() const;

private:
    QSpinBox* rate = nullptr;
    // One per entry of kProjectorSettingKeys, in its order: a box for the
    // on/off settings, a number for the others.
    std::vector<QSpinBox*> numbers;
    std::vector<QCheckBox*> switches;
};
