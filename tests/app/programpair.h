#pragma once
// A program as a user runs it, for tests and benchmarks that put two of them on a call: its own
// home with a settings file and a local book written beforehand, its own JACK dummy server, and
// the test's tone client (jacktone, a process of its own) playing into its inputs and listening
// to its first output.

#include "controller/peerharness.h"
#include "engine/station.h"
#include "engine/tables.h"
#include "ipc/secrets.h"
#include "settings/optioncatalogue.h"

#include <QDir>
#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace programpair
{

constexpr double kToneA = 700, kToneB = 1000; // [Hz] the tones played into A and into B
constexpr int kRate = 48000; // [Hz] of the JACK servers
constexpr double kAmp = 0.25; // of the tones played

inline bool toolMissing(const char* tool)
{
    return testpeer::run({ "sh", "-c", std::string("command -v ") + tool + " >/dev/null" }) != 0;
}

// A station of the local book: stereo Opus at 48 kHz.
inline StationProfile station(const char* name, const std::string& server, int protocol)
{
    StationProfile s;
    station_defaults(s, 0);
    std::snprintf(s.name, sizeof s.name, "%s", name);
    std::snprintf(s.server, sizeof s.server, "%s", server.c_str());
    std::snprintf(s.user, sizeof s.user, "Default user");
    s.protocol = protocol;
    s.encoder = CODEC_OPUS_AUDIO;
    s.mode = 2;
    s.sample_rate = kRate;
    s.bitrate = 128000;
    return s;
}

class Program
{
public:
    // name: the folder of its home in dir; hz: the tone played into it; runtime: its XDG
    // runtime folder (where its pipes live); jacktone: the tone client's program.
    Program(const peerharness::WorkDir& dir, const std::string& name, double hz, const std::string& runtime,
        std::string jacktone)
        : name_(name)
        , home_(dir.file(name))
        , runtime_(runtime)
        , jacktone_(std::move(jacktone))
        , hz_(hz)
        , dir_(dir)
    {
        QDir().mkpath(data() + "Phonebooks");
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    QString settingsFile() const { return data() + "BRENVA.brup"; }
    QString data() const { return QString::fromStdString(home_) + "/data/Quendal/Brenva/"; }
    std::string log() const { return peerharness::readFile(home_ + "/Documents/Brenva-Logs/BRENVA/log.csv"); }
    std::string output() const { return process_.output(); }
    const std::string& home() const { return home_; }
    pid_t pid() const { return process_.pid(); }

    // Its JACK server and the tone client on it.
    bool startJack()
    {
        if (!jack_.start(dir_))
            return false;
        heardFile_ = home_ + "/heard.f32";
        return tone_.start({ jacktone_, "tone" + name_, std::to_string(hz_), heardFile_ }, home_ + "/tone.txt",
                   home_ + "/tone.txt", 120, { "JACK_DEFAULT_SERVER=" + jack_.name(), "JACK_NO_START_SERVER=1" })
            && testpeer::waitFor([&] { return peerharness::readFile(home_ + "/tone.txt").find("ready") == 0; }, 5000);
    }

    // The settings file as the settings core writes it, with the program's audio on the JACK
    // server and s the only station of its local book; more adds keys. False when a key was
    // refused.
    bool prepare(const StationProfile& s, int rtpPort, const std::function<void(QSettings&)>& more)
    {
        bool ok = true;
        // Secrets are sealed with the key of this home's installation.
        setKeyStoreFile(QString::fromStdString(home_) + "/data/brenva/installation.key");
        {
            QSettings set(settingsFile(), QSettings::IniFormat);
            const QString server = QString::fromStdString(jack_.name());
            const std::pair<const char*, QVariant> options[] = { { "Options/LoggingLevel", 3 },
                { "Options/AutoCheckUpdates", false }, { "Options/RTPPort", QString::number(rtpPort) },
                { "Options/Nic", -1 }, { "Options/EnableUPNP", false }, { "Options/RtpTimeOut", 2 },
                { "Options/Ember/Name", QString::fromStdString("Studio " + name_) }, { "Audio/Interface", server },
                { "Audio/Input", server }, { "Audio/Output", server }, { "Audio/UseInputsMode", 1 },
                { "Audio/UseOutputsMode", 1 } };
            for (const auto& [key, value] : options)
                ok = writeOption(key, value, set) && ok;
            for (const char* dir : { "Input", "Output" }) {
                set.beginWriteArray(QStringLiteral("Audio/%1MChns").arg(dir), 2);
                for (int k = 0; k < 2; ++k) {
                    set.setArrayIndex(k);
                    set.setValue("Chn", k);
                    set.setValue(
                        "Name", QStringLiteral("system:%1_%2").arg(dir[0] == 'I' ? "capture" : "playback").arg(k + 1));
                }
                set.endArray();
            }
            set.setValue("Stations/lastphonebook", "local.csv");
            set.setValue("Stations/laststation", QString::fromUtf8(s.name));
            more(set);
        }
        setKeyStoreFile(QString());
        const StationProfile* list[] = { &s };
        std::string csv;
        livelib_station_csv_export(kUnitType, list, 1, csv);
        std::ofstream(data().toStdString() + "Phonebooks/local.csv") << csv;
        return ok;
    }

    // Starts the program (through launcher, e.g. "ip netns exec NAME", which keeps its pid),
    // offscreen unless env says otherwise (entries "NAME=value" override).
    bool start(const std::string& binary, int limitSec, const std::vector<std::string>& launcher = {},
        const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = launcher;
        argv.push_back(binary);
        std::vector<std::string> all = { "HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/data",
            "XDG_CONFIG_HOME=" + home_ + "/config", "XDG_RUNTIME_DIR=" + runtime_, "QT_QPA_PLATFORM=offscreen",
            "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=" + jack_.name() };
        all.insert(all.end(), env.begin(), env.end());
        return process_.start(argv, home_ + "/out.txt", home_ + "/out.txt", limitSec, all);
    }

    // True once the program's JACK ports are linked to the tone client.
    bool linked() const { return peerharness::readFile(home_ + "/tone.txt").find("linked") != std::string::npos; }

    // The strongest frequency heard last and its amplitude; zeros for silence.
    std::pair<double, double> heard() const
    {
        const std::vector<double> x = last();
        if (x.empty() || peerharness::fittedAmplitude(x, peerharness::dominantFrequency(x, kRate), kRate) < 0.001)
            return { 0, 0 };
        const double f = peerharness::dominantFrequency(x, kRate);
        return { f, peerharness::fittedAmplitude(x, f, kRate) };
    }

    // The amplitude of the tone of hz in the last part heard.
    double level(double hz) const
    {
        const std::vector<double> x = last();
        return x.empty() ? 0 : peerharness::fittedAmplitude(x, hz, kRate);
    }

    // The last 16384 frames heard (a power of two, for the analysis); empty before any.
    std::vector<double> last() const
    {
        const std::string bytes = peerharness::readFile(heardFile_);
        if (bytes.size() != 8 + sizeof(float) * kRate / 2)
            return {};
        std::vector<double> x(16384);
        const size_t from = kRate / 2 - x.size();
        for (size_t k = 0; k < x.size(); ++k) {
            float v;
            std::memcpy(&v, bytes.data() + 8 + (from + k) * sizeof v, sizeof v);
            x[k] = v;
        }
        return x;
    }

    // SIGTERM; the exit code (-1 when it had to be killed).
    int terminate()
    {
        process_.terminate();
        return process_.wait(15000);
    }
    bool running() { return process_.running(); }

    void stop()
    {
        process_.stop();
        tone_.stop();
        jack_.stop();
    }

private:
    std::string name_, home_, runtime_, jacktone_;
    double hz_;
    const peerharness::WorkDir& dir_;
    peerharness::JackServer jack_;
    peerharness::Process tone_;
    std::string heardFile_;
    peerharness::Process process_;
};

} // namespace programpair
