#pragma once
// The log command: the polling tick once a second, without windows.  Each tick calls
// PollDevice (the program's own open, read, judge, count, decode and clock rule) and
// hands every good reading to the sinks (CSV files, the Prometheus textfile, MQTT).
// When the failure limits are passed or the port is gone the link is reported down
// once (stderr and every sink); one with a named port keeps polling it.  A log that
// searches for its port and has found the device looks, every few seconds, for that
// same device only (its device node or its by-id name) and probes no other port; until
// it has found one, full searches come after 5 s, then after twice as long each time,
// up to 5 minutes.  The device never makes the log stop.
//
// The device clock is set only while the rule allows it (ClockRule): by default only
// while the PC clock is synchronised.  A device whose clock does not take the setting
// three times in a row is tried again only every 10 minutes.  Every good reading goes
// to the sinks, also the one of a tick that sets the clock.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cli/formats.h"
#include "cli/options.h"
#include "link/discovery.h"
#include "monitor/livelog.h"
#include "monitor/polling.h"

namespace veresk::cli {

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual QString Name() const = 0;
    // Each returns an empty string on success, otherwise what went wrong.
    virtual QString Reading(const cli::Reading& r) = 0;
    virtual QString LinkDown() = 0;
    virtual void Service() {}  // once a tick, whatever the device does
    // The parameter block, read each time the link comes up (firmware, edition).
    virtual void Device(const DeviceInfo&) {}
    virtual void Stop() {}
};

// The Prometheus page in one file, replaced atomically (a temporary file in the same
// folder, then a rename) so node_exporter never reads half of it.
class TextfileSink final : public LogSink {
public:
    TextfileSink(QString path, QString portLabel, QString host = {})
        : path_(std::move(path)), label_(std::move(portLabel)), facts_{std::move(host), std::nullopt} {}
    QString Name() const override { return path_; }
    QString Reading(const cli::Reading& r) override;
    QString LinkDown() override;
    void Device(const DeviceInfo& d) override { facts_.device = d; }
    void Stop() override { LinkDown(); }

private:
    QString Write(const QByteArray& page);
    QString path_, label_;
    StationFacts facts_;
    std::optional<std::time_t> last_;
};

// The daily CSV files of the live log, through the program's own writer.
class CsvSink final : public LogSink {
public:
    explicit CsvSink(const QString& folder) : writer_(folder) {}
    QString Name() const override { return writer_.Folder(); }
    QString Reading(const cli::Reading& r) override;
    QString LinkDown() override;  // only makes sure the folder is there

private:
    LiveLogWriter writer_;
};

class MqttPublisher;
class MqttSink final : public LogSink {
public:
    explicit MqttSink(MqttPublisher& publisher) : publisher_(publisher) {}
    QString Name() const override { return QStringLiteral("MQTT"); }
    QString Reading(const cli::Reading& r) override;
    QString LinkDown() override;
    void Service() override;
    void Device(const DeviceInfo& d) override;
    void Stop() override;

private:
    MqttPublisher& publisher_;
};

using Reporter = std::function<void(const QString&)>;

inline constexpr int kFirstSearchBackOffSeconds = 5;
inline constexpr int kLongestSearchBackOffSeconds = 300;
inline constexpr int kClockRetrySeconds = 600;
// A parameter block that could not be read when the link came up: read again after this.
inline constexpr int kDeviceFactsRetrySeconds = 60;

class LogLoop {
public:
    using Clock = std::chrono::steady_clock;
    LogLoop(PortChoice port, ClockRule clock, std::vector<std::unique_ptr<LogSink>> sinks, Reporter report);
    // Replaces the steady clock the loop's waits are measured on (tests).
    void SetSteadyClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
    // Tells every sink the link is down (nothing read yet) and takes a named port; the
    // first sink error, if any, comes back (the log should not start then).
    QString Begin();
    // One second's work.
    void Tick();
    // Tells every sink the log ends.
    void End();
    bool LinkUp() const { return linkUp_; }

private:
    void Up();
    void ReadDeviceFacts();  // on a good tick, until the parameter block has been read
    void Down(const QString& reason);
    void Deliver(const std::function<QString(LogSink&)>& call);
    bool FindDevice();     // the search's part of a tick: false while there is no device
    bool ClockAllowed();   // whether this tick may set the device clock
    void JudgeClock(const PollResult& r, bool retried);
    Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

    PortChoice port_;
    ClockRule clock_;
    std::function<Clock::time_point()> now_;
    std::vector<std::unique_ptr<LogSink>> sinks_;
    std::vector<bool> failing_;
    Reporter report_;
    bool linkUp_ = false;
    bool downReported_ = false;
    bool searchReported_ = false;
    bool pcClockReported_ = false;
    bool unsyncedReported_ = false;
    bool refusalReported_ = false;
    Clock::time_point clockHeldUntil_{};
    bool deviceFactsKnown_ = false;  // the parameter block was read since the link came up
    Clock::time_point deviceFactsDue_{};
    Clock::time_point nextSearch_{};
    int searchBackOff_ = kFirstSearchBackOffSeconds;
    std::optional<PortIdentity> device_;  // the device the search found, once it has
};

// Runs `loop` once a second until stopRequested() turns true (after Begin).
void RunLogLoop(LogLoop& loop, const std::function<bool()>& stopRequested);

}  // namespace veresk::cli
