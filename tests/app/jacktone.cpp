// The test's own JACK client in a process of its own (one process reaches one JACK server):
// plays a sine into every other client's "in_1"/"in_2" port, listens to their "out_1" ports,
// says "linked" once both are linked, and every 200 ms writes what it heard last to a file the test reads.
//   jacktone NAME HZ FILE     (server from JACK_DEFAULT_SERVER; ends on SIGTERM)
// FILE: the number of frames heard so far (8 bytes) and the last half second as 32-bit floats,
// replaced as a whole each time.

#include "common/jackclient.h"

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr float kAmp = 0.25f;

std::atomic<bool> g_stop { false };

struct Tone {
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    double step = 0, phase = 0;
    std::vector<float> ring = std::vector<float>(1 << 16);
    std::atomic<uint64_t> written { 0 };
};

int process(jack_nframes_t n, void* arg)
{
    auto* t = static_cast<Tone*>(arg);
    auto* o = static_cast<float*>(jack_port_get_buffer(t->out, n));
    const auto* i = static_cast<const float*>(jack_port_get_buffer(t->in, n));
    uint64_t w = t->written.load(std::memory_order_relaxed);
    for (jack_nframes_t f = 0; f < n; ++f) {
        o[f] = kAmp * float(std::sin(t->phase));
        t->phase = std::fmod(t->phase + t->step, 2 * M_PI);
        t->ring[(w + f) & (t->ring.size() - 1)] = i[f];
    }
    t->written.store(w + n, std::memory_order_release);
    return 0;
}

bool endsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Our ports to every other client's first output and first two inputs, once they are there.
void link(jack_client_t* c, const Tone& t)
{
    const std::string own = std::string(jack_get_client_name(c)) + ":";
    const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
    for (const char** p = ports; p && *p; ++p) {
        const std::string name = *p;
        if (name.rfind(own, 0) == 0 || name.rfind("system:", 0) == 0)
            continue;
        if (endsWith(name, ":out_1") && !jack_port_connected_to(t.in, name.c_str()))
            jack_connect(c, name.c_str(), jack_port_name(t.in));
        else if ((endsWith(name, ":in_1") || endsWith(name, ":in_2")) && !jack_port_connected_to(t.out, name.c_str()))
            jack_connect(c, jack_port_name(t.out), name.c_str());
    }
    jack_free(ports);
}

void writeHeard(const Tone& t, jack_nframes_t rate, const std::string& file)
{
    const uint64_t w = t.written.load(std::memory_order_acquire);
    const uint64_t n = std::min<uint64_t>(w, rate / 2);
    std::vector<float> last(n);
    for (uint64_t k = 0; k < n; ++k)
        last[k] = t.ring[(w - n + k) & (t.ring.size() - 1)];
    const std::string tmp = file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(&w, sizeof w, 1, f);
    std::fwrite(last.data(), sizeof(float), last.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), file.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: jacktone NAME HZ FILE\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    jack_status_t status;
    jack_client_t* c = testsupport::openJackClient(argv[1], nullptr, &status);
    if (!c) {
        std::fprintf(stderr, "no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    Tone t;
    const jack_nframes_t rate = jack_get_sample_rate(c);
    t.step = 2 * M_PI * std::atof(argv[2]) / rate;
    t.out = jack_port_register(c, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    t.in = jack_port_register(c, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(c, process, &t);
    if (!t.out || !t.in || jack_activate(c) != 0) {
        std::fprintf(stderr, "cannot activate\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool linked = false;
    while (!g_stop) {
        link(c, t);
        if (!linked && jack_port_connected(t.in) > 0 && jack_port_connected(t.out) > 0) {
            linked = true;
            std::printf("linked\n");
            std::fflush(stdout);
        }
        writeHeard(t, rate, argv[3]);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    jack_deactivate(c);
    jack_client_close(c);
    return 0;
}
