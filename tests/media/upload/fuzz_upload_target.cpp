// libFuzzer entry for upload targets: an address, a directory and a name (one per line) are
// refused or give a target whose URL and command paths hold no line break, no "..", and no
// user information.
#include "media/upload/uploadtarget.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList parts = text.split(QLatin1Char('\n'));
    const UploadTarget t = makeUploadTarget(parts.value(0), parts.value(1), parts.value(2));
    if (!t.valid())
        return 0;
    for (const QString& s : { t.transferUrl(t.remoteName), t.commandPath(t.remoteName),
             t.commandPath(t.remoteName, false), t.address(), t.folder() }) {
        if (s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')))
            abort();
    }
    if (!QUrl(t.transferUrl(t.remoteName)).userInfo().isEmpty() || !QUrl(t.address()).userInfo().isEmpty())
        abort();
    for (const QString& segment : t.path.split(QLatin1Char('/')))
        if (segment == QLatin1String(".."))
            abort();
    return 0;
}
