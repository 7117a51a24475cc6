#include "platform/jack/jackdriver.h"

#include <jack/jack.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace brenva
{

namespace
{

// A server answers on its request socket; a stale socket of a crashed one refuses. jackd
// takes a connection that closes without a request as a check and drops it quietly.
bool socketAnswers(const std::string& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

} // namespace

JackServerList::JackServerList(std::string clientName, std::string socketDir)
    : clientName_(std::move(clientName))
    , socketDir_(std::move(socketDir))
{
}

// A running server of this user owns the socket "jack_<server>_<uid>_0".
std::vector<std::string> JackServerList::candidates() const
{
    std::vector<std::string> found;
    DIR* dir = opendir(socketDir_.c_str());
    if (!dir)
        return found;
    const std::string prefix = "jack_";
    const std::string suffix = "_" + std::to_string(getuid()) + "_0";
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0
            || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat st {
        };
        if (stat((socketDir_ + "/" + n).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        found.push_back(n.substr(prefix.size(), n.size() - prefix.size() - suffix.size()));
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    // The default server first, as JACK's own tools pick it.
    auto def = std::find(found.begin(), found.end(), "default");
    if (def != found.end())
        std::rotate(found.begin(), def, def + 1);
    return found;
}

std::vector<std::string> JackServerList::names()
{
    // Asked on the socket, not with a client: a client on another server than the one our
    // audio runs on would disturb it (see JackDriver::init). A stale socket of a crashed
    // server is not a driver.
    std::vector<std::string> reachable;
    const std::string suffix = "_" + std::to_string(getuid()) + "_0";
    for (const std::string& server : candidates())
        if (socketAnswers(socketDir_ + "/jack_" + server + suffix))
            reachable.push_back(server);
    return reachable;
}

std::unique_ptr<AsioDriver> JackServerList::load(const std::string& name)
{
    if (name.empty())
        return nullptr;
    return std::make_unique<JackDriver>(name, clientName_);
}

} // namespace brenva
