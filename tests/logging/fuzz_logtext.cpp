// The log viewer's readers on any bytes: a log file's lines and a graph file's lines.

#include "logging/logloader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!data)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int mode : { 0, 1 }) {
        LogTextReader::Result r;
        QString previous;
        LogTextReader::parseLines(text, QDate(2026, 3, 5), mode, r, previous);
        for (const LogEntry& e : r.entries)
            if (e.time < 0 || e.time >= 86400000)
                std::abort();
    }
    CegLoad load;
    parseCegText(text, load);
    for (const GraphPoint& p : load.points)
        if (p.value < 0 || p.time < 0)
            std::abort();
    return 0;
}
