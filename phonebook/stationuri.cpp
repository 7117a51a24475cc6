// Station URIs: parsing, and the store's slot that adds the station to the URI book.
#include "phonebook/stationuri.h"

#include "engine/tables.h"
#include "engine/util.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebookio.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include <memory>
#include <string>

#include <unicode/uspoof.h>

namespace
{

constexpr qsizetype kHostLimit = 200; // [bytes] the URI's host and the "Host" value stay below
constexpr qsizetype kTextLimit = 256; // [bytes] the other texts stay below

// The text keys whose values must never be shown.
bool isSecretKey(const QString& key)
{
    return key == QLatin1String("Password") || key == QLatin1String("Seed");
}

// Takes the first character as in "qira" before asking for the exact scheme.
QString normalised(QString uri)
{
    if (!uri.contains(QLatin1String(":/"))) {
        const qsizetype colon = uri.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            uri.insert(colon + 1, QLatin1String("//"));
    } else if (!uri.contains(QLatin1String("://"))) {
        uri.replace(QLatin1String(":/"), QLatin1String("://"));
    }
    return uri;
}

// A key present with an empty value counts as absent.
QString value(const QUrlQuery& q, const char* key)
{
    const QString k = QString::fromLatin1(key);
    return q.hasQueryItem(k) ? q.queryItemValue(k, QUrl::FullyDecoded) : QString();
}

int number(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

// IPv6 hosts keep their brackets, so that a port after them reads as the port.
QString serverHost(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

bool isStationUriText(const QString& text)
{
    return text.startsWith(QLatin1String("qira:"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("qirast:"), Qt::CaseInsensitive);
}

std::optional<StationUri> parseStationUri(const QString& text)
{
    if (!text.startsWith(QLatin1String("qira"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString uri = normalised(text);
    if (!isStationUriText(uri))
        return std::nullopt;
    const QUrl url(uri, QUrl::TolerantMode);
    const QUrlQuery q(url);

    StationUri r;
    r.connect = value(q, "Connect") == QLatin1String("1") || value(q, "connect") == QLatin1String("1");
    StationProfile& s = r.station;
    s.answer_mode = 255;
    s.encoder = CODEC_AAC_HE;
    s.bitrate = 32000;
    s.mode = 1;
    s.sample_rate = 48000;
    s.jitter = 100;
    s.protocol = CONN_RTP;
    s.locked = 0;

    QString server = serverHost(url);
    if (url.port() > 0)
        server += QLatin1Char(':') + QString::number(url.port());
    if (url.host(QUrl::FullyDecoded).toUtf8().size() >= kHostLimit)
        server.clear();
    const QString host = value(q, "Host");
    if (!host.isEmpty())
        server = host.toUtf8().size() < kHostLimit ? host : QString();
    setStationText(s.server, server, kHostLimit + 8);
    if (s.server[0] == 0)
        return std::nullopt;

    const QString protocol = value(q, "Protocol");
    if (!protocol.isEmpty())
        s.protocol = number(protocol);
    if (connection_is_sip(s.protocol))
        s.encoder = CODEC_G722;

    QString user = url.userName(QUrl::FullyDecoded);
    if (!user.isEmpty() && connection_is_sip(s.protocol)) {
        const QString withHost = user + QLatin1Char('@') + url.host(QUrl::FullyDecoded);
        // A SIP address that would not fit keeps the bare user name.
        if (withHost.toUtf8().size() < kTextLimit)
            user = withHost;
    }
    setStationText(s.user, user, kTextLimit);
    setStationText(s.password, url.password(QUrl::FullyDecoded), kTextLimit);
    if (const QString v = value(q, "Username"); !v.isEmpty())
        setStationText(s.user, v, kTextLimit);
    if (const QString v = value(q, "Password"); !v.isEmpty())
        setStationText(s.password, v, kTextLimit);

    if (value(q, "Channels") == QLatin1String("2"))
        s.mode = 2;
    if (value(q, "Samplerate") == QLatin1String("44100"))
        s.sample_rate = 44100;
    if (const QString codec = value(q, "Codec"); !codec.isEmpty()) {
        const int byName = codec_from_short_name(codec.toUtf8().constData());
        s.encoder = uint8_t(byName != 255 ? byName : number(codec));
    }
    if (const QString v = value(q, "Bitrate"); !v.isEmpty())
        s.bitrate = number(v);
    if (const QString v = value(q, "Jitterbuffer"); !v.isEmpty())
        s.jitter = uint32_t(number(v));

    // A name that cannot be stored leaves the server's: a station without a name could not be
    // told apart nor replaced later.
    const QString name = value(q, "Name");
    if (name.isEmpty() || !setStationText(s.name, name, kTextLimit))
        setStationText(s.name, server, kTextLimit);
    if (const QString v = value(q, "Seed"); !v.isEmpty())
        setStationText(s.secure_seed, v, kTextLimit);
    return r;
}

QString stationUriForLog(const QString& text)
{
    QString uri = normalised(text);
    QUrl url(uri, QUrl::TolerantMode);
    if (!url.isValid())
        return QStringLiteral("(not a valid URI)");
    url.setUserInfo(QString());
    QUrlQuery q(url);
    for (const auto& item : q.queryItems(QUrl::FullyDecoded))
        if (isSecretKey(item.first)) {
            q.removeAllQueryItems(item.first);
            q.addQueryItem(item.first, QStringLiteral("***"));
        }
    url.setQuery(q);
    return url.toString(QUrl::RemoveUserInfo);
}

QString stationDestinationText(const StationProfile& s)
{
    const char* protocol = "RTP";
    switch (s.protocol) {
    case CONN_ICECAST:
        protocol = "Icecast";
        break;
    case CONN_SHOUTCAST:
        protocol = "Shoutcast";
        break;
    case CONN_SIP:
    case CONN_AVSIP:
    case CONN_SC_SIP:
        protocol = "SIP";
        break;
    case CONN_MC_RCV:
    case CONN_MC_SRC:
        protocol = "RTP multicast";
        break;
    case CONN_SRT_TX:
    case CONN_SRT_RX:
        protocol = "SRT";
        break;
    case CONN_WEBTCP:
    case CONN_WEBCLIENT:
        protocol = "TCP";
        break;
    default:
        break;
    }
    const QString server = stationText(s.server);
    const QUrl url(QStringLiteral("x://") + server);
    if (url.isValid() && !url.host().isEmpty() && url.port() > 0)
        return QStringLiteral("%1, host %2, port %3").arg(QLatin1String(protocol), url.host()).arg(url.port());
    return QStringLiteral("%1, host %2, default port").arg(QLatin1String(protocol), server);
}

namespace
{

// Letters of other scripts that look like ours (a Cyrillic "е" for "e") mapped to one form,
// as Unicode's confusables table has them. Without the table the name is kept as it is.
QString confusableSkeleton(const QString& name)
{
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), &uspoof_close);
    if (!checker)
        return name;
    status = U_ZERO_ERROR;
    const auto* text = reinterpret_cast<const UChar*>(name.utf16());
    const int32_t length = uspoof_getSkeleton(checker.get(), 0, text, int32_t(name.size()), nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return name;
    QString skeleton(length, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    uspoof_getSkeleton(
        checker.get(), 0, text, int32_t(name.size()), reinterpret_cast<UChar*>(skeleton.data()), length, &status);
    return U_FAILURE(status) ? name : skeleton;
}

// Characters that show as a blank without being a space: the Hangul fillers and the Braille
// blank. Spaces of every width and the whitespace controls (a tab) are blanks as well.
bool blankLooking(char32_t c)
{
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 || QChar::isSpace(c);
}

// Direction controls: marks, embeddings, overrides and isolates. They can make a text show in
// another order than it is stored ("\u202EA oidutS" shows as "Studio A").
bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A name as a reader tells it apart: compatibility forms folded (NFKC: a no-break space is a
// space, a full-width letter the plain one), case folded, invisible characters (format and
// control characters, variation selectors) taken out, blank-looking ones taken as spaces, blanks
// collapsed, look-alike letters of other scripts taken as ours. Case is folded again after the
// skeleton: letters that fold to themselves (Cherokee) have capitals as their look-alikes.
QString nameKey(const QString& name)
{
    std::u32string visible;
    for (const char32_t c : name.toUcs4()) {
        if (blankLooking(c)) {
            visible += U' ';
            continue;
        }
        const bool invisible = QChar::category(c) == QChar::Other_Format || QChar::category(c) == QChar::Other_Control
            || c == 0x034F || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0xFE00 && c <= 0xFE0F)
            || (c >= 0xE0000 && c <= 0xE0FFF);
        if (!invisible)
            visible += c;
    }
    const QString folded = QString::fromUcs4(visible.data(), qsizetype(visible.size()))
                               .normalized(QString::NormalizationForm_KC)
                               .toCaseFolded()
                               .normalized(QString::NormalizationForm_KC)
                               .simplified();
    return confusableSkeleton(confusableSkeleton(folded).toCaseFolded());
}

// A name that may pass for another whatever the books hold: one with a direction control, one
// that mixes scripts beyond ICU's moderate restriction (Latin with one other script, but not
// with Cyrillic, Greek or Cherokee, whose letters look like ours), digits of several systems or
// a mark stacked on itself. Without ICU's checker every name counts as one.
bool looksForged(const QString& name)
{
    for (const char32_t c : name.toUcs4())
        if (isBidiControl(c))
            return true;
    static const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(
        [] {
            UErrorCode status = U_ZERO_ERROR;
            USpoofChecker* c = uspoof_open(&status);
            if (U_FAILURE(status))
                return static_cast<USpoofChecker*>(nullptr);
            uspoof_setChecks(c, USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS | USPOOF_INVISIBLE, &status);
            uspoof_setRestrictionLevel(c, USPOOF_MODERATELY_RESTRICTIVE);
            if (U_FAILURE(status)) {
                uspoof_close(c);
                return static_cast<USpoofChecker*>(nullptr);
            }
            return c;
        }(),
        &uspoof_close);
    if (!checker)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t found = uspoof_check2(
        checker.get(), reinterpret_cast<const UChar*>(name.utf16()), int32_t(name.size()), nullptr, &status);
    return U_FAILURE(status) || found != 0;
}

QString withoutBidiControls(const QString& text)
{
    std::u32string kept;
    for (const char32_t c : text.toUcs4())
        if (!isBidiControl(c))
            kept += c;
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}

// A link may re-send a station it made before (same place to call), never take over another.
bool sameDestination(const StationProfile& a, const StationProfile& b)
{
    return a.protocol == b.protocol && stationText(a.server) == stationText(b.server);
}

} // namespace

bool phonebookIO::AddStationFromURI(QString uri)
{
    const std::optional<StationUri> parsed = parseStationUri(uri);
    if (!parsed)
        return false;
    if (bookCount() < 2) {
        qWarning("Load url before init url phonebook");
        return false;
    }
    StationProfile s = parsed->station;
    QString name = stationText(s.name);
    qInfo("Station from URI: %s", qUtf8Printable(stationUriForLog(uri)));
    // A name that a station of another destination holds in any book is not taken over: the
    // link's station goes beside it, named after its server, so that a link named like the
    // real studio can neither replace it nor pass for it. Names that only look the same count
    // as the same.
    const auto heldByAnother = [this, &s](const QString& candidate) {
        const QString key = nameKey(candidate);
        for (int b = 0; b < bookCount(); ++b) {
            const Phonebook* pb = book(b);
            for (int i = 0; pb && i < pb->count(); ++i)
                if (nameKey(stationText(pb->entry(i)->name)) == key && !sameDestination(*pb->entry(i), s))
                    return true;
        }
        return false;
    };
    // A forged name goes beside under another name in any case, without its direction
    // controls, so that the server after it reads as it is.
    const bool forged = looksForged(name);
    for (int n = 1; (n == 1 && forged) || heldByAnother(stationText(s.name)); ++n) {
        QString apart
            = QStringLiteral("%1 (%2)").arg(withoutBidiControls(name), withoutBidiControls(stationText(s.server)));
        if (n > 1)
            apart += QStringLiteral(" %1").arg(n);
        if (!setStationText(s.name, apart, 256)) {
            apart = withoutBidiControls(stationText(s.server)) + QStringLiteral(" %1").arg(n);
            setStationText(s.name, apart, 256);
        }
    }
    Phonebook* uris = book(kUriBook);
    const int index = uris->IndexOfName(stationText(s.name));
    if (stationText(s.name) != name) {
        if (forged)
            qWarning("Station from URI: the name %s mixes scripts or holds direction controls; stored as %s",
                qUtf8Printable(name), qUtf8Printable(stationText(s.name)));
        else
            qWarning("Station from URI: the name %s is taken by another station; stored as %s", qUtf8Printable(name),
                qUtf8Printable(stationText(s.name)));
        name = stationText(s.name);
    }
    m_lastFromUri = s;
    AddOrReplaceStation(kUriBook, &s, index);
    const QString server = stationText(s.server);
    const bool waits = server.compare(QLatin1String("waitforcall"), Qt::CaseInsensitive) == 0
        || server.compare(QLatin1String("autoanswer"), Qt::CaseInsensitive) == 0;
    // A link from a web page or a mail must never start a call by itself: even a URI that
    // asks to connect at once only gets the confirmation.
    emit AskToCall(name, waits ? tr("Connect") : QString());
    return parsed->connect;
}
