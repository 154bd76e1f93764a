/*
 * Simulates the dosimeter behind a pseudo-terminal. Device holds the status RAM, parameter block
 * and archive, advances them second by second, answers reads and applies writes. Simulator::Impl
 * runs one serving thread: Serve polls the pty master, TakeApart cuts the received bytes into
 * framed requests, HandleRead and HandleWrite work on the device under mu, and Send writes answers
 * under writeMu. mu also guards the fault settings, the request log and the raw bytes, so the
 * public setters and queries can be called from another thread while the device is served. Start
 * must come before LinkAs and before any traffic; Stop, also run by the destructor, joins the
 * thread and closes the pty.
 */
#include "sim/simulator.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "link/codecs.h"
#include "link/crc.h"
#include "monitor/status.h"
#include "settings/parameters.h"
#include "sim/pty.h"

namespace veresk::sim {

namespace {

// The device's memories as the read commands see them.
constexpr uint8_t kRamReadCommand = 0x10;
constexpr uint8_t kArchiveReadCommand = 0x25;
// A RAM read sees 512 bytes that are zero except for the status block, which is copied in at
// StatusAddress.
constexpr int kRamSize = 512;  // status block at StatusAddress inside it

// These and ParameterWriteCommand are the only commands IsWriteCommand treats as writes.
constexpr uint8_t kResetDoseCommand = 0x40;
constexpr uint8_t kFactoryCommand = 0x50;
constexpr uint8_t kEraseArchiveCommand = 0x55;
constexpr uint8_t kSetClockCommand = 0xBB;

// Detector model: pulses per second for 1 uSv/h, and the longest averaging time.
constexpr double kPulsesPerSecondPerUsvh = 50.0;
// measurementTime stops counting up at this value, so the running average never gives a new second
// less than 1/60 of the weight.
constexpr int kAveragingSeconds = 60;

// Battery limits in millivolts; AdvanceSeconds clamps the voltage between them.
constexpr double kBatteryFullMv = 4200;
constexpr double kBatteryEmptyMv = 3300;
constexpr double kRestTemperature = 21.5;

// Only these commands are framed with a payload. Any other command, known or not, is handled as a
// read, and an unknown one gets no answer because Read returns nothing for it.
bool IsWriteCommand(uint8_t command) {
    return command == ParameterWriteCommand || command == kSetClockCommand || command == kResetDoseCommand ||
           command == kFactoryCommand || command == kEraseArchiveCommand;
}

// The device's float keeps its sign bit (temperatures can be below zero).  Values that
// the format cannot carry are stored as 0.
void PutFloat(uint8_t* p, double value) {
    // A value that cannot be encoded leaves all four bytes zero rather than partly written.
    if (!EncodeDeviceFloat(value, p)) {
        p[0] = p[1] = p[2] = p[3] = 0;
        return;
    }
    // For a negative value the top bit of the first byte is set on top of what EncodeDeviceFloat
    // wrote.
    if (value < 0) p[0] |= 0x80;
}

// Seconds since 1970 of the local wall clock (no zone) for an epoch time.
long long WallSeconds(std::time_t epoch) {
    // The epoch is broken down in local time and the fields are reinterpreted as UTC by timegm.
    // The result counts local wall-clock seconds: in a UTC+3 zone, epoch 0 gives 10800.
    std::tm local{};
    localtime_r(&epoch, &local);
    return static_cast<long long>(timegm(&local));
}

// The inverse of WallSeconds: gmtime_r gives back the local fields without applying any zone
// again.
std::tm WallBreakdown(long long wallSeconds) {
    const std::time_t t = static_cast<std::time_t>(wallSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// Builds the parameter block as a factory reset leaves it, with the given dose time and dose
// carried in. Both threshold settings are 1, so the thresholds in force are the first of each
// three: 0.3 for rate and 100 for dose.
std::vector<uint8_t> FactoryParameters(const Options& o, uint32_t doseTime, double dose) {
    using namespace param_offset;
    std::vector<uint8_t> p(ParameterLength, 0);
    PutBE16(&p[Word0], 0x0011);
    PutBE32(&p[AccumulatedDoseTime], doseTime);
    p[FirmwareVersion] = static_cast<uint8_t>(o.firmwareVersion);
    p[BacklightTime] = 10;
    p[DisplayMode] = 0;
    p[SoundOn] = 1;
    p[DeviceLanguage] = 0;
    p[DisplayView] = 1;
    p[RateThresholdSetting] = 1;
    p[Backlight] = 1;
    const double rate[3] = {0.3, 1.2, 10};
    const double dosev[3] = {100, 1000, 10000};
    for (int i = 0; i < 3; ++i) {
        PutFloat(&p[RateThresholds + 4 * i], rate[i]);
        PutFloat(&p[DoseThresholds + 4 * i], dosev[i]);
    }
    PutFloat(&p[Float30], 1.0);
    PutFloat(&p[StoredDose], dose);
    p[DoseThresholdSetting] = 1;
    p[EditionFlags] = o.kedrEdition ? EditionBit : 0;
    return p;
}

// The threshold in force: setting 1..3 picks one of three floats (other settings count as 1).
double ThresholdInForce(const std::vector<uint8_t>& params, int settingOffset, int firstOffset) {
    // A setting of 2 reads the float at firstOffset + 4; 0, 4 or any other value out of range
    // falls back to the first float.
    int setting = params[settingOffset];
    if (setting < 1 || setting > 3) setting = 1;
    return DecodeDeviceFloat(&params[firstOffset + 4 * (setting - 1)]);
}

// Produces upper-case hex separated by single spaces, e.g. {0x0A, 0xFF} gives "0A FF"; the 4-byte
// buffer holds a space, two digits and the terminator.
std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Device

Device::Device(const Options& options) : options_(options), rng_(options.seed) {
    // The reading starts at the mean, so a status read before any second has passed already shows
    // the configured rate.
    state_.meanDoseRate = options.meanDoseRate;
    state_.doseRate = options.meanDoseRate;
    state_.clockOffset = options.clockOffset;
    state_.ignoreClock = options.ignoreClock;
    state_.parameters = FactoryParameters(options_, 0, 0);
    state_.archive.assign(kArchiveSize, 0);

    if (!options_.archiveFile.isEmpty()) {
        QFile f(options_.archiveFile);
        if (f.open(QIODevice::ReadOnly)) {
            // At most kArchiveSize bytes are read; a shorter file leaves the rest of the archive
            // zero.
            const QByteArray bytes = f.read(kArchiveSize);
            std::copy(bytes.begin(), bytes.end(), state_.archive.begin());
        }
        // Written up to the last record that holds anything.
        const int recordsEnd = (kArchiveSize / kRecordSize) * kRecordSize;
        // Scans back from the end of the last whole record, so any bytes beyond it are ignored. If
        // the last non-zero byte lies in the third record, the fill becomes three records. A file
        // of all zeros leaves the fill as DeviceState sets it.
        for (int i = recordsEnd - 1; i >= 0; --i) {
            if (state_.archive[i] != 0) {
                state_.archiveFill = (i / kRecordSize + 1) * kRecordSize;
                break;
            }
        }
    } else if (options_.genSessions > 0 && options_.genRecords > 0) {
        // A non-positive interval still spaces generated records 10 seconds apart.
        const int interval = options_.recordInterval > 0 ? options_.recordInterval : 10;
        // Midnight of the device's current day, in wall-clock seconds.
        const long long today = DeviceNow() / 86400 * 86400;
        // With --backwards the middle session is chosen: for 5 sessions, session 2. A value of -1
        // never matches a session index.
        const int backwardsSession = options_.genBackwards ? options_.genSessions / 2 : -1;
        // With 20 records, records 10 to 19 are moved: record 10 then lies half an hour before the
        // session start.
        const int half = options_.genRecords / 2;
        std::normal_distribution<double> spread(1.0, 0.2);
        for (int s = 0; s < options_.genSessions; ++s) {
            // Sessions fall on consecutive past days at 09:00, the last one yesterday; with 3
            // sessions, session 0 starts three days before today.
            const long long start = today - static_cast<long long>(options_.genSessions - s) * 86400 + 9 * 3600;
            // Each generated session begins with an all-zero record.
            AppendSessionMark();
            for (int r = 0; r < options_.genRecords; ++r) {
                long long t = start + static_cast<long long>(r) * interval;
                // Part-way through, the clock was put back half an hour: the record is
                // earlier than its predecessor.
                if (s == backwardsSession && half > 0 && r >= half)
                    t = start - 1800 + static_cast<long long>(r - half) * interval;
                // The rate factor is drawn from a normal distribution with mean 1 and spread 0.2,
                // floored at 0.2, so no generated record falls below a fifth of the mean.
                const double rate =
                    options_.noise ? options_.meanDoseRate * std::max(0.2, spread(rng_)) : options_.meanDoseRate;
                AppendRecord(rate, t);
            }
        }
    }
    // The mark goes after any preloaded or generated data, so the records written live start a
    // session of their own.
    if (options_.powerOnMark) AppendSessionMark();
    // The first live record is written recordInterval seconds after construction.
    secondsToRecord_ = options_.recordInterval;
}

long long Device::DeviceNow() const {
    // The device clock is the PC clock plus clockOffset, expressed as local wall-clock seconds.
    return WallSeconds(std::time(nullptr) + static_cast<std::time_t>(state_.clockOffset));
}

void Device::AppendRecord(double doseRate, long long unixLocalSeconds) {
    // Restores the full archive size if the state was given an archive of another size.
    if (static_cast<int>(state_.archive.size()) != kArchiveSize) state_.archive.resize(kArchiveSize, 0);
    // With no room for a whole record, the record is dropped without notice.
    if (state_.archiveFill < 0 || kArchiveSize - state_.archiveFill < kRecordSize) return;
    uint8_t* r = &state_.archive[state_.archiveFill];
    const std::tm tm = WallBreakdown(unixLocalSeconds);
    // Record layout: a 4-byte float dose rate, then BCD second, minute, hour, day, month and
    // two-digit year.
    PutFloat(r, doseRate);
    r[4] = EncodeBcd(tm.tm_sec);
    r[5] = EncodeBcd(tm.tm_min);
    r[6] = EncodeBcd(tm.tm_hour);
    r[7] = EncodeBcd(tm.tm_mday);
    r[8] = EncodeBcd(tm.tm_mon + 1);
    // The year is counted from 2000, so 2024 is stored as 0x24.
    r[9] = EncodeBcd(tm.tm_year + 1900 - 2000);
    state_.archiveFill += kRecordSize;
}

void Device::AppendSessionMark() {
    if (static_cast<int>(state_.archive.size()) != kArchiveSize) state_.archive.resize(kArchiveSize, 0);
    if (state_.archiveFill < 0 || kArchiveSize - state_.archiveFill < kRecordSize) return;
    // A session mark is a whole record of zeros.
    std::fill_n(state_.archive.begin() + state_.archiveFill, kRecordSize, 0);
    state_.archiveFill += kRecordSize;
}

void Device::AdvanceSeconds(int n) {
    DeviceState& s = state_;
    for (int k = 0; k < n; ++k) {
        // Detector pulses of this second.
        const double lambda = std::max(0.0, s.meanDoseRate) * kPulsesPerSecondPerUsvh;
        uint32_t pulses = 0;
        if (options_.noise) {
            // With noise, the pulses are Poisson distributed around lambda.
            if (lambda > 0) pulses = static_cast<uint32_t>(std::poisson_distribution<long long>(lambda)(rng_));
        } else {
            const double t = s.runningTime;
            // Without noise, the floor difference spreads a fractional rate exactly: lambda 6.5
            // gives 6, 7, 6, 7…, so after t seconds the total is floor(t × lambda).
            pulses = static_cast<uint32_t>(std::floor((t + 1) * lambda) - std::floor(t * lambda));
        }
        s.pulseCount += pulses;
        ++s.runningTime;
        ++s.measurementCount;

        // The reading: the running average of the measurement, over at most a minute.  A
        // second far outside the counting noise starts the measurement afresh.
        if (options_.noise) {
            const double expected = s.doseRate * kPulsesPerSecondPerUsvh;
            // A second is treated as a jump when it is more than four standard deviations plus one
            // away from the current reading. With 6 expected pulses the limit is about 10.8, so 20
            // pulses restart the measurement. The first two seconds are never tested.
            if (s.measurementTime > 1 && std::fabs(pulses - expected) > 4 * std::sqrt(std::max(expected, 1.0)) + 1)
                s.measurementTime = 0;
            if (s.measurementTime < kAveragingSeconds) ++s.measurementTime;
            const double instant = pulses / kPulsesPerSecondPerUsvh;
            // Incremental mean: with measurementTime n, the new second gets weight 1/n. Right
            // after a restart n is 1, so the reading jumps straight to this second's value.
            s.doseRate += (instant - s.doseRate) / s.measurementTime;
        } else {
            if (s.measurementTime < kAveragingSeconds) ++s.measurementTime;
            s.doseRate = s.meanDoseRate;
        }
        const double counted = s.doseRate * kPulsesPerSecondPerUsvh * s.measurementTime;
        // Relative error in percent of the pulses counted, capped at 100. At 0.12 uSv/h over 60 s
        // there are 360 pulses, which gives about 5.3 %.
        s.statError = counted > 1 ? std::min(100.0, 100.0 / std::sqrt(counted)) : 100.0;

        // Each second adds the reading divided by 3600, the dose of one second at that hourly
        // rate.
        s.dose += s.doseRate / 3600.0;
        ++s.doseTime;

        if (options_.noise) {
            // The temperature drifts 0.2 % of the way back to 21.5 each second, plus small noise;
            // without noise it stays where it is.
            s.temperature += (kRestTemperature - s.temperature) * 0.002 +
                             std::normal_distribution<double>(0, 0.02)(rng_);
        }
        // Charging raises the battery 0.2 mV a second up to 4200 mV; otherwise it falls 0.005 mV a
        // second down to 3300 mV.
        if (s.charging) s.batteryMv = std::min(kBatteryFullMv, s.batteryMv + 0.2);
        else s.batteryMv = std::max(kBatteryEmptyMv, s.batteryMv - 0.005);

        // Archives the current reading every recordInterval seconds, stamped with the device
        // clock; an interval of 0 or less writes no live records.
        if (options_.recordInterval > 0 && --secondsToRecord_ <= 0) {
            AppendRecord(s.doseRate, DeviceNow());
            secondsToRecord_ = options_.recordInterval;
        }
    }
}

std::vector<uint8_t> Device::StatusBlock() const {
    using namespace status_offset;
    const DeviceState& s = state_;
    // Padded to full length, so the threshold and setting reads below cannot run past a short
    // block.
    std::vector<uint8_t> params = s.parameters;
    params.resize(ParameterLength, 0);
    std::vector<uint8_t> b(StatusLength, 0);
    PutBE16(&b[MeasurementCount], s.measurementCount);
    PutFloat(&b[StatError], s.statError);
    if (s.doseRate > ThresholdInForce(params, param_offset::RateThresholdSetting, param_offset::RateThresholds))
        b[RateFlags] |= RateAboveThresholdBit;
    // The same room test AppendRecord uses, so the bit is set exactly when the next record would
    // be dropped.
    if (kArchiveSize - s.archiveFill < kRecordSize) b[StatusFlags] |= ArchiveFullBit;
    if (s.dose > ThresholdInForce(params, param_offset::DoseThresholdSetting, param_offset::DoseThresholds))
        b[StatusFlags] |= DoseAboveThresholdBit;
    if (s.charging) b[StatusFlags] |= ChargingBit;
    b[DoseThresholdIndex] = params[param_offset::DoseThresholdSetting];
    PutFloat(&b[Dose], s.dose);
    PutBE32(&b[RunningTime], s.runningTime);
    PutFloat(&b[Temperature], s.temperature);
    PutFloat(&b[BatteryVoltage], s.batteryMv);
    PutBE32(&b[PulseCount], s.pulseCount);
    PutBE16(&b[MeasurementTime], s.measurementTime);
    // The fill is clamped to 16 bits before it goes into the status block.
    PutBE16(&b[ArchiveFill], static_cast<uint16_t>(std::clamp(s.archiveFill, 0, 0xFFFF)));
    b[RateThresholdIndex] = params[param_offset::RateThresholdSetting];
    PutFloat(&b[DoseRate], s.doseRate);
    // The clock is seven BCD bytes: second, minute, hour, weekday, day, month and two-digit year.
    const std::tm tm = WallBreakdown(DeviceNow());
    const int clock[7] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_wday, tm.tm_mday, tm.tm_mon + 1,
                          tm.tm_year + 1900 - 2000};
    for (int i = 0; i < 7; ++i) b[DeviceClock + i] = EncodeBcd(clock[i]);
    // clockBytes of exactly seven bytes replace the computed clock; the set-clock command clears
    // them.
    if (s.clockBytes.size() == 7) std::copy(s.clockBytes.begin(), s.clockBytes.end(), b.begin() + DeviceClock);
    return b;
}

// An empty result means the device gives no answer: zero length, a range past the end, an unknown
// command, or parameters marked unanswered.
std::vector<uint8_t> Device::Read(uint8_t command, uint16_t length, uint16_t address) const {
    auto slice = [&](const std::vector<uint8_t>& memory) -> std::vector<uint8_t> {
        // A read that would run past the end returns nothing rather than a partial block: address
        // 500 with length 20 in the 512-byte RAM gives an empty result.
        if (length == 0 || static_cast<size_t>(address) + length > memory.size()) return {};
        return {memory.begin() + address, memory.begin() + address + length};
    };
    switch (command) {
    case kRamReadCommand: {
        std::vector<uint8_t> ram(kRamSize, 0);
        const std::vector<uint8_t> status = StatusBlock();
        std::copy(status.begin(), status.end(), ram.begin() + StatusAddress);
        return slice(ram);
    }
    case ParameterReadCommand: {
        if (state_.parametersUnanswered) return {};
        // The block carries the live dose and dose time.
        std::vector<uint8_t> p = state_.parameters;
        p.resize(ParameterLength, 0);
        // The live dose and dose time overwrite the stored fields, so every read shows the current
        // values.
        PutBE32(&p[param_offset::AccumulatedDoseTime], state_.doseTime);
        PutFloat(&p[param_offset::StoredDose], state_.dose);
        return slice(p);
    }
    case kArchiveReadCommand: {
        std::vector<uint8_t> archive = state_.archive;
        archive.resize(kArchiveSize, 0);
        return slice(archive);
    }
    default:
        return {};
    }
}

void Device::Write(uint8_t command, uint16_t length, uint16_t address, const std::vector<uint8_t>& payload) {
    DeviceState& s = state_;
    switch (command) {
    case ParameterWriteCommand: {
        // A write past the end of the block, or with fewer payload bytes than its length, changes
        // nothing.
        if (length == 0 || address + length > ParameterLength || payload.size() < length) return;
        // Starts from what a read would return, so a write that does not cover the dose fields
        // keeps the live dose and dose time.
        std::vector<uint8_t> p = Read(ParameterReadCommand, ParameterLength, 0);
        std::copy_n(payload.begin(), length, p.begin() + address);
        s.parameters = p;
        // The dose and its time are kept in the block.
        s.doseTime = GetBE32(&p[param_offset::AccumulatedDoseTime]);
        s.dose = DecodeDeviceFloat(&p[param_offset::StoredDose]);
        break;
    }
    case kResetDoseCommand:
        s.dose = 0;
        s.doseTime = 0;
        break;
    case kFactoryCommand:
        // A factory reset keeps the current dose and dose time.
        s.parameters = FactoryParameters(options_, s.doseTime, s.dose);
        break;
    case kEraseArchiveCommand:
        // Erasing leaves the fill at zero, with no session mark.
        s.archive.assign(kArchiveSize, 0);
        s.archiveFill = 0;
        break;
    case kSetClockCommand: {
        // A short payload or --ignore-clock leaves the clock, and any clockBytes, untouched.
        if (payload.size() < 7 || s.ignoreClock) return;
        std::tm tm{};
        tm.tm_sec = DecodeBcd(payload[0]);
        tm.tm_min = DecodeBcd(payload[1]);
        tm.tm_hour = DecodeBcd(payload[2]);
        // Byte 3, the weekday, is not read.
        tm.tm_mday = DecodeBcd(payload[4]);
        tm.tm_mon = DecodeBcd(payload[5]) - 1;
        // The two-digit year plus 100 gives years since 1900 for 2000 to 2099.
        tm.tm_year = DecodeBcd(payload[6]) + 100;
        // -1 lets mktime decide whether daylight saving applies.
        tm.tm_isdst = -1;
        const std::time_t set = mktime(&tm);
        // The payload is taken as local time, so the offset is that instant minus now. DeviceNow
        // converts back to local wall time and shows the same fields. If mktime fails, the offset
        // stays as it was.
        if (set != static_cast<std::time_t>(-1)) s.clockOffset = static_cast<long long>(set) - std::time(nullptr);
        s.clockBytes.clear();
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Simulator

struct Simulator::Impl {
    using Clock = std::chrono::steady_clock;

    // The fault settings are copied out of the options so the setters can change them while the
    // options stay as given.
    explicit Impl(const Options& o)
        : options(o), device(o), silent(o.silent), shortBy(o.shortBy), corruptNext(o.corruptNext),
          corruptProbability(o.corruptProbability), delayMs(o.delayMs), paced(o.paced),
          faultRng(o.seed ^ 0x5EEDu) {}

    Options options;
    Device device;
    Pty pty;
    std::string slavePath;

    // Guards the device, the faults and the log.
    mutable std::mutex mu;
    // Signalled by Log after each request, for WaitForRequests.
    mutable std::condition_variable logged;
    // Keeps answers and injected bytes from interleaving on the wire.
    std::mutex writeMu;

    // Every framed request in arrival order, reads and writes alike, including ignored ones.
    std::vector<Request> requests;
    // Every byte read from the master, before any framing.
    std::vector<uint8_t> raw;
    std::FILE* logFile = nullptr;

    bool silent;
    int shortBy;
    int corruptNext;
    double corruptProbability;
    // Not set from the options; only HalfZeroResidualNext sets it.
    int halfZeroNext = 0;
    int delayMs;
    bool paced;
    std::mt19937 faultRng;

    std::thread thread;
    // Read by the serving thread and by SleepMs without taking mu.
    std::atomic<bool> running{false};
    bool realTime = false;
    // Self-pipe: Stop writes a byte to the write end so a blocked poll returns at once.
    int wake[2] = {-1, -1};

    // Serving thread only: bytes received and not yet taken apart.
    std::vector<uint8_t> input;
    // Set when a write header has arrived without its whole payload; payloadWaitStart marks when,
    // for the 500 ms limit in TakeApart.
    bool waitingForPayload = false;
    Clock::time_point payloadWaitStart;

    void Serve();
    void TakeApart();
    void HandleWrite(const Request& r, const char* note);
    void HandleRead(const Request& r);
    void Send(const std::vector<uint8_t>& answer, bool pacedAnswer);
    void Log(const Request& r, const std::string& outcome);  // with mu held
    bool SleepMs(int ms);  // false when stopped meanwhile
};

// Must be called with mu held, as the request list and the notify depend on it.
void Simulator::Impl::Log(const Request& r, const std::string& outcome) {
    requests.push_back(r);
    if (logFile) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        // The milliseconds within the current second, for the log time stamp.
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        std::fprintf(logFile, "%02d:%02d:%02d.%03d cmd %02X len %u addr %u", tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                     r.command, r.length, r.address);
        if (!r.payload.empty()) std::fprintf(logFile, " payload [%s]", HexText(r.payload).c_str());
        std::fprintf(logFile, ": %s\n", outcome.c_str());
        std::fflush(logFile);
    }
    // Notified after the push, so a waiter woken here sees the new count.
    logged.notify_all();
}

// Sleeps in slices of at most 10 ms, so Stop cuts a long delay short within about 10 ms.
bool Simulator::Impl::SleepMs(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (running && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), until - Clock::now()));
    return running;
}

void Simulator::Impl::Send(const std::vector<uint8_t>& answer, bool pacedAnswer) {
    if (answer.empty()) return;
    // Holding writeMu keeps InjectToHost bytes from landing inside an answer.
    std::lock_guard<std::mutex> w(writeMu);
    if (!pacedAnswer) {
        WriteAll(pty.Master(), answer.data(), answer.size(), 2000);
        return;
    }
    // 57600 baud, 8N1: ten bit times a byte, 5760 bytes a second.  Each chunk goes out
    // when its last byte would have finished on a real line.
    constexpr size_t kChunk = 8;
    const auto start = Clock::now();
    // A cleared running flag stops a paced answer mid-way.
    for (size_t k = 0; k < answer.size() && running; k += kChunk) {
        const size_t n = std::min(kChunk, answer.size() - k);
        // A 20-byte answer goes out as chunks of 8, 8 and 4 bytes, released 1388, 2777 and 3472 µs
        // after start by integer division.
        std::this_thread::sleep_until(start + std::chrono::microseconds((k + n) * 1000000 / 5760));
        WriteAll(pty.Master(), answer.data() + k, n, 2000);
    }
}

void Simulator::Impl::HandleWrite(const Request& r, const char* note) {
    std::lock_guard<std::mutex> lock(mu);
    // The device changes only when the payload CRC matched; otherwise only the note is logged.
    if (r.payloadCrcOk) device.Write(r.command, r.length, r.address, r.payload);
    Log(r, r.payloadCrcOk ? "write taken" : note);
}

void Simulator::Impl::HandleRead(const Request& r) {
    std::vector<uint8_t> answer;
    bool pacedAnswer = false;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Reading and building the answer under mu gives one consistent device state and fault
        // setting per answer.
        const std::vector<uint8_t> data = device.Read(r.command, r.length, r.address);
        std::string outcome;
        if (data.empty()) {
            outcome = "no answer (not a read the device knows)";
        } else if (silent) {
            outcome = "no answer (silent)";
        } else {
            answer = data;
            // The CRC of the data is appended as two bytes, first then second.
            const CrcRegister crc = CrcBlock(data.data(), data.size());
            answer.push_back(crc.first);
            answer.push_back(crc.second);
            // The half-zero fault comes before corruption and replaces both CRC bytes.
            if (halfZeroNext > 0) {
                --halfZeroNext;
                // Trailing bytes that leave exactly one zero residual byte.
                for (int v = 0; v < 65536; ++v) {
                    uint8_t tail[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
                    CrcRegister reg = crc;
                    CrcUpdate(reg, tail, 2);
                    if ((reg.first == 0) != (reg.second == 0)) {
                        answer[answer.size() - 2] = tail[0];
                        answer[answer.size() - 1] = tail[1];
                        break;
                    }
                }
                outcome += " half-zero residual";
            } else {
                bool corrupt = false;
                // Counted corruptions are used up before the probability is consulted.
                if (corruptNext > 0) {
                    --corruptNext;
                    corrupt = true;
                } else if (corruptProbability > 0) {
                    corrupt = std::uniform_real_distribution<double>(0, 1)(faultRng) < corruptProbability;
                }
                if (corrupt) {
                    // Both CRC bytes are flipped with fixed masks, so the answer's check fails.
                    answer[answer.size() - 2] ^= 0x5A;
                    answer[answer.size() - 1] ^= 0xA5;
                    outcome += " CRC corrupted";
                }
            }
            if (shortBy > 0) {
                // Drops the last K bytes, or all of them when K is at least the length: 10 data
                // bytes plus CRC make 12, and short by 3 sends 9.
                answer.resize(answer.size() > static_cast<size_t>(shortBy) ? answer.size() - shortBy : 0);
                outcome += " short by " + std::to_string(shortBy);
            }
            outcome = "answered " + std::to_string(answer.size()) + " bytes" + outcome;
        }
        // Copied under the lock so the answer is sent with the settings in force when the request
        // was handled.
        pacedAnswer = paced;
        delay = delayMs;
        Log(r, outcome);
    }
    // Nothing is sent for an empty answer, including one that --short emptied.
    if (answer.empty()) return;
    // A delay cut short by Stop sends nothing.
    if (delay > 0 && !SleepMs(delay)) return;
    Send(answer, pacedAnswer);
}

// A frame is a zero lead-in byte, then the command, a big-endian length, a big-endian address and
// two header CRC bytes over those five. Writes are followed by the payload and its two CRC bytes.
void Simulator::Impl::TakeApart() {
    constexpr size_t kFrame = 8;  // lead-in byte and the 7-byte header
    for (;;) {
        // Bytes before the first zero are discarded; a discard also ends any wait for a payload,
        // since the held header is gone.
        const auto lead = std::find(input.begin(), input.end(), uint8_t{0});
        if (lead != input.begin()) {
            input.erase(input.begin(), lead);
            waitingForPayload = false;
        }
        if (input.size() < kFrame) return;
        // The header CRC covers bytes 1 to 5 and must equal bytes 6 and 7.
        const CrcRegister hc = CrcBlock(&input[1], 5);
        if (hc.first != input[6] || hc.second != input[7]) {
            input.erase(input.begin());  // not a header: look for the next lead-in byte
            waitingForPayload = false;
            continue;
        }
        Request r;
        r.command = input[1];
        r.length = GetBE16(&input[2]);
        r.address = GetBE16(&input[4]);
        // A read is only the header, so eight bytes are consumed and it is answered at once.
        if (!IsWriteCommand(r.command)) {
            input.erase(input.begin(), input.begin() + kFrame);
            HandleRead(r);
            continue;
        }
        // A write of length zero has no payload and no payload CRC.
        if (r.length == 0) {
            input.erase(input.begin(), input.begin() + kFrame);
            HandleWrite(r, "");
            continue;
        }
        // Header, payload and two CRC bytes: a length of 4 needs 14 bytes.
        const size_t need = kFrame + r.length + 2;
        if (input.size() < need) {
            // The first time a payload is short, a 500 ms timer starts and the function returns to
            // wait for more bytes.
            if (!waitingForPayload) {
                waitingForPayload = true;
                payloadWaitStart = Clock::now();
                return;
            }
            if (Clock::now() - payloadWaitStart < std::chrono::milliseconds(500)) return;
            // The payload never came whole: drop the header, keep looking.
            waitingForPayload = false;
            // Whatever part of the payload arrived is logged with the request and marked as
            // failing its check.
            r.payload.assign(input.begin() + kFrame, input.end());
            r.payloadCrcOk = false;
            input.erase(input.begin(), input.begin() + kFrame);
            HandleWrite(r, "ignored (payload incomplete)");
            continue;
        }
        waitingForPayload = false;
        r.payload.assign(input.begin() + kFrame, input.begin() + kFrame + r.length);
        const CrcRegister pc = CrcBlock(r.payload.data(), r.payload.size());
        // The payload CRC is taken over the payload alone and compared with the two bytes right
        // after it.
        r.payloadCrcOk = pc.first == input[kFrame + r.length] && pc.second == input[kFrame + r.length + 1];
        input.erase(input.begin(), input.begin() + need);
        // The note is used only when the CRC did not match.
        HandleWrite(r, "ignored (payload CRC wrong)");
    }
}

void Simulator::Impl::Serve() {
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    uint8_t buf[4096];
    while (running) {
        // poll waits at most 50 ms; in real time it waits only until the next tick, so ticks are
        // not late.
        int timeout = 50;
        if (realTime) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 50));
        }
        pollfd fds[2] = {{pty.Master(), POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (!running) break;
        // The wake pipe is drained so it does not stay readable on later passes.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            while (::read(wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // Keeps reading until read returns 0 or less.
            for (;;) {
                const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
                if (n <= 0) break;
                input.insert(input.end(), buf, buf + n);
                // input belongs to the serving thread alone; raw is shared, so only its append
                // takes mu.
                std::lock_guard<std::mutex> lock(mu);
                raw.insert(raw.end(), buf, buf + n);
            }
        } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Runs on every pass, including passes with no new bytes, so the 500 ms payload limit can
        // expire.
        TakeApart();
        if (realTime && Clock::now() >= nextTick) {
            const auto behind = Clock::now() - nextTick;
            // Catches up after a stall: 2.4 s behind gives n = 1 + 2 = 3 seconds advanced at once,
            // and nextTick moves on by 3 s.
            const int n = 1 + static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(behind).count());
            {
                std::lock_guard<std::mutex> lock(mu);
                device.AdvanceSeconds(n);
            }
            nextTick += std::chrono::seconds(n);
        }
    }
}

Simulator::Simulator(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

Simulator::~Simulator() { Stop(); }

// Calling Start while running returns true with nothing changed. If the wake pipe cannot be made,
// the pty is closed again.
bool Simulator::Start(bool realTime) {
    Impl& d = *impl_;
    if (d.running) return true;
    if (!d.pty.Open()) return false;
    if (::pipe2(d.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        d.pty.Close();
        return false;
    }
    d.slavePath = d.pty.SlavePath();
    // If fopen fails the pointer stays null and requests are only kept in memory.
    if (!d.options.logFile.isEmpty()) d.logFile = std::fopen(QFile::encodeName(d.options.logFile).constData(), "a");
    d.input.clear();
    d.waitingForPayload = false;
    d.realTime = realTime;
    d.running = true;
    // The thread holds a reference to Impl, which lives as long as the Simulator, and Stop joins
    // it before anything is freed.
    d.thread = std::thread([&d] { d.Serve(); });
    return true;
}

void Simulator::Stop() {
    Impl& d = *impl_;
    // Returns at once if the serving thread was never started or is already joined.
    if (!d.thread.joinable()) return;
    d.running = false;
    const uint8_t b = 1;
    // Wakes the poll so the join does not wait out its timeout.
    [[maybe_unused]] const ssize_t w = ::write(d.wake[1], &b, 1);
    d.thread.join();
    // Taking writeMu means a concurrent InjectToHost finishes before the master is closed.
    std::lock_guard<std::mutex> wlock(d.writeMu);
    d.pty.Close();
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    d.wake[0] = d.wake[1] = -1;
    // The log file is closed under mu, the lock Log runs under.
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.logFile) std::fclose(d.logFile);
    d.logFile = nullptr;
}

QString Simulator::SlavePath() const { return QString::fromStdString(impl_->slavePath); }

bool Simulator::LinkAs(const QString& folder, int comNumber) const {
    // Needs a started simulator for the slave path; the folder is created if missing, and an
    // existing COMn there is replaced.
    if (impl_->slavePath.empty() || !QDir().mkpath(folder)) return false;
    const QByteArray link = QFile::encodeName(folder + QStringLiteral("/COM%1").arg(comNumber));
    ::unlink(link.constData());
    return ::symlink(impl_->slavePath.c_str(), link.constData()) == 0;
}

// f runs under mu, so it must not call Simulator methods that take mu: std::mutex is not
// recursive.
void Simulator::WithDevice(const std::function<void(Device&)>& f) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    f(impl_->device);
}

// Adds simulated seconds by hand; in real time these come on top of the serving thread's own
// ticks.
void Simulator::AdvanceSeconds(int n) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->device.AdvanceSeconds(n);
}

// This setter and the ones below take mu, so a change applies from the next request handled.
void Simulator::SetSilent(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->silent = on;
}

void Simulator::SetShortBy(int k) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Negative counts are treated as 0, which turns the fault off.
    impl_->shortBy = std::max(0, k);
}

void Simulator::CorruptNextCrc(int k) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->corruptNext = std::max(0, k);
}

void Simulator::SetCorruptProbability(double p) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Clamped to a probability between 0 and 1.
    impl_->corruptProbability = std::clamp(p, 0.0, 1.0);
}

void Simulator::HalfZeroResidualNext(int k) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->halfZeroNext = std::max(0, k);
}

void Simulator::SetDelayMs(int ms) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->delayMs = std::max(0, ms);
}

void Simulator::SetPaced(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->paced = on;
}

// Writes arbitrary bytes to the host outside the request cycle; writeMu keeps them from splitting
// an answer. Does nothing once the pty is closed.
void Simulator::InjectToHost(const std::vector<uint8_t>& bytes) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> w(d.writeMu);
    if (d.pty.IsOpen()) WriteAll(d.pty.Master(), bytes.data(), bytes.size(), 2000);
}

// Returns a copy, so the caller may read it while serving goes on.
std::vector<Request> Simulator::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

std::vector<uint8_t> Simulator::RawReceived() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->raw;
}

// Clears what the log keeps, but not the serving thread's unparsed input or any fault counters.
void Simulator::ClearLog() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requests.clear();
    impl_->raw.clear();
}

// n counts all requests since the last ClearLog, not new ones after this call; the result is false
// when the timeout passes first.
bool Simulator::WaitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->logged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return impl_->requests.size() >= n; });
}

}  // namespace veresk::sim
