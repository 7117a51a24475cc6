// Who sent a datagram, with many UDP sockets open on the computer: the look-up of the sender's
// port alone (what the control protocols do for each datagram) beside reading the kernel's whole
// socket tables, as the text files give them, in one run. Arguments: the sockets open.
#include "bench/common/bench_main.h"
#include "bench/common/loopbacksockets.h"
#include "platform/peers/peerowner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// count UDP sockets bound on loopback; the first is the sender looked up.
struct OpenSockets : LoopbackSockets {
    peerowner::Endpoint sender;
    explicit OpenSockets(int count)
        : LoopbackSockets(count)
    {
        if (fds.empty())
            return;
        sockaddr_in a {};
        socklen_t n = sizeof a;
        ::getsockname(fds.front(), reinterpret_cast<sockaddr*>(&a), &n);
        sender = { peerowner::fromIPv4(INADDR_LOOPBACK), ntohs(a.sin_port) };
    }
};

std::string readAll(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_WholeTables(benchmark::State& state)
{
    OpenSockets open(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string tables = readAll("/proc/net/udp") + readAll("/proc/net/udp6");
        bytes += tables.size();
        benchmark::DoNotOptimize(tables.data());
    }
    state.counters["sockets"] = double(open.fds.size());
    state.counters["bytes"] = double(bytes) / double(state.iterations());
}

void BM_SendersOfOnePort(benchmark::State& state)
{
    OpenSockets open(int(state.range(0)));
    const peerowner::Endpoint self { peerowner::fromIPv4(INADDR_LOOPBACK), 9 };
    size_t found = 0;
    for (auto _ : state) {
        const peerowner::Senders s = peerowner::senders(peerowner::Transport::Udp, open.sender, self);
        found += s.users.size();
    }
    state.counters["sockets"] = double(open.fds.size());
    state.counters["found"] = double(found) / double(state.iterations());
}

BENCHMARK(BM_WholeTables)->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendersOfOnePort)->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv) ? 0 : 1;
}
