// The update service's version file, whatever bytes arrive: every single value stays inside
// the file, and the history, whose values may overlap (each runs to the next quote), stays
// inside its bound.

#include "app/tools/updateversionfile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!data)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const UpdateAnnouncement a = parseVersionFile(body, QStringLiteral("6.3.33"));
    if (a.version.size() > body.size() || a.download.size() > body.size() || a.instructions.size() > body.size()
        || a.history.size() > kMaxHistory)
        std::abort();
    compareVersions(a.version, QStringLiteral("6.3.33"));
    return 0;
}
