#include "logging/log.h"

#include "logging/filelogthread.h"
#include "logging/logevents.h"
#include "logging/trace.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace
{

constexpr int kMaxText = 499; // [bytes] of formatted text in one line
constexpr char kLibKind[] = "||Lib| ";

std::atomic<int> currentLevel { 0 };
std::atomic<FileLogInThread*> writer { nullptr };
// Callers between taking the writer and finishing their line; the stop path waits for 0.
std::atomic<int> callersInside { 0 };
// After a stop with a null path nothing is logged for the rest of the run.
std::atomic<bool> stopped { false };

thread_local bool insideLog = false;
thread_local char lineBuffer[1 + sizeof(kLibKind) + kMaxText + 2];

struct InsideGuard {
    InsideGuard() { callersInside.fetch_add(1, std::memory_order_seq_cst); }
    ~InsideGuard() { callersInside.fetch_sub(1, std::memory_order_release); }
};

// A line of the kinds a crash must not lose: "Warning", "Critical" or "Fatal".
bool isAlarm(const char* line, size_t length)
{
    const std::string_view text(line, length);
    for (std::string_view kind : { "Warning| ", "Critical| ", "Fatal| " }) {
        const size_t at = text.find(kind);
        if (at != std::string_view::npos && (at == 0 || text[at - 1] == '|' || text[at - 1] == ' '))
            return true;
    }
    return false;
}

// C0 controls and DEL; bytes of UTF-8 sequences are above 0x7F and stay.
constexpr bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

void stopWriter()
{
    stopped.store(true);
    FileLogInThread* w = writer.exchange(nullptr);
    while (callersInside.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    delete w;
}

} // namespace

void log_printf(int level, const char* format, ...)
{
    if (level > currentLevel.load(std::memory_order_relaxed) || insideLog)
        return;
    insideLog = true;
    {
        InsideGuard inside;
        FileLogInThread* w = writer.load(std::memory_order_seq_cst);
        if (w) {
            if (!format || !*format) {
                w->flush();
            } else {
                size_t n = 0;
                lineBuffer[n++] = '0';
                if (format[0] != '|') {
                    std::memcpy(lineBuffer + n, kLibKind, sizeof(kLibKind) - 1);
                    n += sizeof(kLibKind) - 1;
                }
                va_list args;
                va_start(args, format);
                int len = std::vsnprintf(lineBuffer + n, kMaxText + 1, format, args);
                va_end(args);
                if (len > 0) {
                    const size_t start = n;
                    n += std::min(len, kMaxText);
                    // Texts from links, peers and remote control must neither start a line of
                    // their own nor drive the terminal that shows the log (escape sequences,
                    // bells).
                    for (size_t i = start; i < n; ++i)
                        if (isControl(lineBuffer[i]))
                            lineBuffer[i] = ' ';
                }
                lineBuffer[n++] = '\n';
                w->write(lineBuffer, static_cast<qint64>(n));
                // Warnings and errors reach the disk at once, so that a crash keeps them.
                if (isAlarm(lineBuffer, n))
                    w->flush();
            }
        }
    }
    insideLog = false;
}

void log_flush()
{
    if (insideLog)
        return;
    insideLog = true;
    {
        InsideGuard inside;
        if (FileLogInThread* w = writer.load(std::memory_order_seq_cst))
            w->flush();
    }
    insideLog = false;
}

void log_configure(int level, const char* path)
{
    currentLevel.store(level);
    livelib_set_trace(level, path);
    FileLogInThread* w = writer.load();
    if (level != 0 && !w) {
        if (stopped.load())
            return;
        w = new FileLogInThread;
        w->setObjectName(QStringLiteral("LoggingFileLogInThread"));
        writer.store(w);
    } else if (!path) {
        stopWriter();
        return;
    }
    if (w)
        w->openFile(path ? QString::fromLocal8Bit(path) : QString(), QIODevice::Append | QIODevice::Text);
}

void log_truncate()
{
    FileLogInThread* w = writer.load();
    if (!w) {
        livelib_remove_trace();
        return;
    }
    w->truncate();
}

int log_level()
{
    return currentLevel.load(std::memory_order_relaxed);
}

namespace
{
QString eventText(const char* kind, QString text)
{
    // A caller name must not be able to start a line of its own (log_printf cleans the rest).
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char('|') + QLatin1String(kind)
        + QLatin1String("| ") + text;
}
} // namespace

void log_call_event(const QString& label, const QString& text)
{
    if (log_level() < 1)
        return;
    QByteArray line = eventText("Call", label + QStringLiteral(" : ") + text).toUtf8();
    log_printf(1, "|%s", line.constData());
}

void log_sip_event(const QString& text)
{
    if (log_level() < 1)
        return;
    QByteArray line = eventText("SIP", text).toUtf8();
    log_printf(1, "|%s", line.constData());
}
