// Station CSV against Python's csv module: Python reads our export, and our reader takes what
// Python writes with minimal and with full quoting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/station.h"
#include "stationtestutil.h"

namespace
{

// The script reads the first path and writes the other two. Latin-1 maps each byte to one
// character and back, and newline='' keeps line breaks inside quoted fields as they are. Each row
// must split into 45 fields with an empty last one, which is cut off, so the rewritten files have
// 44 columns. rows[0] is the header, so rows[2] is the second station.
const char* kScript = R"(
import csv, sys
src, minimal, full = sys.argv[1:4]
with open(src, newline='', encoding='latin-1') as f:
    rows = list(csv.reader(f))
for r in rows:
    if len(r) != 45 or r[44] != '':
        print('row of', len(r), 'fields'); sys.exit(2)
rows = [r[:44] for r in rows]
if rows[0][3] != 'Password' or rows[0][43] != 'Dialpad':
    print('header', rows[0]); sys.exit(3)
for path, q in ((minimal, csv.QUOTE_MINIMAL), (full, csv.QUOTE_ALL)):
    with open(path, 'w', newline='', encoding='latin-1') as f:
        csv.writer(f, quoting=q).writerows(rows)
print(rows[2][3])
)";

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(StationCsvPython, BothDirections)
{
    const char* py = std::getenv("BRENVA_PYTHON");
    std::string python = py && *py ? py : "python3";

    // The first station stays plain; the other two carry commas, quotes and line breaks, which
    // force a CSV writer to quote.
    std::vector<StationProfile> table(3, typical_station());
    set(table[1].server, "sip:a@b,c");
    set(table[1].password, "p\"w,1");
    table[1].qos = 184;
    table[1].comp_codec = 2;
    set(table[2].name, "Line\r\nbreak \"name\"");
    set(table[2].password, "with\nnewline");
    set(table[2].mount, "/m,1");
    table[2].protocol = 2;
    // The pointers lead into table, so it must not grow once they are taken.
    std::vector<const StationProfile*> ptrs;
    for (auto& s : table)
        ptrs.push_back(&s);
    std::string csv;
    ASSERT_GT(livelib_station_csv_export(41, ptrs.data(), 3, csv), 0);

    char dir[] = "/tmp/brenva-pycsv-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d(dir);
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Python opens it.
        std::ofstream(d + "/ours.csv", std::ios::binary) << csv;
    }
    {
        std::ofstream(d + "/read.py") << kScript;
    }
    std::string cmd = python + " " + d + "/read.py " + d + "/ours.csv " + d + "/min.csv " + d + "/all.csv";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    std::string printed;
    // Output is read to its end before pclose waits, so the child cannot block on a full pipe.
    while (fgets(line, sizeof line, p))
        printed += line;
    int rc = pclose(p);
    ASSERT_EQ(rc, 0) << printed;
    EXPECT_EQ(printed, "p\"w,1\n");

    for (const char* name : { "/min.csv", "/all.csv" }) {
        std::string text = slurp(d + name);
        std::vector<StationProfile> back;
        StationCsvReport rep;
        // The header does not count, hence 3. The assertion also guards the indexing of back
        // below.
        ASSERT_EQ(station_csv_parse(text.data(), text.size(), 41, 0, back, &rep), 3) << name;
        EXPECT_EQ(rep.problem_rows, 0) << name;
        // Whole records are compared byte by byte, so unused bytes must match as well as field
        // values.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::memcmp(&back[i], &table[i], sizeof(StationProfile)), 0)
                << name << " station " << i << " name [" << back[i].name << "] password [" << back[i].password << "]";
        unlink((d + name).c_str());
    }
    // rmdir takes only an empty folder, so the files go first.
    unlink((d + "/ours.csv").c_str());
    unlink((d + "/read.py").c_str());
    rmdir(dir);
}

} // namespace
