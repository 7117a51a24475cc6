#pragma once
// Where a run-time library loaded by hand lies: "<dir>/<name>" for an absolute folder, empty
// otherwise (a relative or empty folder would make the loader search). And whether it may be
// loaded: code that anyone but this user or root can change would run as this user.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

namespace detail
{

// resolved: absolute, without links. Its first strict entries (the library, its folder) must be
// writable by their owner alone; a folder above them may be open to all when it is sticky (as
// /tmp is), since then nobody can rename what another owns in it.
inline std::string othersMayWrite(std::string resolved, int strict)
{
    const uid_t me = ::geteuid();
    for (;;) {
        struct stat st {
        };
        if (::stat(resolved.c_str(), &st) != 0)
            return resolved + ": " + std::strerror(errno);
        if (st.st_uid != me && st.st_uid != 0)
            return resolved + " belongs to another user";
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (strict > 0 || !sticky))
            return resolved + " is writable by others";
        if (resolved == "/")
            return {};
        const size_t slash = resolved.rfind('/');
        resolved = slash == 0 ? std::string("/") : resolved.substr(0, slash);
        --strict;
    }
}

} // namespace detail

// Empty when the library at path (absolute) and every folder above it can be changed only by
// this user or root; else why not. A folder or library that is missing passes: the loader
// fails on it by itself.
inline std::string runtimeFileRefusal(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return {};
    char resolved[PATH_MAX];
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!::realpath(folder.c_str(), resolved))
        return {};
    if (std::string why = detail::othersMayWrite(resolved, 1); !why.empty())
        return why;
    // A link may lead elsewhere: where it leads counts too.
    if (!::realpath(path.c_str(), resolved))
        return {};
    return detail::othersMayWrite(resolved, 2);
}

} // namespace brenva
