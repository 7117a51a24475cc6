#include "app/services/programidentity.h"

const QByteArray& programIdentityText()
{
    // The family word first, then the version, then the platform.
    static const QByteArray text
        = QByteArrayLiteral("Brenva(_") + QByteArray(BRENVA_VERSION) + QByteArrayLiteral("_)Linux");
    return text;
}
