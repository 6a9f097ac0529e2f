/*
 * Finds key specs and turns stored variants into plain ints and strings, with ReadValue choosing
 * the conversion by the spec's readAs and passing unsigned keys on to ToUnsignedSetting.
 */
#include "settingskeys.h"

#include <algorithm>
#include <limits>

namespace SettingsKeys {

const KeySpec* Find(const QString& name)
{
    // The array holds copies, so the result never has the address of a named constant such as
    // BallSpeed.
    for (const KeySpec& entry : kAllKeys)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

const KeySpec& MidiKey(MidiControl control, int side, int byteIndex)
{
    static constexpr const KeySpec* kKeys[2][2][2] = {
        {{&CC_00, &CC_01}, {&CC_10, &CC_11}},
        {{&Start_00, &Start_01}, {&Start_10, &Start_11}},
    };
    // A nonzero side or byteIndex counts as 1, which keeps the lookup inside the table.
    return *kKeys[control == MidiControl::Move ? 0 : 1][side == 0 ? 0 : 1][byteIndex == 0 ? 0 : 1];
}

int ToUnsignedSetting(const QVariant& value)
{
    bool ok = false;
    // Read wide: a narrower conversion would wrap a large stored number silently.
    const qulonglong number = value.toULongLong(&ok);
    // A negative int converts to a huge unsigned number, so the upper limit rejects it too.
    if (!ok || number > qulonglong(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

QVariant ReadValue(const KeySpec& key, const QVariant& stored)
{
    switch (key.readAs) {
    case ReadAs::Int: {
        if (!stored.isValid())
            return key.intDefault;
        const bool ranged =
            key.minimum != std::numeric_limits<int>::min() || key.maximum != std::numeric_limits<int>::max();
        if (!ranged)
            return stored.toInt();
        bool ok = false;
        const qlonglong number = stored.toLongLong(&ok);
        if (!ok)
            return key.intDefault;
        // Clamped while still 64-bit: for PointRate, 5000000000 gives 100000 instead of wrapping.
        return int(std::clamp<qlonglong>(number, key.minimum, key.maximum));
    }
    case ReadAs::UnsignedInt:
        return stored.isValid() ? ToUnsignedSetting(stored) : key.intDefault;
    case ReadAs::String:
        return stored.isValid() ? stored.toString() : QString::fromLatin1(key.stringDefault);
    }
    return {};
}

bool IsAssigned(const QVariant& stored)
{
    // The text "-1" converts to -1 as well.
    return stored.isValid() && stored.toInt() != -1;
}

} // namespace SettingsKeys
