#include "settings/provisioning.h"

#include "logging/log.h"
#include "settings/optioncatalogue.h"
#include "settings/optionstore.h"
#include "settings/settingsfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{

QString keyName(std::string_view key)
{
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}

QString tr(const char* text)
{
    return QCoreApplication::translate("Options", text);
}

bool isSingleLine(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// A JSON number with an integral value that fits an int.
std::optional<int> integral(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return std::nullopt;
    return int(d);
}

// A secret is never shown: only that one was there and that a new one replaced it.
QString shown(const OptionKey& key, const QVariant& v, bool after)
{
    const QString text = v.toString();
    if (key.type == OptionType::Secret && !text.isEmpty())
        return after ? QStringLiteral("(new)") : QStringLiteral("********");
    return text;
}

QString normalisedSource(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()
        || !url.userInfo().isEmpty())
        return {};
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).toString();
}

} // namespace

// One application of an object: reads its members, takes valid ones into the held values,
// writes keys and collects what changed.
class ProvisioningApplier::Run
{
public:
    Run(ProvisioningApplier& owner, const QJsonObject& object, ProvisioningResult& result)
        : m_owner(owner)
        , m_object(object)
        , m_result(result)
    {
    }

    bool present(const char* member) const { return m_object.contains(QLatin1String(member)); }
    QJsonValue member(const char* name) const { return m_object.value(QLatin1String(name)); }

    void refuse(const QString& member, const char* reason)
    {
        m_result.rejected << ProvisioningRejection { member, QString::fromLatin1(reason) };
        log_printf(2, "Warning| Provisioning: %s refused: %s", qPrintable(member.left(64)), reason);
    }

    std::optional<QString> textOf(const QJsonValue& v, const QString& member)
    {
        if (!v.isString()) {
            refuse(member, "not a text");
            return std::nullopt;
        }
        const QString text = v.toString();
        if (text.size() > maxTextLength) {
            refuse(member, "text too long");
            return std::nullopt;
        }
        if (!isSingleLine(text)) {
            refuse(member, "control characters in text");
            return std::nullopt;
        }
        return text;
    }
    std::optional<QString> text(const char* name)
    {
        if (!present(name))
            return std::nullopt;
        return textOf(member(name), QLatin1String(name));
    }
    std::optional<int> integer(const char* name)
    {
        if (!present(name))
            return std::nullopt;
        const auto n = integral(member(name));
        if (!n)
            refuse(QLatin1String(name), "not an integral number");
        return n;
    }
    // A boolean, or an integer with non-zero meaning true.
    std::optional<bool> flag(const char* name)
    {
        if (!present(name))
            return std::nullopt;
        const QJsonValue v = member(name);
        if (v.isBool())
            return v.toBool();
        if (const auto n = integral(v))
            return *n != 0;
        refuse(QLatin1String(name), "not a boolean or integral number");
        return std::nullopt;
    }
    std::optional<bool> boolean(const char* name)
    {
        if (!present(name))
            return std::nullopt;
        const QJsonValue v = member(name);
        if (!v.isBool()) {
            refuse(QLatin1String(name), "not a boolean");
            return std::nullopt;
        }
        return v.toBool();
    }
    // Hex cipher text under the provisioning key; an empty text clears the password.
    std::optional<QString> password(const char* name)
    {
        const auto hex = text(name);
        if (!hex || hex->isEmpty())
            return hex;
        const QByteArray plain = m_owner.m_cipher->decrypt(hex->toLatin1());
        if (plain.isEmpty()) {
            refuse(QLatin1String(name), "does not decipher under the provisioning key");
            return std::nullopt;
        }
        return QString::fromUtf8(plain);
    }

    void take(std::string_view key, const QVariant& value)
    {
        remember(key);
        m_owner.m_store.setValue(key, value);
    }
    template <typename V> void takeIf(std::string_view key, const std::optional<V>& value)
    {
        if (value)
            take(key, QVariant::fromValue(*value));
    }
    void write(std::initializer_list<std::string_view> keys)
    {
        for (std::string_view k : keys) {
            remember(k);
            m_owner.m_store.writeValue(k);
        }
    }

    // Lists every remembered key whose held value differs from the one before.
    void collectChanges()
    {
        for (const auto& [key, before] : m_before) {
            const OptionKey* k = findOption(key);
            const QVariant after = m_owner.m_store.value(key);
            if (after != before)
                m_result.changes << ProvisioningChange { keyName(key), shown(*k, before, false),
                    shown(*k, after, true) };
        }
    }

private:
    void remember(std::string_view key)
    {
        const bool known
            = std::any_of(m_before.begin(), m_before.end(), [&](const auto& entry) { return entry.first == key; });
        if (!known)
            m_before.emplace_back(key, m_owner.m_store.value(key));
    }

    ProvisioningApplier& m_owner;
    const QJsonObject& m_object;
    ProvisioningResult& m_result;
    std::vector<std::pair<std::string_view, QVariant>> m_before;
};

bool ProvisioningApplier::parse(const QByteArray& document, QJsonObject* object, QString* error)
{
    *object = QJsonObject();
    if (document.size() > maxDocumentSize) {
        *error = QStringLiteral("document larger than %1 bytes").arg(maxDocumentSize);
        return false;
    }
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(document, &e);
    if (e.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: %1 at %2").arg(e.errorString()).arg(e.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return false;
    }
    *object = doc.object();
    return true;
}

ProvisioningApplier::ProvisioningApplier(OptionStore& store, QString home)
    : m_store(store)
    , m_home(std::move(home))
{
    const QSettings& settings = m_store.settings();
    const QString key = readOption("Security/ProvisioningCipherKey", settings).toString();
    QByteArray iv = readOption("Security/ProvisioningCipherIV", settings).toString().toLatin1();
    if (iv.isEmpty())
        iv = StringCipher::defaultIv();
    m_cipher = std::make_unique<StringCipher>(key, 0, iv);
}

ProvisioningApplier::~ProvisioningApplier() = default;

bool ProvisioningApplier::sourceAllowed(const QString& source) const
{
    const QString wanted = normalisedSource(source);
    if (wanted.isEmpty())
        return false;
    const QStringList configured = readOption("Options/ProvisioningSources", m_store.settings())
                                       .toString()
                                       .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return std::any_of(
        configured.begin(), configured.end(), [&](const QString& c) { return normalisedSource(c) == wanted; });
}

QString ProvisioningApplier::recordingFolder(const QString& path, const QString& home)
{
    if (path.isEmpty() || path.size() > maxTextLength || !isSingleLine(path))
        return {};
    if (path.startsWith(QLatin1String("~/"))) {
        const QString rest = path.mid(2);
        if (rest.split(QLatin1Char('/')).contains(QLatin1String("..")))
            return {};
        const QString base = QDir::cleanPath(home);
        if (!QDir::isAbsolutePath(base))
            return {};
        const QString folder = QDir::cleanPath(base + QLatin1Char('/') + rest);
        const QString inside = base == QLatin1String("/") ? base : base + QLatin1Char('/');
        return folder.startsWith(inside) && folder != base ? folder : QString();
    }
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    return {};
}

bool ProvisioningApplier::admit(const QString& source, ProvisioningResult& result) const
{
    if (!sourceAllowed(source)) {
        result.outcome = ProvisioningResult::Outcome::UnknownSource;
        log_printf(
            2, "Warning| Provisioning: object from %s refused: not a configured source", qPrintable(source.left(200)));
        return false;
    }
    if (!readOption("Options/ConfigOn", m_store.settings()).toBool()) {
        result.outcome = ProvisioningResult::Outcome::ConfigOff;
        log_printf(2, "Warning| Provisioning: object refused: remote configuration is off");
        return false;
    }
    return true;
}

ProvisioningResult ProvisioningApplier::applyJson(const QJsonObject& object, const QString& source)
{
    ProvisioningResult result;
    if (!admit(source, result))
        return result;
    if (object.isEmpty()) {
        result.outcome = ProvisioningResult::Outcome::Empty;
        result.message = tr("Error: Please contact your support. Your config could not be loaded.");
        return result;
    }
    Run run(*this, object, result);
    if (run.present("msg")) {
        result.outcome = ProvisioningResult::Outcome::Message;
        const QJsonValue msg = run.member("msg");
        result.message = msg.isString() ? msg.toString().left(maxTextLength) : QString();
        return result;
    }

    // The object may switch provisioning off, never on: only the user turns it on.
    if (const auto on = run.integer("remote_on"); on && *on == 0) {
        run.take("Options/ConfigOn", false);
        run.write({ "Options/ConfigOn" });
        run.collectChanges();
        syncSettingsFile(m_store.settings());
        result.outcome = ProvisioningResult::Outcome::SwitchedOff;
        return result;
    }
    run.take("Options/ConfigOn", true);
    run.write({ "Options/ConfigOn" });

    run.takeIf("Options/DefaultSipServer", run.text("sip_srv"));
    run.takeIf("Options/eDefaultUser", run.text("sip_uri"));
    run.takeIf("Options/eDefaultPassword", run.password("sip_pw"));
    run.takeIf("Options/SipDisplayname", run.text("sip_name"));
    if (run.present("sip_rtp_port")) {
        const QJsonValue v = run.member("sip_rtp_port");
        std::optional<int> port;
        if (v.isString()) {
            bool ok = false;
            const int n = v.toString().trimmed().toInt(&ok);
            if (ok)
                port = n;
        } else {
            port = integral(v);
        }
        if (port && *port >= 1 && *port <= 65535)
            run.take("Options/RTPPort", QString::number(*port));
        else
            run.refuse(QStringLiteral("sip_rtp_port"), "not a port number (1..65535)");
    }
    run.takeIf("Options/AutoAnswer", run.flag("sip_autoanswer"));
    run.takeIf("Options/SipRingtone", run.flag("sip_ringtone"));
    run.write({ "Options/eDefaultUser", "Options/eDefaultPassword", "Options/DefaultSipServer",
        "Options/SipDisplayname", "Options/RTPPort", "Options/AutoAnswer", "Options/SipRingtone" });

    run.takeIf("Options/pbURL", run.text("pb_url"));
    run.takeIf("Options/epbUser", run.text("pb_user"));
    run.takeIf("Options/epbPassword", run.password("pb_pw"));
    run.write({ "Options/pbURL", "Options/epbUser", "Options/epbPassword" });

    run.takeIf("Options/pbFixedURL", run.text("pb_fixed_url"));
    run.takeIf("Options/pbFixedUser", run.text("pb_fixed_user"));
    run.takeIf("Options/pbFixedPassword", run.password("pb_fixed_pw"));
    run.takeIf("Options/pbFixedAutoLoad", run.boolean("pb_fixed_autoload"));
    run.write({ "Options/pbFixedURL", "Options/pbFixedUser", "Options/pbFixedPassword", "Options/pbFixedAutoLoad" });

    if (const auto p = run.text("opt_rec_location"); p && !p->isEmpty()) {
        const QString folder = recordingFolder(*p, m_home);
        if (folder.isEmpty())
            run.refuse(QStringLiteral("opt_rec_location"), "not an absolute path or a \"~/\" path inside home");
        else
            run.take("Options/DefaultRecordingFolder", folder);
        run.write({ "Options/DefaultRecordingFolder" });
    }

    if (const auto n = run.integer("opt_disp_jitter")) {
        run.take("Options/ShowConnectionQuality", *n != 0);
    }
    run.write({ "Options/ShowConnectionQuality" });
    if (const auto n = run.integer("opt_rec_returnstream")) {
        const auto allowed = findOption("Options/ReturnStreamRecording")->oneOf;
        if (std::find(allowed.begin(), allowed.end(), *n) != allowed.end())
            run.take("Options/ReturnStreamRecording", *n);
        else
            run.refuse(QStringLiteral("opt_rec_returnstream"), "not a recording mode");
    }
    run.write({ "Options/ReturnStreamRecording" });
    if (const auto n = run.integer("opt_rec_nrbits")) {
        if (*n == 16 || *n == 24)
            run.take("Options/RecordNrBits", *n);
        else
            run.refuse(QStringLiteral("opt_rec_nrbits"), "not 16 or 24");
    }
    run.write({ "Options/RecordNrBits" });
    if (const auto n = run.integer("opt_discon_warning"))
        run.take("Options/ButtonGuard", *n != 0);
    run.write({ "Options/ButtonGuard" });
    if (const auto n = run.integer("opt_autoload_rec"))
        run.take("Options/AutoLoadRecording", *n != 0);
    run.write({ "Options/AutoLoadRecording" });
    if (m_store.flag("Options/AutoLoadRecording"))
        run.take("Options/AutoPlayFile", false); // held only; OK writes it

    if (const auto url = run.text("ftp_server")) {
        run.take("Upload/FTP/URL", *url);
        run.take("Upload/FTP/On", !url->isEmpty());
    }
    run.takeIf("Upload/FTP/User", run.text("ftp_user"));
    run.takeIf("Upload/FTP/Directory", run.text("ftp_dir"));
    run.takeIf("Upload/FTP/Password", run.password("ftp_pw"));
    run.takeIf("Upload/FTP/Reporter", run.text("ftp_reporter"));
    run.takeIf("Upload/FTP/Country", run.text("ftp_countrycode"));
    run.takeIf("Upload/FTP/Organisation", run.text("ftp_organisation"));
    run.write({ "Upload/FTP/On", "Upload/FTP/URL", "Upload/FTP/Directory", "Upload/FTP/Password", "Upload/FTP/User",
        "Upload/FTP/Organisation", "Upload/FTP/Country", "Upload/FTP/Reporter" });

    run.collectChanges();
    result.stamp = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    m_store.setValue("Options/ConfigLoaded", result.stamp);
    m_store.writeValue("Options/ConfigLoaded");
    syncSettingsFile(m_store.settings());
    result.outcome = ProvisioningResult::Outcome::Applied;
    return result;
}

ProvisioningResult ProvisioningApplier::applyGlobalData(const QJsonObject& object, const QString& source)
{
    ProvisioningResult result;
    if (!admit(source, result))
        return result;
    if (object.isEmpty()) {
        result.outcome = ProvisioningResult::Outcome::Empty;
        return result;
    }
    Run run(*this, object, result);

    if (run.present("SIP")) {
        const QJsonValue sip = run.member("SIP");
        if (!sip.isObject()) {
            run.refuse(QStringLiteral("SIP"), "not an object");
        } else {
            const QJsonObject o = sip.toObject();
            if (o.contains(QLatin1String("Server")))
                run.takeIf("Options/DefaultSipServer", run.textOf(o.value(QLatin1String("Server")), "SIP.Server"));
            if (o.contains(QLatin1String("User")))
                run.takeIf("Options/eDefaultUser", run.textOf(o.value(QLatin1String("User")), "SIP.User"));
        }
    }
    run.write({ "Options/eDefaultUser", "Options/DefaultSipServer" });

    if (run.present("FTP")) {
        const QJsonValue ftp = run.member("FTP");
        if (!ftp.isArray()) {
            run.refuse(QStringLiteral("FTP"), "not an array");
        } else {
            const QJsonArray servers = ftp.toArray();
            for (qsizetype i = 0; i < servers.size(); ++i) {
                const QString at = QStringLiteral("FTP[%1]").arg(i);
                if (!servers.at(i).isObject()) {
                    run.refuse(at, "not an object");
                    continue;
                }
                const QJsonObject o = servers.at(i).toObject();
                const auto field = [&](const char* name, std::string_view key) {
                    if (o.contains(QLatin1String(name)))
                        run.takeIf(key, run.textOf(o.value(QLatin1String(name)), at + '.' + QLatin1String(name)));
                };
                field("Server", "Upload/FTP/URL");
                field("Username", "Upload/FTP/User");
                field("Path", "Upload/FTP/Directory");
            }
            run.write({ "Upload/FTP/User", "Upload/FTP/Directory", "Upload/FTP/URL" });
        }
    }

    std::optional<int> length = 20;
    if (run.present("recordLength")) {
        length = run.integer("recordLength");
        if (length && *length < 0) {
            run.refuse(QStringLiteral("recordLength"), "negative");
            length.reset();
        }
    }
    if (length) {
        run.take("Options/recordLength", *length);
        run.write({ "Options/recordLength" });
    }

    run.collectChanges();
    syncSettingsFile(m_store.settings());
    result.outcome = ProvisioningResult::Outcome::Applied;
    return result;
}
