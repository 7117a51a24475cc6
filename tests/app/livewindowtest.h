#pragma once
// The live window on the real controller, with the recording engine facade, the faked program
// host and a settings file of the test's own; every box is answered by the test instead of a
// user and remembered.

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/windowhelpers.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "controller/stubengine.h"
#include "engine/station.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace livetest
{

struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon;
    Qt::TextFormat format;
};

inline StationProfile station(const char* name, int protocol, const char* server = "127.0.0.1:5004")
{
    StationProfile sp {};
    station_defaults(sp, 0);
    std::strncpy(sp.name, name, sizeof sp.name - 1);
    std::strncpy(sp.server, server, sizeof sp.server - 1);
    sp.protocol = protocol;
    return sp;
}

class LiveWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.emplace(dir.filePath("test.brup"), QSettings::IniFormat);
        fakeHost().settingsObject = &*settings;
        xplatform::instance().setSettings(&*settings);
        stub::recorder().clear();
        lib = std::make_unique<CLiveLib>(fakeHost());
        lib->setEngineApi(&stub::recordingApi());
        setMessageBoxRunner([this](QMessageBox& box) {
            boxes.push_back({ box.windowTitle(), box.text(), box.icon(), box.textFormat() });
            return answer;
        });
        if (openOnSetUp)
            open(station("Studio A", 32));
    }
    void TearDown() override
    {
        live.reset();
        lib.reset();
        setMessageBoxRunner({});
        xplatform::instance().setSettings(nullptr);
        fakeHost().settingsObject = nullptr;
    }
    // A new window (the last one goes) with profile as the current station.
    void open(const StationProfile& profile)
    {
        live.reset();
        live = createLiveWindow(nullptr, lib.get());
        w = live->studio();
        w->setSwitchPauses(false);
        w->resize(430, 160);
        sp = profile;
        lib->NewProfile(&sp);
        w->NewProfile(&sp, -2);
    }
    template <typename T> T* find(const char* name) { return w->findChild<T*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QString stationText() { return button("Station")->text(); }
    // A running call with the mic on, without the buttons' handlers running.
    void liveCall()
    {
        lib->setConnectState(ConnectStreaming);
        lib->setMicOn(true);
        for (const char* b : { "ConnectButton", "MicButton" }) {
            const QSignalBlocker block(button(b));
            button(b)->setChecked(true);
        }
    }

    bool openOnSetUp = true; // false: the test sets things up first and opens the window itself
    QTemporaryDir dir;
    std::optional<QSettings> settings;
    std::unique_ptr<CLiveLib> lib;
    std::unique_ptr<LiveWindow> live;
    StudioWindow* w = nullptr;
    StationProfile sp {};
    std::vector<BoxSeen> boxes;
    int answer = QMessageBox::Ok;
};

} // namespace livetest
