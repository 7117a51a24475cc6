#pragma once
// The program identity text ("Brenva(_<version>_)Linux"), handed to the engine as the SIP
// user-agent text.

#include <QByteArray>

const QByteArray& programIdentityText();
