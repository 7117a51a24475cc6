// The MP4 reader on arbitrary bytes: parse, index and read every unit, ask for cut positions.

#include "video/mp4file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

// Stores each input as a file, since the reader is opened by path, then goes through a whole
// reading session: open, prepare, units with their durations to the end, two offset look-ups,
// close.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running side by side off each other's file.
    static const QString path = QDir::tempPath() + QStringLiteral("/fuzz_mp4_reader_%1.mp4").arg(getpid());
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        std::atexit([] { QFile::remove(path); });
        return true;
    }();
    (void)quiet;
    {
        // The block closes the file, flushing it, before the reader opens the path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Mp4File mp4;
    mp4.openForReading(path);
    if (mp4.prepareReading()) {
        QByteArray unit;
        while (mp4.readNextVideoSample(unit))
            (void)mp4.sampleDuration();
        (void)mp4.byteOffsetAt(1000);
        (void)mp4.byteOffsetAt(0xFFFFFFFFu, false);
    }
    mp4.closeReading();
    return 0;
}
