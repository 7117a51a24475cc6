#pragma once
// The seam between the main window and the live window (page 0 of the stacked widget). The main
// window creates it through createLiveWindow, wires the engine controller's call events and the
// phonebook store's selection to it and fans the options out to it.

#include "app/main/optionfanout.h"

#include <QString>

#include <memory>

class CLiveLib;
class QWidget;
class StudioWindow;
struct StationProfile;

class LiveWindow : public LiveOptionTarget
{
public:
    ~LiveWindow() override = default;
    virtual QWidget* widget() = 0;
    // CLiveLib's call-state codes, queued.
    virtual void UpdateCall(const QString& text, int code) = 0;
    // The phonebook store's new current station.
    virtual void NewProfile(StationProfile* station, int presence) = 0;
    virtual void StartLevelMeter(bool on) = 0;
    // False when the user refuses to end the program (a call or recording runs).
    virtual bool ConfirmStopApplication() = 0;
    // The automatic connection at start-up: connect the current station.
    virtual void AutoConnectOnStart() = 0;
    // The audio dialog's test of the microphone on the headphones: true when the cue is in the
    // asked state afterwards.
    virtual bool on_MicAndCue(bool on) = 0;
    // A keyboard command (Play/Stop, Stop, Mic, Connect, Record): 0 when not handled.
    virtual int KeyCommand(int command) { return 0; }
    // The window itself, for the wiring the seam does not carry.
    virtual StudioWindow* studio() = 0;
};

// The live window of this program, a child of parent.
std::unique_ptr<LiveWindow> createLiveWindow(QWidget* parent, CLiveLib* lib);
