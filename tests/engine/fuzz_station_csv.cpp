// libFuzzer entry for the station CSV reader: any bytes give stations or none, never a crash,
// and what the reader gives can be written and read back as the same number of stations.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<StationProfile> st;
    StationCsvReport rep;
    int n = station_csv_parse(reinterpret_cast<const char*>(data), size, 41, 0, st, &rep);
    if (n < 0 && data)
        abort();
    if (n <= 0)
        return 0;
    std::vector<const StationProfile*> p;
    for (auto& s : st)
        p.push_back(&s);
    std::string out;
    if (livelib_station_csv_export(41, p.data(), int(p.size()), out) <= 0)
        abort();
    std::vector<StationProfile> back;
    if (station_csv_parse(out.data(), out.size(), 41, 0, back, nullptr) != n)
        abort();
    return 0;
}
