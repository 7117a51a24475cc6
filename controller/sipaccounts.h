#pragma once
// The controller's SIP accounts and registration settings: the default and the per-call
// identity, the registrar, the further accounts, the SIP transport options, the registration
// failures in a row, and the copies of all of these that the engine's connection record points
// at. CLiveLib owns one; everything here runs on the GUI thread.
//
// The record's texts point into storage held here. A text that changes its storage points the
// record's fields that used the old storage at the new one, and the copies handed at an engine
// start stay until the next start, so the engine never reads freed memory.

#include "controller/netinterfaces.h"
#include "engine/initlive.h"
#include "engine/station.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class SipAccounts
{
public:
    // The station's user that stands for the default account ("Default user", any case).
    static bool isDefaultUser(const char* user);

    struct Options {
        QByteArray server; // Latin-1: "[user@]host[:port]" of the registrar
        int ipv6Enabled = 0;
        int dscp = 0;
        int sessionTimer = 0; // [s]
        int transport = 0;
        QList<QByteArray> extraAccounts; // "user,password,..." each
        int registrationLimit = 3; // failures in a row until the user is told; negative: never
    };
    void setOptions(const Options& o);

    // ---- identities ---------------------------------------------------------------------
    // The default account; the record takes it when the station uses the default account.
    void setDefaultUser(const QString& user, const QString& password, const QString& displayName, initlive& il,
        bool stationUsesDefault);
    // The identity of one call; the record takes it at once.
    void setCallUser(const QString& user, const QString& password, const QString& displayName, initlive& il);
    // The record's user, password and display name: the default account's.
    void useDefault(initlive& il) const;

    // The SIP domain of a station: the registrar's host for the default account, else the
    // domain of the station's user or server; empty for other kinds.
    QString domain(const StationProfile& profile) const;

    // ---- engine start -------------------------------------------------------------------
    // The record's identity, the registrar, the accounts and the local addresses (from net) for
    // an engine start; other kinds take only the default user and password.
    void fillRecord(initlive& il, const NetworkSelection& net);
    // The user-agent text the record points at; made once.
    const char* userAgent(const std::function<QByteArray()>& make);
    int startIpv6Flag() const { return m_startIpv6Flag; } // of the last fillRecord
    int transport() const { return m_options.transport; }
    int dscp() const { return m_options.dscp; }
    int sessionTimer() const { return m_options.sessionTimer; }

    // ---- registration -------------------------------------------------------------------
    const QByteArray& server() const { return m_options.server; }
    int registrationLimit() const { return m_options.registrationLimit; }
    int ipv6Enabled() const { return m_options.ipv6Enabled; }
    void setIpv6Enabled(int on) { m_options.ipv6Enabled = on; }
    void clearFailures() { m_failures = 0; }
    // One more failure in a row: true when it is the one that reaches the limit.
    bool countFailure() { return ++m_failures == m_options.registrationLimit; }

private:
    // Points the record's identity fields that used old at now.
    static void repoint(initlive& il, const char* old, const QByteArray& now);

    Options m_options;
    QByteArray m_defaultUser, m_defaultPassword, m_defaultDisplayName; // UTF-8
    QByteArray m_callUser, m_callPassword, m_callDisplayName; // UTF-8
    // the copies the engine reads from the last start on
    QByteArray m_registrarGiven;
    QList<QByteArray> m_extraAccountsGiven;
    std::vector<const char*> m_extraAccountPointers;
    QByteArray m_localIpv4Given, m_localIpv6Given;
    QByteArray m_userAgent;
    int m_startIpv6Flag = 0; // engine parameter 1 of the last start
    int m_failures = 0;
};
