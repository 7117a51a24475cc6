#pragma once
// The last values an instance published, field by field as its status block carries them.
// Texts hold the bytes up to their zero byte (at most the field's width); byte fields hold the
// field's whole width. After a reset the entries hold placeholders that no real value has, so
// the next block publishes nearly every value again.

#include <QByteArray>
#include <QtGlobal>

#include <array>

struct PublishedValues {
    QByteArray name; // text [64 bytes]
    qint32 group = 0;
    qint32 recordState = 0;
    QByteArray recordFile; // bytes [64]
    QByteArray recordTime; // bytes [16]
    qint32 statusCode = 0; // last status code of the block; -4 after a reset
    qint32 status = 0; // last "Status" enumeration value published (0..9)
    QByteArray rowText; // text [64]: the instance's own summary line
    QByteArray sipUri; // text [64]
    qint32 sipState = 0;
    qint32 jitterWord = 0; // low 16 bits static, high 16 bits dynamic jitter buffer [ms]
    qint32 liveJitter = 0; // [ms]
    qint32 passedWord = 0; // the block's word at offset 852, passed on unread
    QByteArray destination; // text [256]
    QByteArray versionText; // text "%d.%d.%d"
    QByteArray formatIn; // text: incoming format members
    QByteArray formatOut; // text: outgoing format members
    QByteArray driver; // text [64]
    QByteArray inputDevice; // text [128]
    QByteArray outputDevice; // text [128]
    QByteArray station; // text [64]
    qint32 emberPort = 0; // 0 or less: no Ember+, and no bridge sees the instance
    QByteArray meters; // bytes [8]
    QByteArray warning; // text [128], fields separated by "::"
    QByteArray connectionTime; // text [64]
    // dropped packets, sequence errors, buffer underruns, buffer status, peak jitter in and out
    std::array<qint32, 6> statistics {};
    QByteArray micMeter; // bytes [9]
    QByteArray netMeter; // bytes [9]
    qint32 zoveRouting = 0;
    qint32 playState = 0;
    QByteArray playFile; // bytes [64]
    QByteArray playTime; // bytes [16]
    QByteArray stationRouting; // bytes [4] and a zero byte
    QByteArray sipResponse; // text [64]
    qint32 inputLevel = 0; // [dB]
    qint32 outputLevel = 0; // [dB]
    qint32 qualityIn = 0; // [%]
    QByteArray textMessage; // text [128] (JSON)
};
