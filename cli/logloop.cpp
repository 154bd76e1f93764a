/*
 * Implements the log command's sinks and its once-a-second loop. TextfileSink rewrites a whole
 * Prometheus page on each reading or link loss, CsvSink appends through the live-log writer, and
 * MqttSink forwards state and readings to its publisher. LogLoop::Tick services the sinks, finds
 * the device when searching, polls it, and then either delivers the reading to every sink or takes
 * the link down. Report-once flags make each transition be said a single time. Begin must run
 * before the first Tick, and RunLogLoop paces Tick on the steady clock and calls End once a stop
 * is requested.
 */
#include "cli/logloop.h"

#include <QDir>
#include <thread>

#include "cli/mqtt.h"
#include "cli/station.h"
#include "cli/diagnose.h"
#include "cli/texts.h"
#include "link/link.h"
#include "monitor/clock.h"
#include "monitor/polling.h"
#include "shell/savefile.h"

namespace veresk::cli {

// ---------------------------------------------------------------- sinks

QString TextfileSink::Write(const QByteArray& page) { return SaveWhole(path_, page); }

QString TextfileSink::Reading(const cli::Reading& r) {
    // Keeps the last reading's time so that a later link-down page still carries it.
    last_ = r.pcTime;
    return Write(PrometheusText(label_, &r, last_, facts_));
}

QString TextfileSink::LinkDown() { return Write(PrometheusText(label_, nullptr, last_, facts_)); }

QString CsvSink::Reading(const cli::Reading& r) {
    // Append gives only a bool, so the message names the day's file derived from the reading time.
    if (writer_.Append(r.values, r.pcTime)) return {};
    return T(txt::WriteFailed).arg(LiveLogFileName(r.pcTime));
}

// Creating the folder up front lets Begin refuse to start when the folder cannot be made.
QString CsvSink::LinkDown() { return QDir().mkpath(writer_.Folder()) ? QString() : T(txt::FolderError); }

QString MqttSink::Reading(const cli::Reading& r) {
    // Sent with every reading; the publisher ignores a state equal to the one it already has.
    publisher_.PublishState(true);
    publisher_.PublishReading(ReadingJson(r));
    return {};
}

QString MqttSink::LinkDown() {
    publisher_.PublishState(false);
    return {};
}

void MqttSink::Service() { publisher_.Service(); }

void MqttSink::Device(const DeviceInfo& d) { publisher_.SetDevice(d); }

void MqttSink::Stop() { publisher_.Stop(); }

// ---------------------------------------------------------------- the loop

LogLoop::LogLoop(PortChoice port, ClockRule clock, std::vector<std::unique_ptr<LogSink>> sinks, Reporter report)
    : port_(std::move(port)), clock_(clock), sinks_(std::move(sinks)), failing_(sinks_.size(), false),
      report_(std::move(report)) {}

// Every sink is called even after an earlier one fails. Each sink's failure is tracked on its own:
// the failure is reported only on the way into failing and the recovery only on the way out, so a
// sink that fails every second is reported once.
void LogLoop::Deliver(const std::function<QString(LogSink&)>& call) {
    for (size_t i = 0; i < sinks_.size(); ++i) {
        const QString error = call(*sinks_[i]);
        if (!error.isEmpty() && !failing_[i]) report_(T(txt::SinkFailed).arg(sinks_[i]->Name(), error));
        if (error.isEmpty() && failing_[i]) report_(T(txt::SinkRecovered).arg(sinks_[i]->Name()));
        failing_[i] = !error.isEmpty();
    }
}

// Stops at the first sink that rejects the initial LinkDown, before any port is opened. A
// searching loop connects nothing here, and setting nextSearch_ to now makes the first Tick search
// at once.
QString LogLoop::Begin() {
    for (auto& s : sinks_) {
        const QString error = s->LinkDown();
        if (!error.isEmpty()) return T(txt::FileError).arg(s->Name(), error);
    }
    if (port_.kind != PortChoice::Kind::Search) Connect(port_);
    nextSearch_ = Now();
    return {};
}

void LogLoop::End() {
    report_(T(txt::Stopping));
    for (auto& s : sinks_) s->Stop();
}

void LogLoop::Up() {
    // Cleared on every good tick, so that a later loss can report searching again; the rest runs
    // only when the link goes from down to up.
    searchReported_ = false;
    if (linkUp_) return;
    linkUp_ = true;
    downReported_ = false;
    report_(T(txt::LinkUp).arg(CurrentPortName(port_)));
    deviceFactsKnown_ = false;  // perhaps another device: read them again
    deviceFactsDue_ = Now();
}

// The firmware and edition for Prometheus' veresk_info and Home Assistant's device: read
// once per link, and a minute later again when the read failed.
void LogLoop::ReadDeviceFacts() {
    // Called on every good tick, but returns at once until the facts are due.
    if (deviceFactsKnown_ || Now() < deviceFactsDue_) return;
    if (!ReadParameters(port_).ok()) {
        deviceFactsDue_ = Now() + std::chrono::seconds(kDeviceFactsRetrySeconds);
        return;
    }
    deviceFactsKnown_ = true;
    const DeviceInfo info = DeviceInfoOf(Params.ParameterValues);
    // Every sink gets the same facts, and only after a read that succeeded.
    for (auto& s : sinks_) s->Device(info);
}

void LogLoop::Down(const QString& reason) {
    if (port_.kind == PortChoice::Kind::Search) {
        // The device may come back on another port: look for it from the next tick.
        Link.DevicePort = 0;
        CloseDevicePort();
        nextSearch_ = Now();
    }
    // Reports and tells the sinks only when the link goes from up to down, or on the first loss
    // since start; later failures while down only keep the flags.
    if (linkUp_ || !downReported_) {
        report_(T(txt::LinkDown).arg(reason));
        Deliver([](LogSink& s) { return s.LinkDown(); });
    }
    linkUp_ = false;
    downReported_ = true;
}

bool LogLoop::FindDevice() {
    // While searching, the back-off runs 5, 10, 20, 40, 80, 160 and then stays at 300 seconds (the
    // doubling of 160 is capped). Once a device has been identified, only its current port is
    // probed, every kSearchIntervalSeconds.
    if (Now() < nextSearch_) return false;
    if (device_) {
        // The device found before, and no other port: another program's modem, GPS
        // receiver or microcontroller board is never opened or probed.
        const int n = FindPortOf(*device_);
        if (n != 0) {
            // A one-item PortList that offers SearchDevice just the device's port number; the
            // other callbacks do nothing.
            struct One final : PortList {
                QString item;
                void Clear() override {}
                void Append(const QString&) override {}
                int Count() const override { return 1; }
                QString Item(int) const override { return item; }
                void Select(int) override {}
                void Progress(int) override {}
            } one;
            one.item = QString::number(n);
            SearchDevice(one);
        }
        // Also reached when FindPortOf gave 0, meaning the device's node is absent; no other port
        // is touched then.
        if (Link.DevicePort == 0) {
            CloseDevicePort();
            nextSearch_ = Now() + std::chrono::seconds(kSearchIntervalSeconds);
            if (!searchReported_) {
                const QString name = device_->byIdName.isEmpty() ? device_->realPath : device_->byIdName;
                report_(T(txt::WaitingForDevice).arg(name));
                searchReported_ = true;
            }
            return false;
        }
    } else {
        ScanAndSearch();
        if (Link.DevicePort == 0) {
            CloseDevicePort();
            nextSearch_ = Now() + std::chrono::seconds(searchBackOff_);
            if (!searchReported_) {
                report_(T(txt::Searching).arg(searchBackOff_).arg(kLongestSearchBackOffSeconds));
                for (const QString& line : FailureDiagnosis(port_, CliLanguage())) report_(line);  // why, once
                searchReported_ = true;
                // A loop that has never found the device has told no sink anything yet; this gives
                // each sink one LinkDown.
                if (!downReported_) {
                    downReported_ = true;
                    Deliver([](LogSink& s) { return s.LinkDown(); });
                }
            }
            searchBackOff_ = std::min(searchBackOff_ * 2, kLongestSearchBackOffSeconds);
            return false;
        }
        device_ = IdentifyPort(Link.DevicePort);
        if (device_->realPath.isEmpty()) device_.reset();  // a port opener of a test: search again next time
    }
    report_(T(txt::DeviceOn).arg(CurrentPortName(port_)));
    // A freshly found device starts with no link errors counted.
    Link.LinkErrorCount = 0;
    return true;
}

bool LogLoop::ClockAllowed() {
    switch (clock_) {
        case ClockRule::Never: return false;
        case ClockRule::Always: break;
        case ClockRule::WhenSynced: {
            // Checked on every tick; each change of the sync state is reported once in each
            // direction.
            const bool synced = PcClockSynced();
            if (!synced && !unsyncedReported_) report_(T(txt::PcClockUnsynced));
            if (synced && unsyncedReported_) report_(T(txt::PcClockSyncedNow));
            unsyncedReported_ = !synced;
            if (!synced) return false;
            break;
        }
    }
    return true;
}

// A device that does not take the setting is not set again every second: after
// kClockRefusalLimit settings in a row that did not take, once every 10 minutes.
void LogLoop::JudgeClock(const PollResult& r, bool retried) {
    if (!r.clockRefused) {
        if (refusalReported_) report_(T(txt::ClockTookNow));
        refusalReported_ = false;
        return;
    }
    // The first refusal starts the hold. After that, the hold is renewed only by a retry that was
    // refused again, so retries come 600 s (10 minutes) apart.
    if (!refusalReported_) {
        report_(T(txt::ClockRefused).arg(Polling.ClockSetsNotTaken).arg(kClockRetrySeconds / 60));
        refusalReported_ = true;
        clockHeldUntil_ = Now() + std::chrono::seconds(kClockRetrySeconds);
    } else if (retried) {
        clockHeldUntil_ = Now() + std::chrono::seconds(kClockRetrySeconds);
    }
}

void LogLoop::Tick() {
    for (auto& s : sinks_) s->Service();
    if (port_.kind == PortChoice::Kind::Search && Link.DevicePort == 0 && !FindDevice()) return;
    const bool setClock = ClockAllowed();
    // Once the hold has run out, the poll is asked to set the clock despite the earlier refusals.
    const bool retryRefused = refusalReported_ && Now() >= clockHeldUntil_;
    const PollResult r = PollDevice(setClock, retryRefused);
    const QString port = CurrentPortName(port_);
    switch (r.outcome) {
        case PollOutcome::Good:
        case PollOutcome::ClockSet: {
            Up();
            ReadDeviceFacts();
            const cli::Reading reading{Polling.LiveStatus, PcNow(), port};
            // Said once a run: the device clock is not kept while the PC's year is one
            // it cannot hold.
            const bool unwritable = setClock && !PcClockWritable(reading.pcTime);
            if (unwritable && !pcClockReported_)
                report_(T(txt::PcClockUnwritable).arg(QString::fromLatin1(LocalIsoTime(reading.pcTime))));
            // The flag follows the current state, so the message comes again if the PC clock
            // becomes writable and later unwritable again.
            pcClockReported_ = unwritable;
            // A ClockSet poll that the device refused is not reported as corrected; JudgeClock
            // deals with it.
            if (r.outcome == PollOutcome::ClockSet && !r.clockRefused) {
                const auto off = ClockOffset(reading);
                report_(off ? T(txt::ClockCorrected).arg(*off) : T(txt::ClockCorrectedInvalid));
            }
            JudgeClock(r, r.outcome == PollOutcome::ClockSet);
            // The reading that showed the clock off is a good reading too.
            Deliver([&reading](LogSink& s) { return s.Reading(reading); });
            return;
        }
        case PollOutcome::OpenFailed: {
            // Taken before Down changes the flags, so the diagnosis runs only when Down actually
            // reported the loss.
            const bool reported = linkUp_ || !downReported_;
            Down(T(txt::CannotOpen).arg(port));
            if (reported) {  // why, once per loss
                // A searched port that was lost: only the device found before is looked
                // at (opening the other ports could reset a board that sits on one).
                PortChoice lost = port_;
                if (lost.kind == PortChoice::Kind::Search && device_) {
                    lost.kind = PortChoice::Kind::Path;
                    lost.path = device_->realPath;
                }
                for (const QString& line : FailureDiagnosis(lost, CliLanguage())) report_(line);
            }
            return;
        }
        case PollOutcome::WrongLength:
            // A short or corrupt answer takes the link down only once PollDevice sets showNoLink;
            // otherwise the tick simply ends.
            if (r.showNoLink) Down(T(txt::NoAnswer).arg(port));
            return;
        case PollOutcome::CrcFailure:
            if (r.showNoLink) Down(T(txt::CrcFailure).arg(port));
            return;
    }
}

void RunLogLoop(LogLoop& loop, const std::function<bool()>& stopRequested) {
    using namespace std::chrono;
    auto next = steady_clock::now();
    while (!stopRequested()) {
        loop.Tick();
        // Each deadline is one second after the previous one, so the ticks do not drift with
        // Tick's own running time.
        next += seconds(1);
        const auto now = steady_clock::now();
        if (next < now) next = now;  // an overlong tick: the next one comes at once
        // Sleeps in steps of at most 50 ms, so a stop request is noticed within about that time.
        while (!stopRequested() && steady_clock::now() < next)
            std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(50), next - steady_clock::now()));
    }
    // Runs after every stop, so each sink's Stop is called once the loop has ended.
    loop.End();
}

}  // namespace veresk::cli
