#pragma once
// What the stand-in video player and receiver were asked to do.

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class NDIbase;
class VideoReceiverControl;

struct FakeVideo {
    int receiversMade = 0, receiversDeleted = 0;
    int receiverPort = 0;
    QString receiverOutput;
    const NDIbase* receiverNdi = nullptr; // the NDI sender object the receiver was given
    uint32_t peerHost = 0; // the call's peer the receiver was told (IPv4, host order)
    std::map<int, int> parameters; // setParameter type -> value
    int previewsRemoved = 0;
    int playerStops = 0;
    std::vector<qint64> shownFrames; // [ms]
    VideoReceiverControl* playerReceiver = nullptr; // the player's current receiver
    std::function<void(const uint8_t*, int, uint32_t)> recordingTap; // the receiver's
    std::function<bool()> audioStarted; // the player's
    // What the recordings' companion MP4s were asked (only when recordingVideos is set).
    bool recordingVideos = false;
    std::vector<std::string> mp4Calls; // "format WxH", "open", "unit <first byte> <timestamp>"
};
extern FakeVideo g_fakeVideo; // tests/controller/fakeneighbours.cpp
