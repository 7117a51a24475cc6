#pragma once
// A machine whose generic monospace family, Courier and Courier New all come out as a face that is
// not fixed pitch, as where fonts-liberation is missing and fontconfig picks Noto Sans Mono
// (which it does not mark as monospace): a fontconfig file that puts DejaVu Sans before them,
// ahead of the system's own rules (or those FONTCONFIG_FILE names). Made before the application
// reads its fonts, kept until the end of the program.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport
{

class ProportionalMonospace
{
public:
    ProportionalMonospace()
    {
        std::string t = (std::filesystem::temp_directory_path() / "brenva-fonts-XXXXXX").string();
        if (!mkdtemp(t.data()))
            return;
        dir_ = t;
        const std::string file = dir_ + "/fonts.conf";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
        for (const char* family : { "monospace", "Courier", "Courier New" })
            out << "  <alias binding=\"strong\"><family>" << family
                << "</family><prefer><family>DejaVu Sans</family></prefer></alias>\n";
        const char* base = getenv("FONTCONFIG_FILE");
        out << "  <include ignore_missing=\"yes\">" << (base && *base ? base : "/etc/fonts/fonts.conf")
            << "</include>\n</fontconfig>\n";
        out.close();
        setenv("FONTCONFIG_FILE", file.c_str(), 1);
    }
    ~ProportionalMonospace()
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    ProportionalMonospace(const ProportionalMonospace&) = delete;
    ProportionalMonospace& operator=(const ProportionalMonospace&) = delete;

private:
    std::string dir_;
};

} // namespace testsupport
