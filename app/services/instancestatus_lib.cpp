#include "app/services/instancestatus_lib.h"

#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "engine/station.h"
#include "engine/tables.h"

#include <cstring>

namespace
{

QString fixedText(const char* field, size_t size)
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

} // namespace

StatusInputs statusInputsOf(CLiveLib& lib)
{
    StatusInputs in;
    const initlive& il = lib.connectionRecord();
    in.connectState = lib.connectState();
    in.connectionType = il.connection_type;
    in.micOn = lib.micOn();
    in.receiveState = initlive_load(il.state) & kLinkStateMask;
    in.playing = lib.playing();
    in.audioFlowing = in.micOn || in.playing || lib.listening() || !codec_sends_audio(il.codec);
    in.rxCodec = il.req_codec;
    in.rxBitrate = il.req_bitrate;
    in.rxChannels = il.req_channels;
    in.rxSampleRate = il.req_sample_rate;
    in.txCodec = il.codec;
    in.txSampleRate = il.sample_rate;
    in.txBitrate = il.bitrate;
    in.txChannels = il.channels;
    in.detailText = lib.InfoText(13);
    in.inputText = lib.AudioInputText(true);
    in.outputText = lib.AudioOutputText(true);
    in.stationName = lib.CurrentStationName();
    const StationProfile& station = lib.currentProfile();
    in.stationServer = fixedText(station.server, sizeof station.server);
    in.stationJitter = station.jitter;
    in.sipUser = il.user ? QString::fromUtf8(il.user) : QString();
    in.sipPeer = lib.callerName();
    in.rtpDestination = lib.getRTPdestination();
    in.jitterWord = lib.JitterWord();
    in.liveJitterMs = lib.liveJitterMs();
    in.duplicates = lib.duplicateCount();
    in.levelWord[0] = lib.RemoteLevelWord(0);
    in.levelWord[1] = lib.RemoteLevelWord(1);
    in.warningText = lib.RemoteWarningText();
    in.recording = lib.recording();
    in.recordMinutes = lib.audioState().recordMinutes();
    in.recordSeconds = lib.audioState().recordSeconds();
    in.recordFile = lib.RecordFileDisplayName();
    in.connectionTimeMs = lib.connectionTimeMs();
    constexpr int statItems[6] = { 7, 8, 9, 14, 15, 18 };
    for (int i = 0; i < 6; ++i)
        in.stats[i] = lib.InfoText(statItems[i]);
    in.micLevels = *lib.RemoteChannelLevels(true);
    in.netLevels = *lib.RemoteChannelLevels(false);
    in.studioMode = lib.IsVaskelMode(2);
    in.zoveRouting = lib.receivedValue();
    in.stationRouting = lib.receivedPreset();
    in.playFile = lib.PlayFileDisplayName();
    in.playItems = lib.playItemCount();
    in.playMinutes = lib.audioState().playMinutes();
    in.playSeconds = lib.audioState().playSeconds();
    in.sipResponse = lib.SipResponseText();
    in.inputLevelDb = lib.inputLevel();
    in.outputLevelDb = lib.outputLevel();
    // The quality history is shared with the quality display: sampled only while audio flows.
    if (in.connectState > 9 && in.audioFlowing)
        in.quality = lib.ConnectionQuality(1000);
    in.textMessage = lib.RemoteMessage();
    in.driverName = lib.audioSelection().driver;
    return in;
}
