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
        // In memory where the system offers it: the readers sync what they write, and a disk
        // sync per run would hold the fuzzer to a few runs a second.
        char shm[] = "/dev/shm/brenva_fuzz_XXXXXX";
        char t[] = "/tmp/brenva_fuzz_XXXXXX";
        std::string d = mkdtemp(shm) ? shm : mkdtemp(t) ? t : "/tmp";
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
