#pragma once
// What the stand-in video player and receiver were asked to do.

#include <QString>
#include <QtGlobal>

#include <map>
#include <vector>

class VideoReceiverControl;

struct FakeVideo {
    int receiversMade = 0, receiversDeleted = 0;
    int receiverPort = 0;
    QString receiverOutput;
    std::map<int, int> parameters; // setParameter type -> value
    int previewsRemoved = 0;
    int playerStops = 0;
    std::vector<qint64> shownFrames; // [ms]
    VideoReceiverControl* playerReceiver = nullptr; // the player's current receiver
};
extern FakeVideo g_fakeVideo; // tests/controller/fakeneighbours.cpp
