// The desktop's colours and the program's font.

#include "app/services/xplatform.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>

namespace
{

constexpr int kPortalTimeoutMs = 500;

// The portal answers with the value inside one variant (ReadOne) or two (the older Read).
QVariant unwrap(QVariant v)
{
    while (v.userType() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

} // namespace

QVariant xplatform::portalAppearance(const QString& key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString error = QStringLiteral("no session bus");
    if (bus.isConnected()) {
        for (const char* method : { "ReadOne", "Read" }) {
            QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings"),
                QLatin1String(method));
            m << QStringLiteral("org.freedesktop.appearance") << key;
            // Bounded: a hung portal must not hold the window.
            const QDBusMessage r = bus.call(m, QDBus::Block, kPortalTimeoutMs);
            if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
                return unwrap(r.arguments().constFirst());
            error = r.errorName();
            // An older portal knows only Read; any other error is final.
            if (error != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
                break;
        }
    }
    // A portal that lacks one key still is a portal.
    if (error != QLatin1String("org.freedesktop.portal.Error.NotFound") && !m_portalMissingLogged) {
        m_portalMissingLogged = true;
        qInfo("no desktop portal (%s): colours follow the palette", error.toUtf8().constData());
    }
    return {};
}

bool xplatform::isDarkTheme()
{
    // 1 prefers dark, 2 prefers light, 0 has no preference.
    const QVariant v = portalAppearance(QStringLiteral("color-scheme"));
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (ok && (scheme == 1 || scheme == 2))
        return scheme == 1;
    const QPalette p = m_hasStartPalette ? m_startPalette : QGuiApplication::palette();
    return p.color(QPalette::Window).lightness() < 128;
}

QString xplatform::accentColor()
{
    const QVariant v = portalAppearance(QStringLiteral("accent-color"));
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument arg = qvariant_cast<QDBusArgument>(v);
        double rgb[3] = { -1, -1, -1 };
        if (arg.currentSignature() == QLatin1String("(ddd)")) {
            arg.beginStructure();
            arg >> rgb[0] >> rgb[1] >> rgb[2];
            arg.endStructure();
        }
        // Outside 0..1 means the desktop has no accent colour set.
        if (std::all_of(std::begin(rgb), std::end(rgb), [](double c) { return c >= 0.0 && c <= 1.0; }))
            return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2])).name();
    }
    const QPalette p = m_hasStartPalette ? m_startPalette : QGuiApplication::palette();
    return p.color(QPalette::Highlight).name();
}

QString xplatform::uiFontFamily()
{
    const QStringList families = QFontDatabase::families();
    for (const char* f : { "DejaVu Sans", "Liberation Sans" }) {
        if (families.contains(QLatin1String(f)))
            return QLatin1String(f);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString xplatform::fixedPitchFamily(const QString& wanted)
{
    QFont asked(wanted);
    asked.setStyleHint(QFont::TypeWriter);
    asked.setFixedPitch(true);
    const QFontInfo match(asked);
    if (match.fixedPitch())
        return match.family();
    // Without fonts-liberation the name falls back to the generic monospace, which need not be a
    // face Qt knows as fixed pitch (fontconfig does not mark Noto Sans Mono so), and Qt's
    // fallback does not weigh the pitch: a fixed-pitch family is named instead.
    const QStringList families = QFontDatabase::families(QFontDatabase::Latin);
    for (const char* f : { "Liberation Mono", "DejaVu Sans Mono", "Noto Mono" }) {
        if (families.contains(QLatin1String(f)) && QFontDatabase::isFixedPitch(QLatin1String(f)))
            return QLatin1String(f);
    }
    for (const QString& f : families) {
        if (QFontDatabase::isFixedPitch(f) && !QFontDatabase::isPrivateFamily(f))
            return f;
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}
