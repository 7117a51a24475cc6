#pragma once
// A scratch folder for the file-reader fuzzers: the readers take paths.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& fuzz_dir()
{
    static const std::string dir = [] {
        char t[] = "/tmp/brenva_fuzz_XXXXXX";
        std::string d = mkdtemp(t) ? t : "/tmp";
        static std::string keep = d;
        std::atexit([] { std::filesystem::remove_all(keep); });
        return d;
    }();
    return dir;
}

inline std::string fuzz_file(const char* name, const uint8_t* data, size_t size)
{
    std::string path = fuzz_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}
