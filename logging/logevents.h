#pragma once
// Call and SIP event lines, for the toolkit side of the program.

#include <QString>

// "<date-time>|Call| <label> : <text>" at level 1.
void log_call_event(const QString& label, const QString& text);
// "<date-time>|SIP| <text>" at level 1.
void log_sip_event(const QString& text);
