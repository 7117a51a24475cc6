#pragma once
// The program identity text ("Brenva(_<version>_)..." ), built by the main window at start-up
// and handed to the engine as the SIP user-agent text. Defined with the main window.

#include <QByteArray>

const QByteArray& programIdentityText();
