// Playlist files of arbitrary bytes: loaded with and without missing files, then saved back.

#include "media/playlistfile.h"
#include "tests/common/fuzzfolder.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

// Writes the input to a list file, loads it twice with the flag of Load off and then on, and saves
// it back if the second load finds items. The folder and its small a.wav are made on the first
// call and shared by later inputs, while the list is overwritten each time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers that run side by side out of each other's folder.
    static const QString folder
        = QString(fuzzFolderTemplate()).replace(QStringLiteral("XXXXXX"), QString::number(getpid()));
    static const bool ready = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        QDir().mkpath(folder);
        QFile wav(folder + QStringLiteral("/a.wav"));
        if (wav.open(QIODevice::WriteOnly))
            wav.write("RIFF");
        std::atexit([] { QDir(folder).removeRecursively(); });
        return true;
    }();
    (void)ready;
    const QString list = folder + QStringLiteral("/list.lpl");
    {
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    PlaylistFile pl;
    pl.Load(list, false);
    if (pl.Load(list, true) > 0) {
        pl.Contains(folder + QStringLiteral("/a.wav"));
        pl.Save();
    }
    return 0;
}
