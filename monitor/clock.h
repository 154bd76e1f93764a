#pragma once
// The PC clock as the program reads it.  Everything that asks "what time is it on the
// PC" (the clock check, the clock setting, the live log's day files) reads it here, so
// a test can put a fixed or stepping clock in its place (a day change, a PC clock in
// 1999 or 2100) without touching the machine's time.
#include <ctime>
#include <functional>
#include <string>

namespace veresk {

using PcClockSource = std::function<std::time_t()>;

// Seconds since the epoch, from the source in force (the system clock unless replaced).
std::time_t PcNow();
// Replaces the source; an empty function brings back the system clock.
void SetPcClockSource(PcClockSource source);

// Whether the system says its clock is synchronised (to a time server or a radio clock).
// A small board without a battery clock boots with the time it had at shutdown and is
// put right from the network minutes later, or never while offline: until then its time
// is not one to copy into the device.  Replaceable like the clock itself.
using PcClockSyncSource = std::function<bool()>;
bool PcClockSynced();
// Replaces the source; an empty function brings back the system's own answer.
void SetPcClockSyncSource(PcClockSyncSource source);
// The system's own answer.  Linux: the kernel's time status (adjtimex) without
// STA_UNSYNC and without a TIME_ERROR state, which is what `timedatectl` reports as
// "System clock synchronized".  Where the kernel refuses to tell (a service's system
// call filter), systemd-timesyncd's flag file /run/systemd/timesync/synchronized does:
// the clock counts as synchronised once it exists.  Elsewhere the clock counts as
// synchronised.
bool SystemClockSynced();
// The flag file's path (tests); empty brings back timesyncd's own.
void SetTimesyncFlagPath(const std::string& path);

}  // namespace veresk
