/*
 * Builds a form from the table of projector settings, with one field for each entry, and reads the
 * fields back in the same order. The constructor clamps the values it is given and sets each
 * field's range, and Settings() and PointRate() return what the fields hold. The dialog stores and
 * applies nothing itself: the caller runs it and reads the values after it was accepted. The field
 * vectors and the key table share one index, so their order must stay the same.
 */
#include "projectorsettingsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include <cstring>

namespace {
// The wording for one setting: `key` ties it to the table entry of that name, `text` names the
// field and `tip` is its tooltip.
struct Label
{
    const char* key;
    const char* text;
    const char* tip;
};

// Found by name, so the order here is free. A row whose key is not in the settings table is never
// shown.
constexpr Label kLabels[] = {
    {"ProjectorSizeX", "Width (%)", "Width of the picture, percent of the projector's full scan"},
    {"ProjectorSizeY", "Height (%)", "Height of the picture, percent of the projector's full scan"},
    {"ProjectorOffsetX", "Shift right", "Moves the picture right (negative: left); 32768 is half the field"},
    {"ProjectorOffsetY", "Shift up", "Moves the picture up (negative: down); 32768 is half the field"},
    {"ProjectorInvertX", "Mirror left and right", "For a projector mounted the other way round"},
    {"ProjectorInvertY", "Mirror top and bottom", "For a projector hung upside down"},
    {"ProjectorSwapXY", "Swap x and y", "For a projector turned by a quarter"},
    {"ProjectorMaxLitStep", "Longest lit step", "Court units between two lit points, at 30000 points/s"},
    {"ProjectorMaxDarkStep", "Longest dark step", "Court units between two dark points, at 30000 points/s"},
    {"ProjectorDarkDwellBefore", "Dark points before a move", "Held where a line ends, at 30000 points/s"},
    {"ProjectorDarkDwellAfter", "Dark points after a move",
     "Held where the next line starts, at 30000 points/s"},
    {"ProjectorLineEndDwell", "Extra points at line ends", "Lit points added at each end of a line"},
    {"ProjectorCornerAngle", "Corner from (degrees)", "A turn sharper than this gets extra points"},
    {"ProjectorCornerDwell", "Extra points at a reversal", "Lit points added where the path turns back"},
    {"ColourShiftUs", "Colour delay (microseconds)", "How long the colours lag the scanners"},
    {"ProjectorScanMode", "Whole pictures (discrete)",
     "Send each picture whole and let the projector repeat it, instead of one endless stream"},
};

// Compares the characters, as equal names in two tables need not share a pointer. Returns null for
// a setting without a row here.
const Label* LabelOf(const char* key)
{
    for (const Label& label : kLabels)
        if (std::strcmp(label.key, key) == 0)
            return &label;
    return nullptr;
}
} // namespace

ProjectorSettingsDialog::ProjectorSettingsDialog(QWidget* parent, int pointRate,
                                                 const ProjectorSettings& settings)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Projector settings"));
    auto* form = new QFormLayout(this);
    rate = new QSpinBox(this);
    rate->setObjectName(QStringLiteral("PointRate"));
    // The range is set before the value: a new QSpinBox runs from 0 to 99 and would cut a point
    // rate down to 99.
    rate->setRange(kMinPointRate, kMaxPointRate);
    rate->setSingleStep(1000);
    rate->setSuffix(QStringLiteral(" points/s"));
    rate->setValue(ClampPointRate(pointRate));
    rate->setToolTip(QStringLiteral("Points per second the projector is tuned for"));
    form->addRow(QStringLiteral("Point rate"), rate);

    const ProjectorSettings clamped = Clamped(settings);
    for (const ProjectorSettingKey& key : kProjectorSettingKeys) {
        const Label* label = LabelOf(key.name);
        // A setting without wording still gets a field, under its key name and with an empty
        // tooltip, so it can be edited.
        const QString text = label ? QString::fromUtf8(label->text) : QLatin1String(key.name);
        const QString tip = label ? QString::fromUtf8(label->tip) : QString();
        QSpinBox* number = nullptr;
        QCheckBox* toggle = nullptr;
        // A range of exactly 0 to 1 marks an on/off setting and gets a box to tick; any other
        // range gets a number field.
        if (key.minimum == 0 && key.maximum == 1) {
            toggle = new QCheckBox(text, this);
            toggle->setObjectName(QLatin1String(key.name));
            toggle->setChecked(key.get(clamped) != 0);
            toggle->setToolTip(tip);
            form->addRow(QString(), toggle);
        } else {
            number = new QSpinBox(this);
            number->setObjectName(QLatin1String(key.name));
            number->setRange(key.minimum, key.maximum);
            number->setValue(key.get(clamped));
            number->setToolTip(tip);
            form->addRow(text, number);
        }
        // Both vectors grow on every pass, one of them by a null. That keeps index i on the same
        // setting in numbers, switches and the key table.
        numbers.push_back(number);
        switches.push_back(toggle);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

int ProjectorSettingsDialog::PointRate() const
{
    return rate->value();
}

// Every setting in the table is written from its field.
ProjectorSettings ProjectorSettingsDialog::Settings() const
{
    ProjectorSettings settings;
    for (size_t i = 0; i < kProjectorSettingKeys.size(); ++i) {
        const ProjectorSettingKey& key = kProjectorSettingKeys[i];
        // A null number means that the setting is a switch: ticked gives 1, not ticked gives 0.
        key.set(settings, numbers[i] ? numbers[i]->value() : switches[i]->isChecked() ? 1 : 0);
    }
    return settings;
}
