#include "logging/filelogthread.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr auto kFlushPeriod = std::chrono::milliseconds(550);

// Logs and graph files hold station names and call history: for their user only. Folders that
// are missing are made private; folders that exist are left as they are.
void makePrivateFolder(const QString& folder)
{
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo::exists(absolute))
        return;
    makePrivateFolder(QFileInfo(absolute).path());
    ::mkdir(QFile::encodeName(absolute).constData(), 0700);
}

// Made before Qt opens it, so that it is never readable by others, not even for a moment.
void createPrivate(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void makePrivate(QFile& file)
{
    struct stat st {
    };
    if (::fstat(file.handle(), &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(file.handle(), st.st_mode & 0700);
}
}

FileLogInThread::FileLogInThread()
    : QThread(nullptr)
    , m_file(new QFile(this))
{
    start(QThread::NormalPriority);
}

FileLogInThread::~FileLogInThread()
{
    closeFile(true);
    {
        std::lock_guard g(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    wait();
    // The loop's last step was letting go of this lock: taking it orders all the loop did
    // before the members go, where Qt's join alone is invisible to the thread sanitizer.
    std::lock_guard g(m_stopMutex);
}

QString FileLogInThread::fileName() const
{
    std::lock_guard g(m_lock);
    return m_file->fileName();
}

bool FileLogInThread::openFile(const QString& path, QIODevice::OpenMode mode)
{
    std::lock_guard g(m_lock);
    if (m_file->fileName() == path)
        return false;
    if (m_file->isOpen())
        m_file->close();
    if (!path.isEmpty())
        makePrivateFolder(QFileInfo(path).absolutePath());
    m_file->setFileName(path);
    m_position = 0;
    m_unflushed = 0;
    m_capped = false;
    m_droppedPastCap = 0;
    if (path.isEmpty())
        return false;
    createPrivate(path);
    bool ok = m_file->open(mode);
    if (ok) {
        makePrivate(*m_file);
        m_position = m_file->pos();
    }
    return ok;
}

void FileLogInThread::closeFile(bool keep)
{
    std::lock_guard g(m_lock);
    if (m_file->isOpen())
        m_file->close();
    if (!keep && !m_file->fileName().isEmpty())
        m_file->remove();
    m_file->setFileName(QString());
}

void FileLogInThread::flush()
{
    std::lock_guard g(m_lock);
    if (m_file->isOpen() && m_file->flush())
        m_unflushed = 0;
}

void FileLogInThread::setSizeCap(qint64 bytes, std::function<QByteArray()> lastLine, qint64 reserve)
{
    std::lock_guard g(m_lock);
    m_cap = std::max<qint64>(0, bytes);
    m_reserve = std::max<qint64>(0, reserve);
    m_capLine = std::move(lastLine);
}

qint64 FileLogInThread::droppedPastCap() const
{
    std::lock_guard g(m_lock);
    return m_droppedPastCap;
}

void FileLogInThread::write(const char* bytes, qint64 length, bool urgent)
{
    std::lock_guard g(m_lock);
    if (!m_file->isOpen())
        return;
    if (m_cap > 0 && (m_capped || m_position + length > m_cap)) {
        if (!m_capped) {
            // The one line that says why the file ends here; it may pass the cap by itself.
            m_capped = true;
            const QByteArray last = m_capLine ? m_capLine() : QByteArray();
            countWritten(m_file->write(last));
            m_position = m_file->pos();
        }
        // Warnings still have a little room: what a flood hid is not all lost.
        if (!urgent || m_position + length > m_cap + m_reserve) {
            ++m_droppedPastCap;
            return;
        }
    }
    countWritten(m_file->write(bytes, length));
    m_position = m_file->pos();
}

void FileLogInThread::writeAt(qint64 position, const char* bytes, qint64 length)
{
    std::lock_guard g(m_lock);
    if (!m_file->isOpen())
        return;
    if (!m_file->seek(position < 0 ? m_file->size() : position))
        return;
    countWritten(m_file->write(bytes, length));
    m_position = m_file->pos();
}

void FileLogInThread::countWritten(qint64 n)
{
    if (n <= 0)
        return;
    // The first line after a flush rings: a line that says why the program ended must reach the
    // file within a period, not wait for more to come.
    const bool first = m_unflushed == 0;
    m_unflushed += n;
    if (!first)
        return;
    {
        std::lock_guard g(m_stopMutex);
        m_due = true;
    }
    m_stopCv.notify_one();
}

void FileLogInThread::truncate()
{
    std::lock_guard g(m_lock);
    if (m_file->fileName().isEmpty())
        return;
    if (m_file->isOpen()) {
        QIODevice::OpenMode mode = m_file->openMode();
        m_file->close();
        m_file->remove();
        createPrivate(m_file->fileName());
        if (m_file->open(mode))
            makePrivate(*m_file);
        m_position = 0;
        m_unflushed = 0;
        m_capped = false;
        m_droppedPastCap = 0;
    } else {
        m_file->remove();
    }
}

void FileLogInThread::run()
{
    std::unique_lock g(m_stopMutex);
    while (!m_stop) {
        m_stopCv.wait(g, [this] { return m_stop || m_due; });
        if (m_stop)
            break;
        m_due = false;
        m_loopWakeups.fetch_add(1, std::memory_order_relaxed);
        // The file's lock is taken after this one only by writers that ring: never hold both.
        g.unlock();
        bool again = false;
        {
            std::lock_guard fileLock(m_lock);
            if (m_unflushed > 0 && m_file->isOpen() && m_file->flush())
                m_unflushed = 0;
            // A failed flush is tried again a period later.
            again = m_unflushed > 0 && m_file->isOpen();
        }
        g.lock();
        m_due = m_due || again;
        // At most one flush a period, however fast the lines come.
        m_stopCv.wait_for(g, kFlushPeriod, [this] { return m_stop; });
    }
}
