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

// The length of the well-formed UTF-8 sequence at text (n bytes left), 0 when there is none.
size_t sequenceLength(const unsigned char* text, size_t n)
{
    const unsigned char b = text[0];
    const size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || len > n)
        return 0;
    for (size_t i = 1; i < len; ++i)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    return len;
}

// Texts from links, peers and remote control must neither start a line of their own nor drive
// the terminal that shows the log (escape sequences, bells, C1's CSI) nor turn the text after
// them around (bidirectional marks, embeddings, overrides and isolates). Each such character
// (C0, DEL, U+0080-U+009F, U+061C, U+200E, U+200F, the line and paragraph separators U+2028 and
// U+2029, U+202A-U+202E, U+2066-U+2069, and a stray byte 0x80-0x9F, which an 8-bit terminal
// reads as C1) becomes one blank; other UTF-8 stays. Returns the new length.
size_t blankControls(char* text, size_t n)
{
    auto* t = reinterpret_cast<unsigned char*>(text);
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        const size_t len = sequenceLength(t + i, n - i);
        bool blank = false;
        if (len == 0)
            blank = t[i] < 0x20 || (t[i] >= 0x7F && t[i] <= 0x9F);
        else if (len == 2)
            blank = (t[i] == 0xC2 && t[i + 1] <= 0x9F) || (t[i] == 0xD8 && t[i + 1] == 0x9C);
        else if (len == 3 && t[i] == 0xE2)
            blank
                = (t[i + 1] == 0x80 && (t[i + 2] == 0x8E || t[i + 2] == 0x8F || (t[i + 2] >= 0xA8 && t[i + 2] <= 0xAE)))
                || (t[i + 1] == 0x81 && t[i + 2] >= 0xA6 && t[i + 2] <= 0xA9);
        const size_t step = len ? len : 1;
        if (blank) {
            t[out++] = ' ';
        } else {
            std::memmove(t + out, t + i, step);
            out += step;
        }
        i += step;
    }
    return out;
}

constexpr size_t kMaxFormat = 512; // [bytes] of a format whose '|' are told from the values'
thread_local char formatBuffer[kMaxFormat];
thread_local char otherBuffer[kMaxText + 1];

// The format with each '|' written as mark.
bool markBars(const char* format, char mark)
{
    size_t i = 0;
    for (; format[i]; ++i) {
        if (i + 1 == kMaxFormat)
            return false;
        formatBuffer[i] = format[i] == '|' ? mark : format[i];
    }
    formatBuffer[i] = 0;
    return true;
}

// Formats into out (kMaxText + 1 bytes). A row's columns are the '|' of the format; a '|' that
// a value brings (a peer's name, a remote text) would add one, so it becomes a blank. The
// format is written twice with its '|' as two different marks: where the two differ, the
// format put a '|'. Returns vsnprintf's length.
int formatRow(char* out, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int len = 0;
    if (!std::strchr(format, '|')) {
        len = std::vsnprintf(out, kMaxText + 1, format, args);
        std::replace(out, out + std::clamp(len, 0, kMaxText), '|', ' ');
    } else if (!markBars(format, '\x1e')) {
        len = std::vsnprintf(out, kMaxText + 1, format, args); // too long to tell: as it is
    } else {
        len = std::vsnprintf(out, kMaxText + 1, formatBuffer, args);
        markBars(format, '\x1f');
        std::vsnprintf(otherBuffer, kMaxText + 1, formatBuffer, again);
        for (int i = 0; i < std::clamp(len, 0, kMaxText); ++i) {
            if (out[i] == '\x1e' && otherBuffer[i] == '\x1f')
                out[i] = '|';
            else if (out[i] == '|')
                out[i] = ' ';
        }
    }
    va_end(again);
    return len;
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
                int len = formatRow(lineBuffer + n, format, args);
                va_end(args);
                if (len > 0)
                    n += blankControls(lineBuffer + n, size_t(std::min(len, kMaxText)));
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
void eventRow(const char* kind, QString text)
{
    // A caller name must not be able to start a line of its own (log_printf cleans the rest).
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    log_printf(1, "|%s|%s| %s", QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8().constData(), kind,
        text.toUtf8().constData());
}
} // namespace

void log_call_event(const QString& label, const QString& text)
{
    if (log_level() < 1)
        return;
    eventRow("Call", label + QStringLiteral(" : ") + text);
}

void log_sip_event(const QString& text)
{
    if (log_level() < 1)
        return;
    eventRow("SIP", text);
}
