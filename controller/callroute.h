#pragma once
// Where the current call goes and where it came from: the destination text and its parts (SIP
// user and host), the record's destination while redirected, the peer's media targets of a
// SIP call, the local audio and video ports, and the peer texts the windows and the manager
// read (the last connected peer, the SIP peer's address, the last caller). CLiveLib owns one;
// everything here runs on the GUI thread.

#include "controller/netinterfaces.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

class CallRoute
{
public:
    // ---- the destination ----------------------------------------------------------------
    const QList<QString>& destinationParts() const { return m_parts; }
    // The destination split at "@": the SIP user, then the host.
    void setDestination(const QString& destination) { m_parts = destination.split(QLatin1Char('@')); }
    // The parts joined again; empty before the first destination.
    QString destination() const { return m_parts.join(QLatin1Char('@')); }
    // The user part ("" when there is none).
    QString destinationUser() const { return m_parts.value(0); }
    // A SIP destination with a user part registers first; without one the call goes direct.
    bool registersFirst() const { return m_parts.size() > 1 && !m_parts.first().isEmpty(); }

    // Text for the record's destination, kept here as UTF-8 cut to 1023 bytes; the record
    // points at what this returns until the next one.
    const char* holdRecordDestination(const QString& text);
    // A new destination for a registered SIP line: its parts, and the record's text (emptied
    // when it is 1024 bytes or more).
    const char* redirect(const QString& destination);
    // The station's destination back after a redirected call: its parts and the record's text.
    const char* restore(const QString& saved);

    // ---- the peer's media of a SIP call -------------------------------------------------
    const QList<SipMediaTarget>& sipMediaTargets() const { return m_targets; }
    void setSipMediaTargets(const QList<SipMediaTarget>& targets) { m_targets = targets; }
    void clearSipMediaTargets() { m_targets.clear(); }
    // The first target is already address:port.
    bool firstTargetIs(const QHostAddress& address, int port) const
    {
        return !m_targets.isEmpty() && m_targets.first().port == port && m_targets.first().address == address;
    }

    // ---- local ports --------------------------------------------------------------------
    int localAudioPort = 0;
    int localVideoPort = 0; // 0: no companion video

    // ---- the peer -----------------------------------------------------------------------
    // "address:port" of the peer whose stream arrived last, or the SIP peer's contact.
    QString lastConnected;
    // lastConnected without its port: cut at the last colon, so an IPv6 address stays whole.
    QString lastConnectedHost() const;
    // The SIP peer's address of the last incoming or answered call; an empty one keeps it.
    const QString& sipPeerAddress() const { return m_sipPeer; }
    void notePeer(const QString& user)
    {
        if (!user.isEmpty())
            m_sipPeer = user;
    }
    // The party of the last call that came up (the live window writes it).
    QString lastCaller;
    // The SIP call went out without registering (the destination has no user part).
    bool directSipCall = false;

private:
    QList<QString> m_parts;
    QByteArray m_recordText; // UTF-8; what the record's destination points at while redirected
    QList<SipMediaTarget> m_targets;
    QString m_sipPeer;
};
