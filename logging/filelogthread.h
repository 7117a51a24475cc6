#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// A log file and the thread that flushes it from time to time. Lines are written on the
// caller's thread under lock(); the thread only flushes. The main log and each statistics
// graph file have one. The thread sleeps until something is written and flushes it at most
// once a period (550 ms), so what is written reaches the file within a period and a log that
// nobody writes to costs no wake-ups.
class FileLogInThread : public QThread
{
    Q_OBJECT
public:
    FileLogInThread();
    ~FileLogInThread() override;

    bool openFile(const QString& path, QIODevice::OpenMode mode);
    void closeFile(bool keep);
    void flush();
    // Writes bytes as one piece; skipped without a word when the file is not open. An urgent
    // write (a warning) may still use the reserve past the cap.
    void write(const char* bytes, qint64 length, bool urgent = false);
    // Writes bytes at position (negative: the end of the file), for a line rewritten in place;
    // the file must not be open for appending. Skipped when the file is not open.
    void writeAt(qint64 position, const char* bytes, qint64 length);
    // Empties the file, keeping it open with the same mode.
    void truncate();
    // At most bytes in one file (0: no cap). The write that would pass it writes lastLine()
    // instead, and every later write is dropped until another file is opened or this one is
    // emptied, but urgent writes, which take up to reserve bytes more. lastLine runs under
    // lock() and must not write to the log.
    void setSizeCap(qint64 bytes, std::function<QByteArray()> lastLine, qint64 reserve = 0);
    // Writes dropped past the cap in the current file.
    qint64 droppedPastCap() const;

    std::recursive_mutex& lock() { return m_lock; }
    qint64 position() const { return m_position; }
    qint64 unflushed() const { return m_unflushed; }
    QString fileName() const;
    // Times the flush loop woke to look at the file (for tests).
    quint64 loopWakeups() const { return m_loopWakeups.load(std::memory_order_relaxed); }

protected:
    void run() override;

private:
    // Caller's thread, under m_lock: rings the flush loop when the first bytes since the last
    // flush are written.
    void countWritten(qint64 n);

    qint64 m_position = 0; // [bytes] file position after the last write
    qint64 m_unflushed = 0; // [bytes] written since the last successful flush
    qint64 m_cap = 0; // [bytes] in one file; 0: no cap
    qint64 m_reserve = 0; // [bytes] past the cap for urgent writes
    std::function<QByteArray()> m_capLine;
    bool m_capped = false; // the current file reached the cap
    qint64 m_droppedPastCap = 0; // writes dropped since
    QFile* m_file;
    // Every access to the file takes it; a standard mutex so that ThreadSanitizer sees it.
    mutable std::recursive_mutex m_lock;

    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
    bool m_due = false; // bytes wait since the loop last looked
    std::atomic<quint64> m_loopWakeups { 0 };
};
