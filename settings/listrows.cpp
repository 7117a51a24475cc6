#include "settings/listrows.h"

namespace
{

const QLatin1String kMark("%%");

QString encodeField(const QString& field)
{
    if (!field.contains(QLatin1Char(',')))
        return field;
    QString out = kMark;
    for (QChar c : field) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char(','))
            out += QLatin1String("%2C");
        else
            out += c;
    }
    return out;
}

// Only the exact form encodeField makes is decoded, so a plain field that happens to start
// with "%%" stays as it is.
QString decodeField(const QString& field)
{
    if (!field.startsWith(kMark))
        return field;
    QString out;
    for (qsizetype i = kMark.size(); i < field.size(); ++i) {
        if (field[i] != QLatin1Char('%')) {
            out += field[i];
            continue;
        }
        const QStringView code = QStringView(field).mid(i, 3);
        if (code == QLatin1String("%25"))
            out += QLatin1Char('%');
        else if (code == QLatin1String("%2C"))
            out += QLatin1Char(',');
        else
            return field;
        i += 2;
    }
    return encodeField(out) == field ? out : field;
}

QString fieldAt(const QStringList& fields, int i)
{
    return i < fields.size() ? fields[i] : QString();
}

} // namespace

QStringList splitListRow(const QString& row)
{
    QStringList fields = row.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (QString& f : fields)
        f = decodeField(f);
    return fields;
}

QString joinListRow(const QStringList& fields)
{
    QStringList encoded;
    encoded.reserve(fields.size());
    for (const QString& f : fields)
        encoded << encodeField(f);
    return encoded.join(QLatin1Char(','));
}

UploadServerEntry UploadServerEntry::fromRow(const QString& row)
{
    const QStringList f = splitListRow(row);
    return { fieldAt(f, 0), fieldAt(f, 1), fieldAt(f, 2), fieldAt(f, 3), fieldAt(f, 4) };
}

QString UploadServerEntry::row() const
{
    return joinListRow({ name, address, directory, user, password });
}

ExtraIdentityRow ExtraIdentityRow::fromRow(const QString& row)
{
    const QStringList f = splitListRow(row);
    return { fieldAt(f, 0), fieldAt(f, 1), fieldAt(f, 2), fieldAt(f, 3), fieldAt(f, 4) };
}

QString ExtraIdentityRow::row() const
{
    return joinListRow({ name, server, displayName, user, password });
}

bool ExtraIdentityRow::isActive(const QString& row)
{
    const QStringList f = splitListRow(row);
    return f.size() >= 2 && !f[1].isEmpty();
}
