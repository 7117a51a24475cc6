#pragma once
// H.264 streams for the MP4 tests: units cut from an Annex B stream, stamped on the 90 kHz
// clock the way the receiver hands them to a recording.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace h264test
{

struct Unit {
    QByteArray bytes; // bare unit, header byte first
    uint32_t timestamp = 0; // [1/90000 s]
};

inline int type(const QByteArray& unit)
{
    return unit.isEmpty() ? -1 : unit[0] & 0x1F;
}

// A slice that begins a picture (first_mb_in_slice 0).
inline bool firstSlice(const QByteArray& unit)
{
    const int t = type(unit);
    return (t == 1 || t == 5) && unit.size() > 1 && (unit[1] & 0x80);
}

inline std::vector<QByteArray> splitAnnexB(const QByteArray& stream)
{
    std::vector<QByteArray> units;
    const QByteArray code("\0\0\1", 3);
    qsizetype start = stream.indexOf(code);
    while (start >= 0) {
        start += 3;
        qsizetype next = stream.indexOf(code, start);
        qsizetype end = next < 0 ? stream.size() : next;
        while (end > start && stream[end - 1] == 0)
            --end;
        if (end > start)
            units.push_back(stream.mid(start, end - start));
        start = next;
    }
    return units;
}

inline QByteArray joinAnnexB(const std::vector<QByteArray>& units)
{
    QByteArray out;
    for (const QByteArray& u : units) {
        out.append(QByteArray("\0\0\0\1", 4));
        out.append(u);
    }
    return out;
}

// Every unit gets the time of the picture it belongs to (units before a picture's first slice
// belong to that picture); ticksPerFrame [1/90000 s].
inline std::vector<Unit> stamp(const std::vector<QByteArray>& units, uint32_t ticksPerFrame, uint32_t first = 0)
{
    std::vector<Unit> out;
    uint32_t pictures = 0;
    bool inPicture = false;
    for (const QByteArray& u : units) {
        if (firstSlice(u)) {
            if (inPicture)
                ++pictures;
            inPicture = true;
        } else if (type(u) != 1 && type(u) != 5 && inPicture) {
            ++pictures;
            inPicture = false;
        }
        out.push_back({ u, first + pictures * ticksPerFrame });
    }
    return out;
}

} // namespace h264test
