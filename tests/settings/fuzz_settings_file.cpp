// Any bytes as the settings file: reading, migrating and writing it back never crashes and
// keeps numbers in their ranges.
#include "ipc/secrets.h"
#include "settings/audiosettings.h"
#include "settings/optionstore.h"
#include "settings/settingsfile.h"
#include "tests/common/fuzzfolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// The bytes go to disk unchanged, then two readers share one settings object: the option store and
// the audio settings. Both also write back, so the save path runs on whatever the input left
// behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir(fuzzFolderTemplate());
    static int n = 0;
    static const bool keyStore = [] {
        setKeyStoreFile(dir.filePath("installation.key"));
        return true;
    }();
    (void)keyStore;
    // A new name for every input: the settings object caches files by name and time.
    const QString path = dir.filePath(QString("f%1.brup").arg(++n));
    {
        QFile f(path);
        // An input whose file cannot be created is skipped; it says nothing about the readers.
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        // The block closes the file, which flushes the bytes before openSettingsFile reads them.
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    {
        auto settings = openSettingsFile(path);
        OptionStore::Environment env;
        env.musicFolder = dir.filePath("Music");
        env.logFolder = dir.filePath("Logs");
        OptionStore store(*settings, dir.path(), env);
        store.load();
        store.loadUploadServers();
        // A number such as 150 for AutoGrid must already be replaced when read here, since the
        // bounds are checked before any save.
        const int grid = store.number("Options/AutoGrid");
        const int language = store.number("Options/LanguageSet6");
        if (grid < 0 || grid > 99 || language < 0 || language > 270)
            std::abort();
        // No callback is given, so the results are read from the selection itself.
        AudioSettings audio(*settings, nullptr);
        audio.ReloadFromIniSettings();
        const AudioSelection& a = audio.selection();
        // Latency has only an upper bound here because negative values are legal.
        if (a.UseInputsMode < 0 || a.UseInputsMode > 6 || a.Input.channels.size() > AudioSettings::maxChannelEntries
            || a.wlatency > 10)
            std::abort();
        // Joining the two lists checks input and output channels in one pass; a negative index in
        // either aborts.
        for (const AudioChannel& c : a.Input.channels + a.Output.channels) {
            if (c.index < 0)
                std::abort();
        }
        // Store and audio settings write into the same object, so one sync afterwards covers both.
        store.save();
        audio.saveSettings();
        syncSettingsFile(*settings);
    }
    QFile::remove(path);
    return 0;
}
