/*
 * Keeps SIP identities and registration settings as UTF-8 or Latin-1 bytes and lends raw pointers
 * to them to the engine's connection record. Changing an identity replaces its storage, so each
 * setter also moves the record's pointers that still refer to the old bytes. Registrar, further
 * accounts and local addresses take another path: fillRecord first copies them into members of
 * their own, so later option changes do not touch what the record points at.
 */
#include "controller/sipaccounts.h"

#include "engine/tables.h"

#include <QStringList>

#include <cstring>

namespace
{

// Reads a fixed-size field that may be filled to its last byte without a terminating zero; strnlen
// stops at the field's end in that case.
QString fieldText(const char* field, size_t size)
{
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

} // namespace

bool SipAccounts::isDefaultUser(const char* user)
{
    return QString::fromUtf8(user, static_cast<qsizetype>(strnlen(user, 256)))
               .compare(QLatin1String("Default user"), Qt::CaseInsensitive)
        == 0;
}

void SipAccounts::setOptions(const Options& o)
{
    // The copies handed to a running engine stay as they are until the next start.
    m_options = o;
}

// Compares addresses, not texts: a field is moved only if it pointed into the replaced storage.
// The old pointer may already dangle here, so it must only be compared, never read through.
void SipAccounts::repoint(initlive& il, const char* old, const QByteArray& now)
{
    if (!old)
        return;
    const char** fields[] = { &il.user, &il.password, &il.sip_display_name };
    for (const char** f : fields)
        if (*f == old)
            *f = now.constData();
}

void SipAccounts::setDefaultUser(
    const QString& user, const QString& password, const QString& displayName, initlive& il, bool stationUsesDefault)
{
    // Taken before the assignments below, which let go of the old storage; afterwards there would
    // be no way to tell which fields of the record used it.
    const char* oldUser = m_defaultUser.constData();
    const char* oldPassword = m_defaultPassword.constData();
    const char* oldDisplay = m_defaultDisplayName.constData();
    m_defaultUser = user.toUtf8();
    m_defaultPassword = password.toUtf8();
    m_defaultDisplayName = displayName.toUtf8();
    repoint(il, oldUser, m_defaultUser);
    repoint(il, oldPassword, m_defaultPassword);
    repoint(il, oldDisplay, m_defaultDisplayName);
    // Without this flag, a record that currently carries a call's identity keeps it, and only
    // fields already on the default account follow the change.
    if (stationUsesDefault)
        useDefault(il);
}

void SipAccounts::setCallUser(const QString& user, const QString& password, const QString& displayName, initlive& il)
{
    const char* oldUser = m_callUser.constData();
    const char* oldPassword = m_callPassword.constData();
    const char* oldDisplay = m_callDisplayName.constData();
    m_callUser = user.toUtf8();
    m_callPassword = password.toUtf8();
    m_callDisplayName = displayName.toUtf8();
    repoint(il, oldUser, m_callUser);
    repoint(il, oldPassword, m_callPassword);
    repoint(il, oldDisplay, m_callDisplayName);
    // The call's identity takes over whatever the record pointed at before; useDefault switches
    // back.
    il.user = m_callUser.constData();
    il.password = m_callPassword.constData();
    il.sip_display_name = m_callDisplayName.constData();
}

void SipAccounts::useDefault(initlive& il) const
{
    il.user = m_defaultUser.constData();
    il.password = m_defaultPassword.constData();
    il.sip_display_name = m_defaultDisplayName.constData();
}

QString SipAccounts::domain(const StationProfile& profile) const
{
    if (!connection_is_sip(profile.protocol))
        return QString();
    if (isDefaultUser(profile.user))
        return QString::fromLatin1(m_options.server).split(QLatin1Char(':')).first();
    const QStringList user
        = fieldText(profile.user, sizeof profile.user).split(QLatin1Char(':')).first().split(QLatin1Char('@'));
    if (user.size() >= 2)
        return user.at(1);
    const QStringList server
        = fieldText(profile.server, sizeof profile.server).split(QLatin1Char(':')).first().split(QLatin1Char('@'));
    if (server.size() >= 2)
        return server.at(1);
    return QString();
}

void SipAccounts::fillRecord(initlive& il, const NetworkSelection& net)
{
    // Stays as configured for kinds other than SIP; for SIP it drops to 0 when no IPv6 address is
    // offered, so the flag and local_ipv6 agree.
    int ipv6Flag = m_options.ipv6Enabled;
    il.user = m_defaultUser.constData();
    il.password = m_defaultPassword.constData();
    if (connection_is_sip(il.connection_type)) {
        m_registrarGiven = m_options.server;
        il.sip_display_name = m_defaultDisplayName.constData();
        il.sip_registrar = m_registrarGiven.constData();

        m_extraAccountsGiven = m_options.extraAccounts;
        // The record gets an array of pointers into the copied list, so both the list and this
        // vector must stay unchanged until the next start. Clearing first keeps the previous
        // start's accounts out.
        m_extraAccountPointers.clear();
        for (const QByteArray& a : m_extraAccountsGiven)
            m_extraAccountPointers.push_back(a.constData());
        il.extra_account_count = static_cast<int32_t>(m_extraAccountPointers.size());
        il.extra_accounts = m_extraAccountPointers.empty() ? nullptr : m_extraAccountPointers.data();

        if (offerIpv6(m_options.ipv6Enabled, net, il.connection_type)) {
            m_localIpv6Given = net.ipv6Text;
            il.local_ipv6 = m_localIpv6Given.constData();
        } else {
            il.local_ipv6 = nullptr;
            ipv6Flag = 0;
        }
        // Without a known IPv4 address the record gets the wildcard text instead of an empty one.
        m_localIpv4Given = net.ipv4Text.isEmpty() ? QByteArray("0.0.0.0") : net.ipv4Text;
        il.local_ipv4 = m_localIpv4Given.constData();
    }
    m_startIpv6Flag = ipv6Flag;
}

const char* SipAccounts::userAgent(const std::function<QByteArray()>& make)
{
    // Once the text is non-empty it is not rebuilt, so the pointer handed out stays valid; an
    // empty result from make is asked for again on the next call.
    if (m_userAgent.isEmpty())
        m_userAgent = make();
    return m_userAgent.constData();
}
