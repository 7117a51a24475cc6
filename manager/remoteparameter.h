#pragma once
// RemoteParameterMessage: the command record the instance manager (or a production mixer) sends
// to an instance. Big-endian, as QDataStream version 17 writes it: qint32 qirapar, qint32 value,
// qint32 size, then a QByteArray (quint32 byte count, the bytes). A record counts only when
// size equals the byte count.

#include <QByteArray>

#include <optional>

// Every remotely visible value and command (node x 65536 + element x 256). The instance acts
// on the writable ones and the commands; the others are published by the manager.
enum RemoteParameterId : int {
    // identity
    kParProduct = 0x000,
    kParCompany = 0x100,
    kParSerial = 0x200,
    kParVersion = 0x300,
    kParFeatures = 0x400,
    kParName = 0x500,
    kParGroup = 0x600,
    // Commands
    kParDisconnect = 0x10000,
    kParAccept = 0x10100,
    kParConnect = 0x10200,
    kParRegister = 0x10300,
    kParWarningAcknowledge = 0x10400,
    kParRecord = 0x10500,
    kParPlay = 0x10600,
    kParRestart = 0x10700,
    kParTextMessageSend = 0x10800,
    kParTextMessageReceiveAcknowledge = 0x10900,
    // Connection Info
    kParStatus = 0x20000,
    kParDestination = 0x20100,
    kParIncomingFormat = 0x20200,
    kParOutgoingFormat = 0x20300,
    kParStation = 0x20400,
    kParJitterBuffer = 0x20500,
    kParDynamicJitterBuffer = 0x20600,
    kParLiveJitterBuffer = 0x20700,
    kParLiveVuValues = 0x20800,
    kParWarningMessage = 0x20900,
    kParConnectionTime = 0x20A00,
    kParDroppedPackets = 0x20B00,
    kParSequenceErrors = 0x20C00,
    kParBufferUnderrun = 0x20D00,
    kParBufferStatus = 0x20E00,
    kParPeakJitterIn = 0x20F00,
    kParPeakJitterOut = 0x21000,
    kParMicVu = 0x21100,
    kParNetVu = 0x21200,
    kParQualityIn = 0x21300,
    kParTextMessageReceived = 0x21400,
    // SIP and STUN Info
    kParSipStatus = 0x30000,
    kParSipUri = 0x30100,
    kParSipResponse = 0x30200,
    kParExternalIp = 0x30300,
    // Audio IO
    kParInput = 0x40000,
    kParOutput = 0x40100,
    kParDriver = 0x40200,
    kParInputLevel = 0x40300,
    kParOutputLevel = 0x40400,
    // Recording
    kParRecordState = 0x50000,
    kParRecordFileName = 0x50100,
    kParRecordTime = 0x50200,
    // Play
    kParPlayState = 0x60000,
    kParPlayedFile = 0x60100,
    kParPlayTime = 0x60200,
    // Remote
    kParZoveRouting = 0x70000,
    kParStationRouting = 0x70100,
};

struct RemoteParameterMessage {
    qint32 qirapar = 0;
    qint32 value = 0;
    QByteArray vdata;
};

// The record in payload, or nothing when it is short, its byte count runs past the payload or
// its size field differs from the byte count.
std::optional<RemoteParameterMessage> readRemoteParameter(const QByteArray& payload);
QByteArray writeRemoteParameter(const RemoteParameterMessage& message);
