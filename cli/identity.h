#pragma once
// Who the station is on a network: the machine's short host name, reduced to what a
// topic level, a Home Assistant id and a Prometheus label all take ([A-Za-z0-9_-]).
// Two machines with the default options therefore never publish to the same topics
// nor share a unique_id.  The host name comes through one replaceable seam, so tests
// can name the machine without renaming it.
#include <QString>
#include <functional>

namespace veresk::cli {

// "pi-4.lan" -> "pi-4"; every other character becomes '_'; nothing left -> "station".
QString ReduceHostName(const QString& raw);
// The reduced host name of this machine (or of the seam's answer).
QString StationHost();
// Replaces where the raw host name comes from; an empty function restores the system's
// (gethostname).
void SetHostNameSource(std::function<QString()> source);

}  // namespace veresk::cli
