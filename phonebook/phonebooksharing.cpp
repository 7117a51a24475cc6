// The store's watch pipe (other instances on the same phonebook folder) and the backup of its
// book files.
#include "phonebook/phonebookio.h"

#include "ipc/multicastsocketserver.h"
#include "ipc/passwordseal.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookcontroller.h"
#include "phonebook/phonebookfile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtDebug>

#include <map>

namespace
{

// Sent by announceLocalBookChange and matched as a prefix on arrival, so both ends must agree on
// it.
const QByteArray kChanged = QByteArrayLiteral("CHANGED");

// The size is checked before anything is read. An empty file is a success with no bytes, so
// callers have to look at both the flag and the contents.
QByteArray readCapped(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly) && f.size() <= kPhonebookFileMaxBytes;
    return *ok ? f.readAll() : QByteArray();
}

} // namespace

void phonebookIO::createWatchPipe()
{
    // One pipe for each store: a second would have its messages handled twice. It stays tied to
    // the folder that was set when it was made.
    if (m_watchPipe)
        return;
    // The socket's name is a hash of this text; the book file itself is never touched by it.
    m_watchPipe = new MultiCastSocketServer(this, m_phonebookPath + QStringLiteral("local.csv"), 0);
    connect(m_watchPipe, &MultiCastSocketServer::dataFromServer, this, &phonebookIO::messageWatchPhoneBookPipe);
}

void phonebookIO::announceLocalBookChange()
{
    if (m_watchPipe)
        m_watchPipe->sendData(kChanged);
}

// Another instance's ping is answered with "SignalShared", which marks the store as shared;
// "serverlost" takes that back. Pings and change notices carrying this instance's own id are
// ignored, otherwise its own save would make it reload.
void phonebookIO::messageWatchPhoneBookPipe(QByteArray data, quint16 sender)
{
    if (!m_watchPipe)
        return;
    const QByteArray text = QString::fromLocal8Bit(data).toUtf8();
    const bool fromOther = sender != m_watchPipe->ownId();
    if (text.startsWith("pingrequest")) {
        if (fromOther)
            m_watchPipe->sendText(QStringLiteral("SignalShared"));
    } else if (text.startsWith("serverlost") || text.startsWith("SignalShared")) {
        const bool shared = text.startsWith("SignalShared");
        // An open chooser shows the local book's caption anew.
        if (shared != m_shared) {
            m_shared = shared;
            emit InitStationList();
        }
    } else if (text.startsWith(kChanged) && fromOther) {
        qInfo("Reloading Phonebook on change from %d", int(sender));
        // A result of 0 or less means no stations came in, so the lists and the selection are left
        // alone.
        if (ReloadPhonebookFromDisk(kLocalBook) <= 0)
            return;
        // The current station is a copy, so after the reload it is selected again to pick up a
        // changed row; if its index no longer exists, SelectStation falls back to the local book.
        emit InitStationList();
        // A running call keeps the station it was made with.
        if (!m_lib || m_lib->Idle())
            SelectStation(m_currentBook, m_currentIndex);
    }
}

bool phonebookIO::BackupPhonebooks(const QString& folder, const QString& password)
{
    // The folder is deleted with everything in it, so it must be one used for the backup alone.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (password.isEmpty())
        return false;
    PasswordSeal seal(password);
    QStringList names;
    // Books split from one file share its name, which is backed up once.
    for (const auto& b : m_books)
        if (!b->file.isEmpty() && !names.contains(b->file))
            names << b->file;
    for (const QString& name : names) {
        if (!isBareFileName(name))
            continue;
        bool ok = false;
        // Unwrapped first, so that what is sealed is the plain book. A file that is missing, too
        // large or empty is skipped and doesn't make the backup fail.
        const QByteArray plain = unwrapPhonebookFile(readCapped(m_phonebookPath + name, &ok));
        if (!ok || plain.isEmpty())
            continue;
        const QByteArray sealed = seal.seal(plain);
        QFile out(folder + name);
        if (sealed.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(sealed) != sealed.size()) {
            qWarning("Phonebook backup: %s not written", qUtf8Printable(name));
            return false;
        }
    }
    return true;
}

// All or nothing: one bad file discards the whole result, so a caller never gets half a backup. A
// missing folder and one without books give the same empty answer.
std::optional<std::map<QString, QByteArray>> readPhonebookBackup(const QString& folder, const QString& password)
{
    const QDir dir(folder);
    const QStringList files = dir.exists() ? dir.entryList({ QStringLiteral("*.csv") }, QDir::Files) : QStringList();
    if (files.isEmpty())
        return std::nullopt;
    PasswordSeal seal(password);
    std::map<QString, QByteArray> books;
    for (const QString& name : files) {
        bool ok = false;
        const QByteArray content = readCapped(folder + name, &ok);
        if (!ok || !isBareFileName(name)) {
            qWarning("Phonebook restore: %s cannot be read", qUtf8Printable(name));
            return std::nullopt;
        }
        if (password.isEmpty()) {
            books[name] = content; // backups made without a password hold the plain books
            continue;
        }
        // Backups in the sealed form and in the older scrambled one are both accepted; the
        // contents decide which way each file is opened.
        const std::optional<QByteArray> plain
            = PasswordSeal::looksSealed(content) ? seal.open(content) : oldUnscramble(content, password);
        // A wrong password can yield rubbish instead of a failure, so a first byte in the control
        // range is refused: 0x07 fails, "N" (0x4E) passes. Without uchar, a byte such as 0xEF
        // could count as negative and be refused too.
        if (!plain || plain->isEmpty() || uchar(plain->at(0)) < 0x20) {
            qWarning("Phonebook restore: %s does not open with this password", qUtf8Printable(name));
            return std::nullopt;
        }
        books[name] = *plain;
    }
    return books;
}

bool phonebookIO::RestorePhonebooks(const QString& folder, const QString& password)
{
    // Every file is read and checked before the phonebook folder changes.
    const auto books = readPhonebookBackup(folder, password);
    if (!books)
        return false;
    QDir(m_phonebookPath).removeRecursively();
    QDir().mkpath(m_phonebookPath);
    bool all = true;
    for (const auto& [name, plain] : *books) {
        QString source = m_settings->value(QStringLiteral("Phonebooks/") + name).toString();
        // A source containing ":/" is a readable address or path and is used as it stands; other
        // text is taken as encrypted.
        if (!source.isEmpty() && !source.contains(QLatin1String(":/")))
            source = decryptSecretString(source);
        // The write stands left of &&, so the remaining books are still written after one has
        // failed.
        all = WritePhonebookFile(name, source, plain) && all;
    }
    return all;
}
