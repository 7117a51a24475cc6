#include "media/editor/filestack.h"

#include <QSaveFile>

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
    return path;
}

QString FileStack::Reserve()
{
    QFile file;
    return Reserve(file);
}

void FileStack::Push()
{
    const QString entry = Reserve();
    if (!ReplaceWithCopy(edited_.fileName(), entry)) {
        files_.removeLast();
        QFile::remove(entry);
        error_ = QStringLiteral("push current failed");
    }
}

bool FileStack::Pop()
{
    if (files_.isEmpty())
        return false;
    while (!files_.isEmpty()) {
        const QString top = files_.takeLast();
        if (!QFile::exists(top)) {
            error_ = QStringLiteral("copy top stack item none existing file");
            break;
        }
        if (ReplaceWithCopy(top, edited_.fileName())) {
            QFile::remove(top);
            break;
        }
        error_ = QStringLiteral("copy top stack item to the current failed");
        // The edited file is still whole; the next older entry is tried.
    }
    return error_.isEmpty();
}

bool FileStack::RevertAll()
{
    if (files_.isEmpty())
        return false;
    const QString top = files_.takeLast();
    if (QFile::exists(top)) {
        // Only the oldest existing entry is copied back; newer ones are just deleted.
        if (!RevertAll() && !ReplaceWithCopy(top, edited_.fileName()))
            error_ = QStringLiteral("copy last stack item to the current failed");
        QFile::remove(top);
    }
    return error_.isEmpty();
}

void FileStack::Clear()
{
    for (auto it = files_.crbegin(); it != files_.crend(); ++it)
        QFile::remove(*it);
    files_.clear();
    error_.clear();
}

bool FileStack::ReplaceWithCopy(const QString& source, const QString& target)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    // A target we may not replace by renaming (for instance a read-only folder) is refused whole.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer;
    while (!in.atEnd()) {
        buffer = in.read(1 << 20);
        if (buffer.isEmpty() && in.error() != QFileDevice::NoError)
            return false; // the unfinished temporary is removed by the QSaveFile
        if (out.write(buffer) != buffer.size())
            return false;
    }
    if (in.error() != QFileDevice::NoError)
        return false;
    return out.commit();
}
