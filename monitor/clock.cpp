#include "monitor/clock.h"

#include <utility>
#ifdef __linux__
#include <sys/timex.h>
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

bool SystemClockSynced() {
#ifdef __linux__
    timex tx{};
    tx.modes = 0;  // read only
    const int state = ::adjtimex(&tx);
    return state != -1 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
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
