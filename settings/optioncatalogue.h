#pragma once
// The one catalogue of settings keys: for every key of the settings file its type, default,
// the rule that holds a read value in range, whether it is stored enciphered, and who reads and
// writes it. The Options dialog, provisioning, the audio selection and the tests all go through
// it; the table itself is in optioncatalogue.cpp.

#include <QString>
#include <QVariant>

#include <climits>
#include <span>
#include <string_view>
#include <utility>

class QSettings;
enum class SecretRead;

enum class OptionType {
    Bool, // "true"/"false"; a stored number counts 0 as false
    Int, // signed 32-bit; text that is no number reads as the default, with a log line
    Text,
    Secret, // enciphered text: encryptSecretString / decryptSecretString
    Rect,
    Array, // a settings array ("size" and entries numbered from 1)
};

// How a number read outside [lo, hi] (or outside oneOf) is held.
enum class RangeRule {
    None,
    Clamp, // to the nearer bound
    Default, // the default, with a log line
};

// How the Options dialog's OK turns the value it is given into the value it stores.
enum class WriteRule {
    AsGiven,
    EmptyIsDefault, // empty text stores the default ("5004", the settings file's base name)
    OutsideKeepsHeld, // a number outside the range leaves the held value
    OutsideIsZero, // a number outside the range stores 0
};

namespace OptionFlag
{
enum : unsigned {
    NotWritten = 1u << 0, // the Options dialog reads it but never writes it
    NotRead = 1u << 1, // the Options dialog writes it (from a hidden control) but does not read it
    Pinned = 1u << 2, // a feature kept off: the held value is fixed when the dialog is built
    PlainAccepted = 1u << 3, // enciphered, but a plain address (empty or with "://") is taken as is
    ReadOnShow = 1u << 4, // read again each time the dialog is shown
    Numbered = 1u << 5, // the name holds %1, a row number counted from 0
    OwnWriter = 1u << 6, // written by its own routine (lists, provisioning, platform), not by OK's pass
    OtherReader = 1u << 7, // a key of another window or layer, listed here for its name and default
    BaseNameDefault = 1u << 8, // the default is the base name of the settings file
    AsNumber = 1u << 9, // a bool stored as 1 or 0
    PinnedByController = 1u << 10, // fixed at construction from the engine controller's answer
};
}

struct OptionKey {
    std::string_view key; // group and name joined by '/', exactly as stored
    OptionType type = OptionType::Text;
    std::string_view fallback; // the default as text; empty text for none
    std::string_view defaultFrom; // a key whose value is the default, or empty
    int lo = INT_MIN, hi = INT_MAX;
    RangeRule range = RangeRule::None;
    std::span<const int> oneOf; // the only values a number may hold, when not empty
    std::span<const std::pair<int, int>> remap; // older numbers mapped when read (old, new)
    WriteRule write = WriteRule::AsGiven;
    unsigned flags = 0;
    std::string_view pinned; // the fixed held value of a pinned feature, as text
    std::string_view legacy; // an older plain key migrated into this one
    std::string_view control; // the dialog control that edits it; empty for none

    // Builders for the table.
    constexpr OptionKey def(std::string_view v) const
    {
        auto k = *this;
        k.fallback = v;
        return k;
    }
    constexpr OptionKey from(std::string_view other) const
    {
        auto k = *this;
        k.defaultFrom = other;
        return k;
    }
    constexpr OptionKey clamp(int l, int h) const { return ranged(l, h, RangeRule::Clamp); }
    constexpr OptionKey within(int l, int h) const { return ranged(l, h, RangeRule::Default); }
    constexpr OptionKey among(std::span<const int> v) const
    {
        auto k = *this;
        k.oneOf = v;
        k.range = RangeRule::Default;
        return k;
    }
    constexpr OptionKey mapped(std::span<const std::pair<int, int>> m) const
    {
        auto k = *this;
        k.remap = m;
        return k;
    }
    constexpr OptionKey onWrite(WriteRule w) const
    {
        auto k = *this;
        k.write = w;
        return k;
    }
    constexpr OptionKey with(unsigned f) const
    {
        auto k = *this;
        k.flags |= f;
        return k;
    }
    constexpr OptionKey pin(std::string_view v) const
    {
        auto k = *this;
        k.pinned = v;
        k.flags |= OptionFlag::Pinned;
        return k;
    }
    constexpr OptionKey migrates(std::string_view old) const
    {
        auto k = *this;
        k.legacy = old;
        return k;
    }
    constexpr OptionKey ctl(std::string_view c) const
    {
        auto k = *this;
        k.control = c;
        return k;
    }

    bool has(unsigned f) const { return (flags & f) != 0; }
    QString name() const { return QString::fromLatin1(key.data(), qsizetype(key.size())); }

private:
    constexpr OptionKey ranged(int l, int h, RangeRule r) const
    {
        auto k = *this;
        k.lo = l;
        k.hi = h;
        k.range = r;
        return k;
    }
};

// Every key, in the order the Options dialog reads them (and OK writes them).
std::span<const OptionKey> optionCatalogue();
// The keys of the group "Audio" (audio selection).
std::span<const OptionKey> audioCatalogue();
// The keys of other windows and layers.
std::span<const OptionKey> otherCatalogue();
// Keys that the Options dialog removes when it is built, and the misspelt key OK removes.
std::span<const std::string_view> retiredOptionKeys();
inline constexpr std::string_view kMisspeltDeduKey = "Options/DeduDIntergration";

// The entry of a key (a numbered key by its pattern, e.g. "Upload/FTP/Server%1"); null when the
// catalogue does not know it.
const OptionKey* findOption(std::string_view key);

// The settings file's base name: its file name without folder, cut before the first dot.
QString settingsBaseName(const QSettings& settings);

// The default of a key as held (a QVariant of the key's type): its fallback, the value of the
// key it defaults from, or the settings file's base name.
QVariant optionDefault(const OptionKey& key, const QSettings& settings);

// A stored switch as the program takes it: on unless empty, "0" or "false" (in any case), so
// "yes", "on" and "2" are on, and so are "no" and "off". Whatever lists switches (the restore)
// reads them by this too.
bool storedSwitchIsOn(const QVariant& stored);

// A value as held: the stored value (deciphered for enciphered keys, default when absent),
// normalised by the key's range rule. Out-of-range and unreadable numbers are logged.
QVariant readOption(const OptionKey& key, const QSettings& settings);
QVariant readOption(std::string_view key, const QSettings& settings);
// The same for the key stored under name (a numbered key's own name); state tells an enciphered
// value that is stored but cannot be read here from an absent one.
QVariant readOptionAs(
    const OptionKey& key, const QString& name, const QSettings& settings, SecretRead* state = nullptr);

// A number held to the key's range rule: clamped, or fallback with a log line.
int holdNumber(const OptionKey& key, qint64 value, int fallback);

// The plain value in stored form (enciphered keys through encryptSecretString). False, and
// nothing written, when an enciphered value cannot be sealed (the old value is kept).
bool writeOption(const OptionKey& key, const QVariant& value, QSettings& settings);
bool writeOption(std::string_view key, const QVariant& value, QSettings& settings);
bool writeOptionAs(const OptionKey& key, const QString& name, const QVariant& value, QSettings& settings);

// A value given as text in the table ("true", "-80", "qrc:/...") as a QVariant of the type.
QVariant optionValueFromText(OptionType type, std::string_view text);
