#pragma once
// Where a run-time library loaded by hand lies: "<dir>/<name>" for an absolute folder, empty
// otherwise (a relative or empty folder would make the loader search).

#include <string>

namespace brenva
{

inline std::string runtimeFileIn(const char* dir, const char* name)
{
    if (!dir || dir[0] != '/')
        return {};
    std::string path(dir);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path != "/")
        path += '/';
    return path + name;
}

} // namespace brenva
