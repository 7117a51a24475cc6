// Stand-ins for the neighbouring windows and the video path that the controller holds but
// that are not part of these tests.

#include "app/programidentity.h"
#include "fakevideo.h"
#include "phonebook/redial.h"
#include "video/playvideo.h"
#include "video/videoreceiver.h"

#include <QFileInfo>

const QByteArray& programIdentityText()
{
    static const QByteArray text("Brenva(_test_)Linux");
    return text;
}

Redial::Redial(QWidget* parent)
    : QDialog(parent)
{
}
Redial::~Redial() = default;
void Redial::SetRedial(int, int tries)
{
    this->tries = tries;
    triesUsed = 0;
}

// The player "finds" a companion video when "<base name>.mp4" exists beside the audio file.
FakeVideo g_fakeVideo;

PlayVideo::PlayVideo() = default;
PlayVideo::~PlayVideo() = default;
bool PlayVideo::openForAudioFile(const QString& path)
{
    const QFileInfo audio(path);
    return !path.isEmpty() && QFileInfo::exists(audio.path() + QLatin1Char('/') + audio.completeBaseName() + ".mp4");
}
void PlayVideo::start(bool on, int)
{
    if (!on)
        ++g_fakeVideo.playerStops;
}
void PlayVideo::showFrameAt(qint64 ms)
{
    g_fakeVideo.shownFrames.push_back(ms);
}
void PlayVideo::setReceiver(VideoReceiver* receiver)
{
    g_fakeVideo.playerReceiver = receiver;
}
void PlayVideo::run()
{
}

int g_videoDecoderRestarts = 0;
VideoReceiver::VideoReceiver(int port, QString output)
{
    ++g_fakeVideo.receiversMade;
    g_fakeVideo.receiverPort = port;
    g_fakeVideo.receiverOutput = output;
}
VideoReceiver::~VideoReceiver()
{
    ++g_fakeVideo.receiversDeleted;
}
void VideoReceiver::setParameter(int type, int* value)
{
    g_fakeVideo.parameters[type] = *value;
}
void VideoReceiver::setPreview(VideoPreview* sink)
{
    if (!sink)
        ++g_fakeVideo.previewsRemoved;
}
void VideoReceiver::restartDecoder()
{
    ++g_videoDecoderRestarts;
}
