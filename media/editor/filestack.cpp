#include "media/editor/filestack.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

#include <QtGlobal>

void FileStack::Init(const QString& folder, const QString& pattern)
{
    folder_.setPath(folder);
    if (!folder_.exists())
        QDir().mkpath(folder);
    pattern_ = pattern.isEmpty() ? QStringLiteral("temp_%1.bin") : pattern;
}

void FileStack::Bind(const QString& editedFile)
{
    edited_.setFileName(editedFile);
    if (!QFile::exists(editedFile))
        error_ = QStringLiteral("File Stack for none existing file");
}

QString FileStack::Reserve(QFile& file)
{
    QString name = pattern_;
    if (name.contains(QLatin1String("%1")))
        name = name.arg(files_.size());
    const QString path = folder_.absolutePath() + QLatin1Char('/') + name;
    file.setFileName(path);
    if (QFile::exists(path))
        QFile::remove(path);
    files_.append(path);
    sizes_.append(-1);
    return path;
}

QString FileStack::Reserve()
{
    QFile file;
    return Reserve(file);
}

namespace
{

void tell(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

QString reasonOf(const QFileDevice& f)
{
    if (f.error() == QFileDevice::ResourceError)
        return QStringLiteral("No space left on device");
    const QString text = f.errorString();
    return text.isEmpty() || text == QLatin1String("Unknown error")
        ? QStringLiteral("The file could not be written whole")
        : text;
}

} // namespace

bool FileStack::Push(QString* why)
{
    const QString entry = Reserve();
    QString reason;
    if (ReplaceWithCopy(edited_.fileName(), entry, &reason)) {
        sizes_.last() = QFileInfo(entry).size();
        return true;
    }
    files_.removeLast();
    sizes_.removeLast();
    QFile::remove(entry);
    // The stack is as it was: nothing later depends on this failure.
    tell(why, reason);
    return false;
}

bool FileStack::Pop(QString* why)
{
    if (files_.isEmpty()) {
        tell(why, QStringLiteral("nothing to restore"));
        return false;
    }
    if (!error_.isEmpty()) {
        tell(why, error_);
        return false;
    }
    const QString top = files_.last();
    if (!QFile::exists(top)) {
        files_.removeLast();
        sizes_.removeLast();
        error_ = QStringLiteral("copy top stack item none existing file");
        tell(why, error_);
        return false;
    }
    QString reason;
    if (!ReplaceWithCopy(top, edited_.fileName(), &reason)) {
        // The entry stays for another try; the edited file was never touched.
        tell(why, reason);
        return false;
    }
    files_.removeLast();
    sizes_.removeLast();
    QFile::remove(top);
    return true;
}

void FileStack::DropTop()
{
    if (files_.isEmpty())
        return;
    sizes_.removeLast();
    QFile::remove(files_.takeLast());
}

bool FileStack::IsWhole(int index) const
{
    if (index < 0 || index >= files_.size())
        return false;
    const QFileInfo entry(files_.at(index));
    return entry.isFile() && (sizes_.at(index) < 0 || entry.size() == sizes_.at(index));
}

int FileStack::OldestWhole() const
{
    for (int i = 0; i < files_.size(); ++i)
        if (IsWhole(i))
            return i;
    return -1;
}

QString FileStack::TakeOldestWhole()
{
    const int oldest = OldestWhole();
    if (oldest < 0)
        return QString();
    const QString path = files_.takeAt(oldest);
    sizes_.removeAt(oldest);
    return path;
}

bool FileStack::RevertAll(QString* why)
{
    if (files_.isEmpty()) {
        tell(why, QStringLiteral("nothing to restore"));
        return false;
    }
    if (!error_.isEmpty()) {
        tell(why, error_);
        return false;
    }
    // The oldest entry is the file as it was before the first edit; when it is gone or cut
    // short, the next older one that is whole is still closer to it than the edited file.
    const int oldest = OldestWhole();
    if (oldest < 0) {
        tell(why, QStringLiteral("no kept copy of %1 is left whole").arg(QDir::toNativeSeparators(edited_.fileName())));
        return false;
    }
    QString reason;
    if (!ReplaceWithCopy(files_.at(oldest), edited_.fileName(), &reason)) {
        tell(why, reason);
        return false;
    }
    for (auto it = files_.crbegin(); it != files_.crend(); ++it)
        QFile::remove(*it);
    files_.clear();
    sizes_.clear();
    return true;
}

void FileStack::Clear()
{
    for (auto it = files_.crbegin(); it != files_.crend(); ++it)
        QFile::remove(*it);
    files_.clear();
    sizes_.clear();
    error_.clear();
}

bool FileStack::ReplaceWithCopy(const QString& source, const QString& target, QString* why)
{
    if (source.isEmpty() || target.isEmpty()) {
        tell(why, QStringLiteral("no file"));
        return false;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        tell(why, reasonOf(in));
        return false;
    }
    QSaveFile out(target);
    // A target we may not replace by renaming (for instance a read-only folder) is refused whole.
    out.setDirectWriteFallback(false);
    // Unbuffered: a full disk shows at the write that hit it, not as a short file that the
    // commit would still put in place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        tell(why, reasonOf(out));
        return false;
    }
    // The unfinished temporary is removed by the QSaveFile on every early return.
    QByteArray buffer;
    while (!in.atEnd()) {
        buffer = in.read(1 << 20);
        if (buffer.isEmpty() && in.error() != QFileDevice::NoError) {
            tell(why, reasonOf(in));
            return false;
        }
        if (out.write(buffer) != buffer.size()) {
            // A write cut short without an error is a disk that filled up.
            const QStorageInfo disk(QFileInfo(target).absolutePath());
            const bool full
                = out.error() == QFileDevice::NoError && disk.isValid() && disk.bytesAvailable() < buffer.size();
            tell(why, full ? QStringLiteral("No space left on device") : reasonOf(out));
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        tell(why, reasonOf(in));
        return false;
    }
    // Whatever the writes said, only a copy of the whole length replaces the target.
    if (out.size() != in.size()) {
        tell(why, reasonOf(out));
        return false;
    }
    if (!out.commit()) {
        tell(why, reasonOf(out));
        return false;
    }
    return true;
}
