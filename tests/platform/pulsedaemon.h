#pragma once
// A PulseAudio daemon of the test's own: no default modules, a socket in a fresh folder, the
// null sinks the test names, and PULSE_SERVER, XDG_RUNTIME_DIR and HOME pointing at it so that
// the program and pactl reach this daemon only.

#include "platform/testpeer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testpeer
{

class PulseDaemon
{
public:
    // sinks: "name" or "name:Description", each a two-channel null sink at rate [Hz].
    bool start(const std::vector<std::string>& sinks, int rate = 48000)
    {
        dir_ = tempDir("brenva-pulse-");
        std::filesystem::create_directory(dir_ + "/rt");
        std::filesystem::create_directory(dir_ + "/home");
        std::filesystem::permissions(dir_ + "/rt", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/rt").c_str(), 1);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/rt/pulse.sock").c_str(), 1);
        std::vector<std::string> argv { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--log-target=stderr", "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/rt/pulse.sock" };
        for (const std::string& s : sinks)
            argv.insert(argv.end(), { "-L", "module-null-sink " + sinkArguments(s, rate) });
        if (!daemon_.start(argv, dir_ + "/pa.log", 120))
            return false;
        return waitFor([] { return run({ "pactl", "info" }) == 0; }, 8000);
    }
    void stop() { daemon_.stop(); }

    // Loads one more null sink; its module index, or -1.
    int loadSink(const std::string& sink, int rate = 48000)
    {
        const std::string out = dir_ + "/module.txt";
        if (run({ "sh", "-c", "pactl load-module module-null-sink " + sinkArguments(sink, rate) + " > " + out }) != 0)
            return -1;
        std::ifstream f(out);
        int index = -1;
        f >> index;
        return index;
    }
    bool unloadModule(int index) { return run({ "pactl", "unload-module", std::to_string(index) }) == 0; }

private:
    static std::string sinkArguments(const std::string& sink, int rate)
    {
        const auto colon = sink.find(':');
        std::string args = "sink_name=" + sink.substr(0, colon) + " rate=" + std::to_string(rate) + " channels=2";
        if (colon != std::string::npos)
            args += " sink_properties=device.description=" + sink.substr(colon + 1);
        return args;
    }

    std::string dir_;
    Peer daemon_;
};

} // namespace testpeer
