#pragma once
// Station URIs ("qira:" and "qirast:"): one station in a single text, handed to the program on
// its command line or by the desktop's URI-scheme hand-over. Plain functions so that the
// store, the command line and the fuzzer share them.

#include "engine/station.h"

#include <QString>

#include <optional>

struct StationUri {
    StationProfile station {};
    bool connect = false; // the URI asked to connect at once
};

// True when text begins with "qira:" or "qirast:" (any letter case): the only texts taken as
// station URIs.
bool isStationUriText(const QString& text);

// The station a URI describes; nothing when the text is no station URI or names no server.
std::optional<StationUri> parseStationUri(const QString& uri);

// The URI as it may appear in a log line or a message: user information and every "Password"
// and "Seed" value removed.
QString stationUriForLog(const QString& uri);

// What a confirmation shows of where a station calls: protocol, host and port, for example
// "SIP, host studio.example, port 5060".
QString stationDestinationText(const StationProfile& station);
