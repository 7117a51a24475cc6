// Any bytes as a provisioning document, applied as both kinds of object to a settings file with
// remote configuration on: never crashes, and what it writes stays within the rules.
#include "ipc/secrets.h"
#include "settings/optionstore.h"
#include "settings/provisioning.h"
#include "settings/settingsfile.h"
#include "tests/common/fuzzfolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Each input gets its own settings file, is applied through both entry points, and is then judged
// by values read back from the store. A value outside its rule calls abort, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The folder is created on the first input and shared by later ones, so the counter must keep
    // the file names apart.
    static QTemporaryDir dir(fuzzFolderTemplate());
    static int n = 0;
    // A static initialiser runs once, so the key store path is set before the first settings file
    // is opened.
    static const bool keyStore = [] {
        setKeyStoreFile(dir.filePath("installation.key"));
        QDir().mkpath(dir.filePath("home"));
        return true;
    }();
    (void)keyStore;
    const QString source = QStringLiteral("https://prov.example.net/config");
    QJsonObject object;
    QString error;
    // Bytes that do not parse end here, before any file is created.
    if (!ProvisioningApplier::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &object, &error))
        return 0;
    const QString path = dir.filePath(QString("f%1.brup").arg(++n));
    {
        auto settings = openSettingsFile(path);
        // Remote configuration and the accepted source must be in the file before load. The same
        // source text is passed with the document below.
        settings->setValue("Options/ConfigOn", true);
        settings->setValue("Options/ProvisioningSources", source);
        OptionStore::Environment env;
        env.musicFolder = dir.filePath("Music");
        env.logFolder = dir.filePath("Logs");
        OptionStore store(*settings, dir.path(), env);
        store.load();
        ProvisioningApplier applier(store, dir.filePath("home"));
        applier.applyJson(object, source);
        applier.applyGlobalData(object, source);
        // The port is held as text; toInt gives 0 for text that is no number, which the lower
        // bound catches.
        const int port = store.text("Options/RTPPort").toInt();
        const QString folder = store.text("Options/DefaultRecordingFolder");
        const int bits = store.number("Options/RecordNrBits");
        if (port < 1 || port > 65535 || !QDir::isAbsolutePath(folder) || (bits != 16 && bits != 24)
            || store.text("Options/DefaultSipServer").size() > ProvisioningApplier::maxTextLength
            || store.number("Options/recordLength") < 0)
            std::abort();
        // A folder such as /a/../b differs from its cleaned form /b and aborts.
        if (QDir::cleanPath(folder) != folder)
            std::abort();
        syncSettingsFile(*settings);
    }
    // The block above has ended, so applier, store and settings are gone before their file is
    // removed.
    QFile::remove(path);
    return 0;
}
