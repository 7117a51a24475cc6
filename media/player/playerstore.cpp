#include "media/player/playerstore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QtDebug>

namespace
{

const QString kPrefix = QStringLiteral("u_");

QStringList childGroupsOf(QSettings* s, const QString& group)
{
    s->beginGroup(group);
    const QStringList groups = s->childGroups();
    s->endGroup();
    return groups;
}

QStringList childKeysOf(QSettings* s, const QString& group)
{
    s->beginGroup(group);
    const QStringList keys = s->childKeys();
    s->endGroup();
    return keys;
}

} // namespace

QString playerPathKey(const QString& path)
{
    return kPrefix + QString::fromLatin1(path.toUtf8().toHex());
}

QString legacyPathKey(const QString& path)
{
    static const QRegularExpression removed(QStringLiteral("[/\\.,{} :_]"));
    return QString(path).remove(removed);
}

QString pathOfPlayerKey(const QString& key)
{
    if (!key.startsWith(kPrefix) || (key.size() - kPrefix.size()) % 2 != 0 || key.size() == kPrefix.size())
        return QString();
    for (qsizetype i = kPrefix.size(); i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return QString();
    }
    return QString::fromUtf8(QByteArray::fromHex(key.mid(kPrefix.size()).toLatin1()));
}

bool pathIsUnder(const QString& file, const QString& folder)
{
    if (file.isEmpty() || folder.isEmpty())
        return false;
    QString f = QDir::cleanPath(folder);
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return QDir::cleanPath(file).startsWith(f);
}

PlayerStore::PlayerStore(QSettings* settings)
    : m_settings(settings)
{
}

QStringList PlayerStore::pathsIn(const QString& group) const
{
    QStringList out;
    if (!m_settings)
        return out;
    for (const QString& k : childKeysOf(m_settings, group)) {
        const QString path = m_settings->value(group + QLatin1Char('/') + k).toString();
        if (!path.isEmpty())
            out << path;
    }
    return out;
}

void PlayerStore::moveLegacyEntries(const QString& group)
{
    for (const QString& k : childKeysOf(m_settings, group)) {
        if (k.startsWith(kPrefix))
            continue;
        const QString path = m_settings->value(group + QLatin1Char('/') + k).toString();
        m_settings->remove(group + QLatin1Char('/') + k);
        if (!path.isEmpty())
            m_settings->setValue(group + QLatin1Char('/') + playerPathKey(path), path);
    }
}

void PlayerStore::migrateLegacyKeys()
{
    if (!m_settings)
        return;
    moveLegacyEntries(containersGroup());
    moveLegacyEntries(pinnedGroup());

    QSet<QString> legacy;
    for (const QString& g : childGroupsOf(m_settings, filesGroup()))
        if (!g.startsWith(kPrefix))
            legacy.insert(g);
    if (legacy.isEmpty())
        return;
    // The files an old key can stand for: those of the containers and the pinned ones.
    QStringList candidates = pinned();
    for (const QString& folder : containers())
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            candidates << f.absoluteFilePath();
    QSet<QString> taken;
    for (const QString& file : candidates) {
        const QString old = legacyPathKey(file);
        if (!legacy.contains(old) || taken.contains(old))
            continue;
        const QString to = filesGroup() + QLatin1Char('/') + playerPathKey(file) + QLatin1Char('/');
        if (!childKeysOf(m_settings, to.chopped(1)).isEmpty())
            continue;
        taken.insert(old);
        const QString from = filesGroup() + QLatin1Char('/') + old + QLatin1Char('/');
        for (const QString& k : childKeysOf(m_settings, from.chopped(1)))
            m_settings->setValue(to + k, m_settings->value(from + k));
    }
    for (const QString& g : legacy)
        m_settings->remove(filesGroup() + QLatin1Char('/') + g);
    qInfo() << "player settings: values of" << taken.size() << "files moved to unique keys,"
            << legacy.size() - taken.size() << "old entries of files no longer found dropped";
}

QStringList PlayerStore::containers() const
{
    return pathsIn(containersGroup());
}

void PlayerStore::addContainer(const QString& folder)
{
    if (m_settings)
        m_settings->setValue(containersGroup() + QLatin1Char('/') + playerPathKey(folder), folder);
}

bool PlayerStore::coveredByContainer(const QString& file) const
{
    for (const QString& c : containers())
        if (pathIsUnder(file, c))
            return true;
    return false;
}

void PlayerStore::forgetContainer(const QString& folder)
{
    if (!m_settings)
        return;
    m_settings->remove(containersGroup() + QLatin1Char('/') + playerPathKey(folder));
    for (const QString& g : childGroupsOf(m_settings, filesGroup())) {
        const QString file = pathOfPlayerKey(g);
        if (pathIsUnder(file, folder) && !coveredByContainer(file))
            m_settings->remove(filesGroup() + QLatin1Char('/') + g);
    }
}

QStringList PlayerStore::pinned() const
{
    return pathsIn(pinnedGroup());
}

bool PlayerStore::isPinned(const QString& file) const
{
    return m_settings && m_settings->value(pinnedGroup() + QLatin1Char('/') + playerPathKey(file)).toString() == file;
}

void PlayerStore::pin(const QString& file)
{
    if (m_settings)
        m_settings->setValue(pinnedGroup() + QLatin1Char('/') + playerPathKey(file), file);
}

void PlayerStore::unpin(const QString& file)
{
    if (m_settings)
        m_settings->remove(pinnedGroup() + QLatin1Char('/') + playerPathKey(file));
}

PlayerFileValues PlayerStore::fileValues(const QString& file) const
{
    PlayerFileValues v;
    if (!m_settings)
        return v;
    const QString group = filesGroup() + QLatin1Char('/') + playerPathKey(file);
    const QStringList keys = childKeysOf(m_settings, group);
    v.stored = !keys.isEmpty();
    if (!v.stored)
        return v;
    const QString g = group + QLatin1Char('/');
    v.name = m_settings->value(g + QStringLiteral("name")).toString();
    v.tag = m_settings->value(g + QStringLiteral("tag")).toString();
    v.key = m_settings->value(g + QStringLiteral("key")).toString();
    v.size = m_settings->value(g + QStringLiteral("size")).toString();
    if (keys.contains(QStringLiteral("modified")))
        v.modified = m_settings->value(g + QStringLiteral("modified")).toDateTime();
    return v;
}

void PlayerStore::setFileValues(const QString& file, const PlayerFileValues& v)
{
    if (!m_settings)
        return;
    const QString g = filesGroup() + QLatin1Char('/') + playerPathKey(file) + QLatin1Char('/');
    m_settings->setValue(g + QStringLiteral("name"), v.name);
    m_settings->setValue(g + QStringLiteral("tag"), v.tag);
    m_settings->setValue(g + QStringLiteral("key"), v.key);
    m_settings->setValue(g + QStringLiteral("size"), v.size);
    m_settings->setValue(g + QStringLiteral("modified"), v.modified);
}

void PlayerStore::cleanFileSettings()
{
    if (!m_settings)
        return;
    for (const QString& g : childGroupsOf(m_settings, filesGroup()))
        if (!coveredByContainer(pathOfPlayerKey(g)))
            m_settings->remove(filesGroup() + QLatin1Char('/') + g);
}
