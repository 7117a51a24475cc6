/*
 * Connects the program's host interface to the application: settings, sounds, call notices,
 * folders and the identity text are passed on to existing functions. Of the four factories only
 * the one for recording video creates an object; the other three return null, so callers must test
 * the result.
 */
#include "app/programhost_app.h"

#include "app/programidentity.h"
#include "app/xplatform.h"
#include "video/mp4file.h"

QSettings* AppProgramHost::settings()
{
    return xplatform::instance().settings();
}

QByteArray AppProgramHost::identityText()
{
    return programIdentityText();
}

void AppProgramHost::playSound(const QString& sound)
{
    xplatform::PlaySound(sound);
}

void AppProgramHost::incomingCallNotification(int type, const QString& caller)
{
    xplatform::IncomingCallNotification(type, caller);
}

QString AppProgramHost::folder(int kind, const QString& sub)
{
    return xplatform::instance().GetPath(kind, sub);
}

// The callback is dropped here and never runs.
std::unique_ptr<RedialCountdown> AppProgramHost::createRedial(std::function<void()>)
{
    return nullptr;
}

std::unique_ptr<VideoFilePlayer> AppProgramHost::createVideoPlayer()
{
    return nullptr;
}

std::unique_ptr<VideoReceiverControl> AppProgramHost::createVideoReceiver(int, const QString&)
{
    return nullptr;
}

std::unique_ptr<RecordingVideo> AppProgramHost::createRecordingVideo()
{
    return std::make_unique<Mp4File>();
}
