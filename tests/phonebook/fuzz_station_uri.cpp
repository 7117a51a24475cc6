// libFuzzer entry for station URIs: any text either is refused or gives a station whose texts
// end inside their fields, that names a server, and that survives the URI book's CSV as one
// station of the same name.
#include "engine/station.h"
#include "engine/tables.h"
#include "phonebook/stationuri.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

template <size_t N> void mustEndInside(const char (&field)[N])
{
    if (strnlen(field, N) >= N)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)stationUriForLog(text);
    const auto parsed = parseStationUri(text);
    if (!parsed)
        return 0;
    const StationProfile& s = parsed->station;
    mustEndInside(s.name);
    mustEndInside(s.server);
    mustEndInside(s.user);
    mustEndInside(s.password);
    mustEndInside(s.secure_seed);
    if (s.server[0] == 0 || !text.startsWith(QLatin1String("qira"), Qt::CaseInsensitive))
        abort();

    const StationProfile* rows[] = { &s };
    std::string csv;
    if (livelib_station_csv_export(kUnitType, rows, 1, csv) < 0)
        abort();
    std::vector<StationProfile> back;
    if (station_csv_parse(csv.data(), csv.size(), kUnitType, 0, back) != 1 || std::strcmp(back[0].name, s.name) != 0
        || std::strcmp(back[0].password, s.password) != 0)
        abort();
    return 0;
}
