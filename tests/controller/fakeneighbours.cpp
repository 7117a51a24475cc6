// Stand-ins for the neighbouring windows and the video path that the controller holds but
// that are not part of these tests.

#include "app/programidentity.h"
#include "phonebook/redial.h"
#include "video/playvideo.h"
#include "video/videoreceiver.h"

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

PlayVideo::PlayVideo() = default;
PlayVideo::~PlayVideo() = default;
bool PlayVideo::openForAudioFile(const QString&)
{
    return false;
}
void PlayVideo::start(bool, int)
{
}
void PlayVideo::showFrameAt(qint64)
{
}
void PlayVideo::run()
{
}

int g_videoDecoderRestarts = 0;
// The last receiver made, and how many exist.
int g_videoReceivers = 0, g_videoReceiverPort = 0;
QString g_videoReceiverOutput;
VideoReceiver::VideoReceiver(int port, QString output)
{
    ++g_videoReceivers;
    g_videoReceiverPort = port;
    g_videoReceiverOutput = output;
}
VideoReceiver::~VideoReceiver()
{
    --g_videoReceivers;
}
void VideoReceiver::setParameter(int, int*)
{
}
void VideoReceiver::setPreview(VideoPreview*)
{
}
void VideoReceiver::restartDecoder()
{
    ++g_videoDecoderRestarts;
}
