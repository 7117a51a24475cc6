// Configuration files as people and other programs write them, read as the manager reads them:
// every line found, its damage told, a save merged over it, and what that save wrote read back.
#include "manager/core/configfile.h"

#include <QSettings>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<configfile::Line> lines = configfile::parse(text);
    // The lines cover the text, in order, without overlap.
    qsizetype at = 0;
    QSettings::SettingsMap values;
    for (const configfile::Line& l : lines) {
        if (l.begin < at || l.end < l.begin || l.end > text.size())
            std::abort();
        at = l.end;
        if (l.kind == configfile::Line::Entry) {
            values.insert(l.key, configfile::valueOf(l));
            configfile::listItems(configfile::valueOf(l));
        }
    }
    configfile::damage(text);
    // A save of what was read, and one with a value changed and one added.
    const QByteArray same = configfile::merged(text, values);
    values.insert(QStringLiteral("Instances/Instance0"), QStringLiteral("/x/c;d \xff.brup"));
    values.insert(QStringLiteral("Options/New"), QStringLiteral("a,b"));
    configfile::parse(configfile::merged(same, values));
    return 0;
}
