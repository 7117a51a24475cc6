#include "manager/core/instancekey.h"

#include <QHash>
#include <QRegularExpression>

InstanceKey instanceKeyOf(const QString& settingsPath)
{
    static const QRegularExpression notAlnum(QStringLiteral("[^a-zA-Z0-9]"));
    QString text = settingsPath;
    text.remove(notAlnum);
    return InstanceKey(qHash(text.toLower(), 0));
}
