#include "monitor/clock.h"

#include <string>
#include <utility>
#ifdef __linux__
#include <sys/timex.h>
#include <unistd.h>
#endif

namespace veresk {

namespace {
PcClockSource& Source() {
    static PcClockSource source;
    return source;
}
}  // namespace

std::time_t PcNow() {
    const PcClockSource& s = Source();
    return s ? s() : std::time(nullptr);
}

void SetPcClockSource(PcClockSource source) { Source() = std::move(source); }

namespace {
PcClockSyncSource& SyncSource() {
    static PcClockSyncSource source;
    return source;
}
}  // namespace

namespace {
std::string& TimesyncFlag() {
    static std::string path = "/run/systemd/timesync/synchronized";
    return path;
}
}  // namespace

void SetTimesyncFlagPath(const std::string& path) {
    TimesyncFlag() = path.empty() ? std::string("/run/systemd/timesync/synchronized") : path;
}

bool SystemClockSynced() {
#ifdef __linux__
    timex tx{};
    tx.modes = 0;  // read only
    const int state = ::adjtimex(&tx);
    // A service whose system call filter keeps the clock calls away (systemd's
    // ProtectClock= refuses adjtimex even to read) asks systemd-timesyncd instead: it
    // makes this file once it has synchronised the clock.
    if (state == -1) return ::access(TimesyncFlag().c_str(), F_OK) == 0;
    return state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
#else
    return true;
#endif
}

bool PcClockSynced() {
    const PcClockSyncSource& s = SyncSource();
    return s ? s() : SystemClockSynced();
}

void SetPcClockSyncSource(PcClockSyncSource source) { SyncSource() = std::move(source); }

}  // namespace veresk
