/*
 * Runs the device side of one polling tick and keeps the device clock in step. PollDevice opens
 * the port, asks for the status block and counts bad answers in Link.LinkErrorCount. A good block
 * clears that count, is decoded into Polling.LiveStatus, and its clock is compared with PcNow. A
 * tick that sends a clock setting leaves Polling.ClockSetPending set, and the next good tick
 * judges from its own reading whether that setting took.
 */
#include "monitor/polling.h"

#include <cstdlib>

#include "link/codecs.h"
#include "link/link.h"
#include "monitor/clock.h"

namespace veresk {

namespace {

std::tm LocalBreakdown(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

}  // namespace

// mktime normalises the fields and gives -1 for a time it cannot represent; year 26 becomes
// tm_year 126, that is 2026.
std::time_t DeviceClockToTime(const DeviceClockFields& c, std::time_t now) {
    std::tm tm = LocalBreakdown(now);  // keeps the PC's daylight-saving flag
    tm.tm_sec = c.second;
    tm.tm_min = c.minute;
    tm.tm_hour = c.hour;
    tm.tm_mday = c.day;
    tm.tm_mon = c.month - 1;
    tm.tm_year = c.year + 2000 - 1900;
    return std::mktime(&tm);
}

std::array<uint8_t, 7> ClockBytes(std::time_t localNow) {
    const std::tm tm = LocalBreakdown(localNow);
    return {EncodeBcd(tm.tm_sec), EncodeBcd(tm.tm_min), EncodeBcd(tm.tm_hour), EncodeBcd(tm.tm_wday),
            EncodeBcd(tm.tm_mday), EncodeBcd(tm.tm_mon + 1), EncodeBcd(tm.tm_year + 1900 - 2000)};
}

bool PcClockWritable(std::time_t now) {
    const int year = LocalBreakdown(now).tm_year + 1900;
    return year >= 2000 && year <= 2099;
}

// True once the setting has been sent; only the next good block in PollDevice shows whether it
// took.
bool SetDeviceClock() {
    if (OpenDevicePort() == nullptr) return false;
    const std::time_t now = PcNow();
    if (!PcClockWritable(now)) return false;  // the device's year byte cannot hold it
    const auto bytes = ClockBytes(now);
    std::copy(bytes.begin(), bytes.end(), Link.IoBuffer.begin());
    WriteTransaction(SetClockCommand, 7, 0);
    return true;
}

std::optional<long long> DeviceClockOffset(const DeviceClockFields& clock, std::time_t now) {
    // A damaged clock would be normalised into some real time by the conversion.
    if (!clock.valid) return std::nullopt;
    const std::time_t device = DeviceClockToTime(clock, now);
    if (device == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<long long>(device) - static_cast<long long>(now);
}

PollResult PollDevice(bool keepClock, bool setRefusedClock) {
    PollResult r;
    if (OpenDevicePort() == nullptr) {
        r.outcome = PollOutcome::OpenFailed;
        r.showNoLink = true;
        return r;
    }
    // Zeroes the first 1000 bytes of the I/O buffer, so no byte of an earlier exchange is left
    // there when the answer is decoded.
    std::fill_n(Link.IoBuffer.begin(), 1000, 0);
    ReadTransaction(StatusCommand, StatusLength, StatusAddress);
    // Both kinds of failure add to the one counter: three CRC failures followed by a wrong length
    // make 4, which is past kLengthFailureLimit, so no link is shown.
    switch (JudgeAnswer(StatusLength)) {
    case AnswerVerdict::WrongLength:
        ++Link.LinkErrorCount;
        r.outcome = PollOutcome::WrongLength;
        r.showNoLink = Link.LinkErrorCount > kLengthFailureLimit;
        return r;
    case AnswerVerdict::CrcFailure:
        ++Link.LinkErrorCount;
        r.outcome = PollOutcome::CrcFailure;
        r.showNoLink = Link.LinkErrorCount > kCrcFailureLimit;
        return r;
    case AnswerVerdict::Good:
        break;
    }
    Link.LinkErrorCount = 0;
    Polling.LiveStatus = DecodeStatusBlock(Link.IoBuffer.data());
    Polling.StatusFresh = true;

    // A PC time the device clock cannot hold (a year outside 2000-2099) is not written:
    // the values are shown as on a tick whose clock check passed.
    const std::time_t now = PcNow();
    // Leaves before the clock bookkeeping, so a pending setting and the count of settings not
    // taken stay as they were.
    if (!PcClockWritable(now)) {
        r.outcome = PollOutcome::Good;
        return r;
    }
    const std::optional<long long> off = DeviceClockOffset(Polling.LiveStatus.DeviceClock, now);
    // Device 14:03:33 against PC 14:03:27 gives +6, which counts as off; +5 does not.
    const bool clockOff = !off || std::llabs(*off) >= kClockTolerance;
    // After a setting, a reading that is still off adds one to the count and a reading in step
    // clears it. Without a pending setting, an off clock leaves the count alone.
    if (Polling.ClockSetPending) {
        Polling.ClockSetsNotTaken = clockOff ? Polling.ClockSetsNotTaken + 1 : 0;
        Polling.ClockSetPending = false;
    } else if (!clockOff) {
        Polling.ClockSetsNotTaken = 0;
    }
    r.clockRefused = Polling.ClockSetsNotTaken >= kClockRefusalLimit;
    if (keepClock && clockOff && (setRefusedClock || !r.clockRefused)) {
        // A false SetDeviceClock leaves nothing pending, so a setting that was never sent is not
        // counted as refused. The outcome is ClockSet either way.
        Polling.ClockSetPending = SetDeviceClock();
        r.outcome = PollOutcome::ClockSet;
        return r;
    }
    r.outcome = PollOutcome::Good;
    return r;
}

}  // namespace veresk

