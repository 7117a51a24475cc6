#pragma once
// RemoteParameterMessage: the command record the instance manager (or a production mixer) sends
// to an instance. Big-endian, as QDataStream version 17 writes it: qint32 qirapar, qint32 value,
// qint32 size, then a QByteArray (quint32 byte count, the bytes). A record counts only when
// size equals the byte count.

#include <QByteArray>

#include <optional>

// The qirapar values an instance acts on (node x 65536 + element x 256).
enum RemoteParameterId : int {
    kParName = 0x500,
    kParGroup = 0x600,
    kParDisconnect = 0x10000,
    kParAccept = 0x10100,
    kParConnect = 0x10200,
    kParRegister = 0x10300,
    kParWarningAcknowledge = 0x10400,
    kParRecord = 0x10500,
    kParPlay = 0x10600,
    kParStation = 0x20400,
    kParJitterBuffer = 0x20500,
    kParDynamicJitterBuffer = 0x20600,
    kParInputLevel = 0x40300,
    kParOutputLevel = 0x40400,
    kParZoveRouting = 0x70000,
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
