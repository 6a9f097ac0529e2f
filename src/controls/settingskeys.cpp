#include "settingskeys.h"

#include <limits>

namespace SettingsKeys {

QString MidiKey(MidiControl control, int side, int byteIndex)
{
    const QLatin1String prefix =
        control == MidiControl::Move ? QLatin1String("CC_") : QLatin1String("Start_");
    return prefix + QString::number(side) + QString::number(byteIndex);
}

int ToUnsignedSetting(const QVariant& value)
{
    bool ok = false;
    // Read wide: a narrower conversion would wrap a large stored number silently.
    const qulonglong number = value.toULongLong(&ok);
    if (!ok || number > qulonglong(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

} // namespace SettingsKeys
