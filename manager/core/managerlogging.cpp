#include "manager/core/managerlogging.h"

#include "logging/filelogthread.h"
#include "logging/logfilename.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace
{

std::atomic<int> g_level { 0 };
// The writer lives until the process ends, also when the Logging object goes.
FileLogInThread* g_writer = nullptr;
std::mutex g_writerLock; // guards g_writer itself
std::atomic<bool> g_busy { false };
std::atomic<qint64> g_cap { qint64(kDefaultLogCapMB) << 20 }; // [bytes] in one file

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
QTimer* g_rotation = nullptr;

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

// Under the writer's lock; the last line a file takes once it is full.
QByteArray capLine()
{
    const QString text = QStringLiteral(
        "|Warning| The log file reached %1 MB; later lines are dropped until the next file, but for a few warnings")
                             .arg(g_cap.load() >> 20);
    return (now() + text).toUtf8() + '\n';
}

void applyCap()
{
    // A small reserve past the cap for warnings: 1/16 of it, from 64 KiB to 1 MiB.
    if (g_writer)
        g_writer->setSizeCap(g_cap.load(), capLine, std::clamp<qint64>(g_cap.load() / 16, 64 << 10, 1 << 20));
}

// Text from peers reaches the log too: a control character would end the line early (and
// forge the next one), drive the terminal that shows the file (C1's CSI as well as ESC) or
// turn what follows around (bidirectional marks and overrides). C0, DEL and C1 are written as
// "\xHH"; the bidirectional marks, embeddings, overrides and isolates and the line and
// paragraph separators as "\uHHHH".
QString withoutControls(const QString& line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x2028 && u <= 0x202E)
            || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A message's first '|' parts its key (an instance's or a connection's number) from its text;
// any other '|' came with a value (a peer's name or text) and would add a column: "\x7c".
// keyed tells whether the message has that key.
QString oneTextColumn(const QString& message, bool* keyed)
{
    qsizetype keyBar = message.indexOf(QLatin1Char('|'));
    bool number = false;
    if (keyBar >= 0)
        message.left(keyBar).trimmed().toLongLong(&number);
    if (!number)
        keyBar = -1;
    *keyed = number;
    QString out;
    out.reserve(message.size());
    for (qsizetype i = 0; i < message.size(); ++i) {
        if (message[i] == QLatin1Char('|') && i != keyBar)
            out += QLatin1String("\\x7c");
        else
            out += message[i];
    }
    return out;
}

} // namespace

int managerLogLevel()
{
    return g_level.load();
}

void managerLogConfigure(int level, const QString& path)
{
    g_level = level;
    std::lock_guard<std::mutex> guard(g_writerLock);
    if (level != 0 && !g_writer) {
        g_writer = new FileLogInThread;
        g_writer->setObjectName(QStringLiteral("LoggingFileLogInThread"));
        g_writer->start(QThread::NormalPriority);
        applyCap();
    } else if (path.isEmpty()) {
        if (g_writer) {
            delete g_writer;
            g_writer = nullptr;
        }
        return;
    }
    if (!g_writer)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_writer->lock());
    if (path != g_writer->fileName()) {
        g_writer->closeFile(true);
        QDir().mkpath(QFileInfo(path).absolutePath());
        g_writer->openFile(path, QIODevice::Append | QIODevice::Text);
    }
}

void managerLogTruncate()
{
    std::lock_guard<std::mutex> guard(g_writerLock);
    if (!g_writer)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_writer->lock());
    if (!g_writer->fileName().isEmpty())
        g_writer->truncate();
}

void managerLogSetCap(qint64 bytes)
{
    std::lock_guard<std::mutex> guard(g_writerLock);
    g_cap = bytes;
    applyCap();
}

QString managerLogFile()
{
    std::lock_guard<std::mutex> guard(g_writerLock);
    if (!g_writer)
        return {};
    std::lock_guard<std::recursive_mutex> lock(g_writer->lock());
    return g_writer->fileName();
}

void managerLogLine(int level, const QString& line, bool warning)
{
    if (level > g_level.load())
        return;
    // A line raised while another is written (also by the write itself) waits at most for the
    // current millisecond, then is dropped.
    const qint64 entry = nowMs();
    bool expected = false;
    while (!g_busy.compare_exchange_weak(expected, true)) {
        expected = false;
        if (nowMs() != entry)
            return;
    }
    {
        std::lock_guard<std::mutex> guard(g_writerLock);
        if (g_writer) {
            if (line.isEmpty()) {
                g_writer->flush();
            } else {
                const QByteArray bytes = withoutControls(line).toUtf8() + '\n';
                g_writer->write(bytes.constData(), bytes.size(), warning);
            }
        }
    }
    g_busy = false;
}

void managerLogFlush()
{
    managerLogLine(0, QString());
}

void managerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_level.load() == 0)
        return;
    const bool q = message.startsWith(QLatin1Char('Q'));
    bool keyed = false;
    const QString text = oneTextColumn(message, &keyed);
    const QString where = QStringLiteral(" (%1:%2, %3)")
                              .arg(QString::fromUtf8(context.file ? context.file : ""))
                              .arg(context.line)
                              .arg(QString::fromUtf8(context.function ? context.function : ""));
    // Every row has the key column: an unkeyed message leaves it empty.
    const auto kind = [&](const char* name) {
        return now() + QLatin1Char('|') + QLatin1String(name) + (keyed ? QStringLiteral("| ") : QStringLiteral("|| "));
    };
    switch (type) {
    case QtDebugMsg:
        return;
    case QtInfoMsg:
        managerLogLine(2, kind("Info") + text);
        return;
    case QtWarningMsg:
        managerLogLine(q ? 3 : 2, kind("Warning") + text, true);
        return;
    case QtCriticalMsg:
        managerLogLine(q ? 3 : 2, kind("Critical") + text + where, true);
        managerLogFlush();
        return;
    case QtFatalMsg:
        managerLogLine(1, kind("Fatal") + text + where, true);
        managerLogFlush();
        return;
    }
}

Logging::Logging(QSettings* global, QObject* parent)
    : QObject(parent)
    , m_global(global)
{
}

void Logging::SetLogging()
{
    const int level = m_global ? m_global->value(QStringLiteral("LoggingLevel"), 0).toInt() : 0;
    const int days = m_global ? m_global->value(QStringLiteral("LoggingDays"), 5).toInt() : 5;
    const qint64 capMB
        = m_global ? m_global->value(QStringLiteral("LoggingMaxMB"), kDefaultLogCapMB).toLongLong() : kDefaultLogCapMB;
    managerLogSetCap(std::clamp<qint64>(capMB, 1, 1 << 20) << 20); // 1 MB to 1 TB
    const QString folder = QDir(m_folder).absolutePath();
    QDir().mkpath(folder);
    if (m_configured == 0)
        qInstallMessageHandler(level != 0 ? managerMessageHandler : nullptr);
    const QDate today = QDate::currentDate();
    if (days != 0) {
        const QString file = logFileName(folder, days, today);
        managerLogConfigure(level, file);
        const QFileInfo info(file);
        QDateTime born = info.birthTime();
        if (!born.isValid())
            born = info.lastModified();
        if (info.exists() && days != 6 && born.date() < today)
            managerLogTruncate();
        if (!g_rotation) {
            g_rotation = new QTimer;
            g_rotation->setSingleShot(true);
            connect(g_rotation, &QTimer::timeout, this, &Logging::SetLogging);
        }
        // One second after the next midnight.
        const qint64 sinceMidnight = QTime(0, 0).msecsTo(QTime::currentTime());
        g_rotation->start(int(86401000 - sinceMidnight));
    } else {
        managerLogConfigure(level, folder + QStringLiteral("/log.csv"));
        if (m_configured == 0)
            managerLogTruncate();
    }
    managerLogLine(1, now() + QStringLiteral("|Log|| ' csv value sperarator |' "));
    managerLogLine(1, now() + QStringLiteral("|Log|| csv text delimiter ' "));
    managerLogLine(1, now() + QStringLiteral("|Log|| Level Set to %1").arg(level));
    ++m_configured;
}

void Logging::infoShowMessage(QString mess)
{
    qInfo() << mess;
}

void Logging::infoUpdate(int number, QString messlist)
{
    const QString text = QString(messlist).replace(QStringLiteral(":;"), QStringLiteral(" - "));
    if (text == m_rows.value(number))
        return;
    qInfo() << number << "|" << text;
    m_rows[number] = text;
}

void Logging::loggingOpenLoc()
{
    managerLogFlush();
    const QString file = managerLogFile();
    if (file.isEmpty())
        return;
    // The desktop's opener, started directly (no shell) with the folder's URL.
    QProcess::startDetached(
        QStringLiteral("xdg-open"), { QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toString() });
}
