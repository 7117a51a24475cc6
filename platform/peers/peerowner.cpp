#include "platform/peers/peerowner.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

namespace peerowner
{
namespace
{

struct Row {
    Endpoint local;
    Endpoint remote;
    std::string_view state;
    uid_t uid = 0;
    unsigned long inode = 0;
};

bool hexNumber(std::string_view text, uint64_t& out)
{
    if (text.empty() || text.size() > 16)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" or 32 hex digits and a port. Each 32-bit word is printed as the number its
// bytes make in memory, so storing the number back as a word gives the bytes again.
bool parseEndpoint(std::string_view text, Endpoint& out)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view hex = text.substr(0, colon);
    uint64_t port = 0;
    if (!hexNumber(text.substr(colon + 1), port) || port > 0xFFFF)
        return false;
    out.port = uint16_t(port);
    if (hex.size() == 8) {
        uint64_t word = 0;
        if (!hexNumber(hex, word))
            return false;
        const uint32_t w = uint32_t(word);
        out.address = {};
        out.address[10] = out.address[11] = 0xFF;
        std::memcpy(out.address.data() + 12, &w, 4);
        return true;
    }
    if (hex.size() != 32)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        uint64_t word = 0;
        if (!hexNumber(hex.substr(i * 8, 8), word))
            return false;
        const uint32_t w = uint32_t(word);
        std::memcpy(out.address.data() + i * 4, &w, 4);
    }
    return true;
}

bool parseRow(std::string_view line, Row& row)
{
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size() && fields.size() < 10) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
            ++pos;
        if (pos > start)
            fields.push_back(line.substr(start, pos - start));
    }
    // sl, local, remote, state, tx:rx, tr:when, retransmits, uid, timeout, inode
    if (fields.size() < 10 || fields[0].empty() || fields[0].back() != ':')
        return false;
    if (!parseEndpoint(fields[1], row.local) || !parseEndpoint(fields[2], row.remote))
        return false;
    row.state = fields[3];
    unsigned long uid = 0, inode = 0;
    const auto u = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    const auto i = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
    if (u.ec != std::errc() || i.ec != std::errc())
        return false;
    row.uid = uid_t(uid);
    row.inode = inode;
    return true;
}

bool isWildcard(const Address& a)
{
    static const Address none {};
    static const Address mappedNone = fromIPv4(0);
    return a == none || a == mappedNone;
}

bool isMapped(const Address& a)
{
    for (size_t i = 0; i < 10; ++i)
        if (a[i] != 0)
            return false;
    return a[10] == 0xFF && a[11] == 0xFF;
}

bool matches(Transport transport, const Row& row, const Endpoint& peer, const Endpoint& self)
{
    // A socket that no process holds any more (closed, in time-wait, a half-open request)
    // shows no inode; it speaks for nobody.
    if (row.inode == 0)
        return false;
    if (transport == Transport::Tcp) {
        return row.local.port == peer.port && row.local.address == peer.address && row.remote.port == self.port
            && row.remote.address == self.address;
    }
    if (row.local.port != peer.port)
        return false;
    // An IPv4 sender may also be a dual-stack socket bound to "::".
    const bool from = row.local.address == peer.address
        || (isWildcard(row.local.address) && (isMapped(peer.address) || row.local.address == Address {}));
    if (!from)
        return false;
    if (row.remote.port == 0)
        return true;
    return row.remote.port == self.port && (isWildcard(self.address) || row.remote.address == self.address);
}

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Address fromIPv4(uint32_t hostOrder)
{
    Address a {};
    a[10] = a[11] = 0xFF;
    a[12] = uint8_t(hostOrder >> 24);
    a[13] = uint8_t(hostOrder >> 16);
    a[14] = uint8_t(hostOrder >> 8);
    a[15] = uint8_t(hostOrder);
    return a;
}

bool isLoopback(const Address& a)
{
    if (isMapped(a))
        return a[12] == 127;
    for (size_t i = 0; i < 15; ++i)
        if (a[i] != 0)
            return false;
    return a[15] == 1;
}

std::vector<uid_t> ownersIn(std::string_view tables, Transport transport, const Endpoint& peer, const Endpoint& self)
{
    std::vector<uid_t> found;
    size_t pos = 0;
    while (pos < tables.size()) {
        size_t end = tables.find('\n', pos);
        if (end == std::string_view::npos)
            end = tables.size();
        Row row;
        if (parseRow(tables.substr(pos, end - pos), row) && matches(transport, row, peer, self)
            && std::find(found.begin(), found.end(), row.uid) == found.end())
            found.push_back(row.uid);
        pos = end + 1;
    }
    return found;
}

std::vector<uid_t> owners(Transport transport, const Endpoint& peer, const Endpoint& self)
{
    const bool tcp = transport == Transport::Tcp;
    const std::string tables
        = readFile(tcp ? "/proc/net/tcp" : "/proc/net/udp") + readFile(tcp ? "/proc/net/tcp6" : "/proc/net/udp6");
    return ownersIn(tables, transport, peer, self);
}

LocalPeerRule::LocalPeerRule()
    : own_(::geteuid())
    , lookup_(owners)
{
}

bool LocalPeerRule::admits(uid_t user) const
{
    return user == own_ || std::find(allowed_.begin(), allowed_.end(), user) != allowed_.end();
}

LocalPeerRule::Result LocalPeerRule::check(Transport transport, const Endpoint& peer, const Endpoint& self) const
{
    const std::vector<uid_t> users = lookup_ ? lookup_(transport, peer, self) : std::vector<uid_t> {};
    if (users.empty())
        return { isLoopback(peer.address) ? Verdict::Unknown : Verdict::Remote, uid_t(-1) };
    // Sockets that share the port (address reuse) must all be admitted.
    for (uid_t u : users)
        if (!admits(u))
            return { Verdict::OtherUser, u };
    return { Verdict::Admitted, users.front() };
}

std::vector<uid_t> usersNamed(const std::vector<std::string>& entries, std::vector<std::string>* unknown)
{
    std::vector<uid_t> users;
    for (const std::string& raw : entries) {
        const size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const std::string entry = raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
        unsigned long number = 0;
        const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
        if (ec == std::errc() && end == entry.data() + entry.size() && number < uid_t(-1)) {
            users.push_back(uid_t(number));
            continue;
        }
        passwd pw {};
        passwd* result = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwnam_r(entry.c_str(), &pw, buffer.data(), buffer.size(), &result) == 0 && result)
            users.push_back(result->pw_uid);
        else if (unknown)
            unknown->push_back(entry);
    }
    return users;
}

std::string userName(uid_t user)
{
    passwd pw {};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &result) == 0 && result)
        return result->pw_name;
    return std::to_string(user);
}

} // namespace peerowner
