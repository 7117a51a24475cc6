#pragma once
// Where a run-time library loaded by hand lies: "<dir>/<name>" for an absolute folder, empty
// otherwise (a relative or empty folder would make the loader search). And loading it: code that
// anyone but this user or root can change would run as this user, so the library is opened once,
// through folders and links that only they can change, and that very file is loaded.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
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

// A file descriptor closed when it goes.
class RuntimeFd
{
public:
    explicit RuntimeFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~RuntimeFd() { reset(); }
    RuntimeFd(RuntimeFd&& o) noexcept
        : m_fd(o.release())
    {
    }
    RuntimeFd& operator=(RuntimeFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

inline bool ownedByUsOrRoot(const struct stat& st)
{
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Why a folder we pass through may be changed by another, or empty. A folder open to all that
// is sticky (as /tmp is) is passed when only a folder is taken from it (nobody can rename what
// another owns in it); the folder that holds the library or a link must be closed to others.
inline std::string folderRefusal(const struct stat& st, const std::string& name, bool holdsWhatWeTake)
{
    if (!ownedByUsOrRoot(st))
        return name + " belongs to another user";
    const bool sticky = st.st_mode & S_ISVTX;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (holdsWhatWeTake || !sticky))
        return name + " is writable by others";
    return {};
}

inline std::deque<std::string> pathParts(const std::string& path)
{
    std::deque<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        if (to > from)
            parts.emplace_back(path, from, to - from);
        from = to + 1;
    }
    return parts;
}

// Opens the file at path (absolute) for reading, walking its folders and links one by one from
// the root, each looked at as it was reached: every folder and link on the way, and the file,
// must belong to this user or root and be writable by nobody else. A refusal sets refused; a
// file that cannot be reached (missing, not a file, too many links) leaves it false. Either
// way why says what, and the result holds no file.
inline RuntimeFd openRuntimeFile(const std::string& path, std::string& why, bool& refused)
{
    refused = false;
    const auto failed = [&](const std::string& name) {
        why = path + ": " + std::strerror(errno);
        if (name != path)
            why += " (" + name + ")";
        return RuntimeFd();
    };
    const auto refuse = [&](std::string reason) {
        refused = true;
        why = std::move(reason);
        return RuntimeFd();
    };
    struct Folder {
        RuntimeFd fd;
        std::string name;
        struct stat st;
    };
    std::vector<Folder> folders; // from the root down to where the walk stands
    const auto enterRoot = [&]() -> std::string {
        folders.clear();
        Folder root { RuntimeFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/", {} };
        if (root.fd.get() < 0 || ::fstat(root.fd.get(), &root.st) != 0)
            return std::string("/: ") + std::strerror(errno);
        folders.push_back(std::move(root));
        return {};
    };
    if (path.empty() || path[0] != '/') {
        why = "no absolute run-time path";
        return RuntimeFd();
    }
    if (std::string e = enterRoot(); !e.empty()) {
        why = e;
        return RuntimeFd();
    }
    if (std::string r = folderRefusal(folders.back().st, "/", false); !r.empty())
        return refuse(r);
    std::deque<std::string> rest = pathParts(path);
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (folders.size() > 1)
                folders.pop_back();
            continue;
        }
        const Folder& in = folders.back();
        const std::string name = (in.name == "/" ? std::string() : in.name) + "/" + part;
        struct stat st {
        };
        if (::fstatat(in.fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(name);
        if (S_ISLNK(st.st_mode)) {
            // Whoever may replace the link chooses what we load.
            if (std::string r = folderRefusal(in.st, in.name, true); !r.empty())
                return refuse(r);
            if (!ownedByUsOrRoot(st))
                return refuse(name + " belongs to another user");
            if (++links > 40) {
                errno = ELOOP;
                return failed(name);
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(in.fd.get(), part.c_str(), target.data(), target.size());
            if (n < 0 || size_t(n) >= target.size())
                return failed(name);
            target.resize(size_t(n));
            std::deque<std::string> parts = pathParts(target);
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (target[0] == '/') {
                if (std::string e = enterRoot(); !e.empty()) {
                    why = e;
                    return RuntimeFd();
                }
            }
            continue;
        }
        if (rest.empty()) {
            if (std::string r = folderRefusal(in.st, in.name, true); !r.empty())
                return refuse(r);
            // Not blocking on a pipe put in its place; checked as opened, whatever the name
            // held a moment before.
            RuntimeFd file(::openat(in.fd.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0)
                return failed(name);
            if (::fstat(file.get(), &st) != 0)
                return failed(name);
            if (!S_ISREG(st.st_mode)) {
                why = path + ": not a file";
                return RuntimeFd();
            }
            if (!ownedByUsOrRoot(st))
                return refuse(name + " belongs to another user");
            if (st.st_mode & (S_IWGRP | S_IWOTH))
                return refuse(name + " is writable by others");
            return file;
        }
        Folder next { RuntimeFd(::openat(in.fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
            name, {} };
        if (next.fd.get() < 0 || ::fstat(next.fd.get(), &next.st) != 0)
            return failed(name);
        if (std::string r = folderRefusal(next.st, name, false); !r.empty())
            return refuse(r);
        folders.push_back(std::move(next));
    }
    why = path + " names no file";
    return RuntimeFd();
}

inline std::string procFdName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace detail

struct RuntimeLoad {
    void* handle = nullptr; // dlopen's, null when not loaded
    bool refused = false; // others could have changed what would have been loaded
    std::string why; // when not loaded
};

// Loads the library at path (absolute) as the file opened and checked by openRuntimeFile.
inline RuntimeLoad loadRuntimeLibrary(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL)
{
    RuntimeLoad r;
    detail::RuntimeFd fd = detail::openRuntimeFile(path, r.why, r.refused);
    if (fd.get() < 0)
        return r;
    // The loader knows a library by every name it was loaded under (a library that cannot be
    // unloaded keeps them for the whole run) and hands out that one for such a name without
    // opening anything. A number that named another file is not taken again: the load takes a
    // number that named this file before, or one past every number used so far. So retries of
    // one file keep to their number.
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0) {
        r.why = path + ": " + std::strerror(errno);
        return r;
    }
    static std::mutex lock;
    static std::map<int, std::pair<dev_t, ino_t>> named; // number: the file it named
    static int unused = 0; // every number from here on never named a file
    std::lock_guard g(lock);
    const std::pair<dev_t, ino_t> file { st.st_dev, st.st_ino };
    const auto fits = [&](int n) {
        const auto it = named.find(n);
        return it == named.end() || it->second == file;
    };
    if (!fits(fd.get())) {
        int taken = -1;
        for (const auto& [n, f] : named) {
            if (f != file)
                continue;
            // The lowest free number from n on: n itself when free.
            const int got = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, n);
            if (got >= 0 && fits(got)) {
                taken = got;
                break;
            }
            if (got >= 0)
                ::close(got);
        }
        if (taken < 0)
            taken = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, std::max(unused, fd.get() + 1));
        if (taken < 0) {
            r.why = path + ": no descriptor left to load it: " + std::strerror(errno);
            return r;
        }
        fd.reset(taken);
    }
    named[fd.get()] = file;
    unused = std::max(unused, fd.get() + 1);
    r.handle = ::dlopen(detail::procFdName(fd.get()).c_str(), flags);
    if (!r.handle) {
        const char* e = ::dlerror();
        r.why = path + ": " + (e ? e : "cannot load");
    }
    return r;
}

} // namespace brenva
