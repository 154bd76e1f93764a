// The log command's loop in process: ticks driven one by one against the simulator on
// a pseudo-terminal, with a sink that records what it is given.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <ctime>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/logloop.h"
#include "link/discovery.h"
#include "link/link.h"
#include "monitor/clock.h"
#include "monitor/status.h"
#include "support/data_files.h"
#include "support/test_support.h"

using namespace veresk;
using namespace veresk::cli;
using namespace veresk::testing;

namespace {

struct Record {
    std::vector<Reading> readings;
    std::vector<DeviceInfo> devices;  // each parameter block handed on
    int downs = 0;
    QString failWith;  // every call fails with this while it is set
};

class RecordingSink final : public LogSink {
public:
    explicit RecordingSink(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    QString Name() const override { return "recorder"; }
    QString Reading(const cli::Reading& reading) override {
        r_->readings.push_back(reading);
        return r_->failWith;
    }
    QString LinkDown() override {
        ++r_->downs;
        return r_->failWith;
    }
    void Device(const DeviceInfo& d) override { r_->devices.push_back(d); }

private:
    std::shared_ptr<Record> r_;
};

class LogLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkState();
        ResetPollingState();
        ASSERT_TRUE(simulator.Start(false));
        ASSERT_TRUE(sandbox.Link(simulator, 4));
    }
    void TearDown() override {
        SetPcClockSyncSource(nullptr);
        SetSerialByIdFolder({});
        SetPortOpener(nullptr);
        ResetLinkState();
        ResetPollingState();
    }

    std::unique_ptr<LogLoop> MakeLoop(ClockRule clock, PortChoice port = {PortChoice::Kind::Number, 4, {}}) {
        std::vector<std::unique_ptr<LogSink>> sinks;
        sinks.push_back(std::make_unique<RecordingSink>(record));
        auto loop = std::make_unique<LogLoop>(port, clock, std::move(sinks),
                                              [this](const QString& m) { reports.append(m); });
        // The loop's waits run on a steady clock the test moves by hand.
        loop->SetSteadyClock([this] { return steadyNow; });
        EXPECT_TRUE(loop->Begin().isEmpty());
        return loop;
    }
    // Clock writes the simulator has taken (a write is not answered: allow it to arrive).
    size_t ClockWrites(size_t expected) const {
        size_t n = 0;
        for (int wait = 0; wait < 20; ++wait) {
            n = 0;
            for (const auto& r : simulator.Requests()) n += r.command == 0xBB;
            if (n >= expected) break;
            QThread::msleep(50);
        }
        return n;
    }

    // Requests of one command a simulator has received.
    static size_t Count(const sim::Simulator& s, uint8_t command) {
        size_t n = 0;
        for (const auto& r : s.Requests()) n += r.command == command;
        return n;
    }

    PortMapSandbox sandbox;
    LogLoop::Clock::time_point steadyNow = LogLoop::Clock::now();
    sim::Simulator simulator;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    QStringList reports;
};

}  // namespace

TEST_F(LogLoopTest, ClockIsKeptInStepUnlessTold) {
    simulator.WithDevice([](sim::Device& d) { d.State().clockOffset = 100; });
    {
        auto loop = MakeLoop(ClockRule::Never);
        loop->Tick();
        ASSERT_EQ(record->readings.size(), 1u);
        EXPECT_EQ(ClockWrites(1), 0u);
        const auto off = ClockOffset(record->readings[0]);
        ASSERT_TRUE(off.has_value());
        EXPECT_NEAR(static_cast<double>(*off), 100, 2);
    }
    record->readings.clear();
    auto loop = MakeLoop(ClockRule::Always);
    loop->Tick();  // the clock is set, and the reading that showed it off is delivered
    EXPECT_EQ(ClockWrites(1), 1u);
    ASSERT_EQ(record->readings.size(), 1u);
    EXPECT_NEAR(static_cast<double>(*ClockOffset(record->readings[0])), 100, 2);
    EXPECT_TRUE(reports.join('\n').contains("device clock set")) << reports.join('\n').toStdString();
    loop->Tick();
    ASSERT_EQ(record->readings.size(), 2u);
    EXPECT_LE(std::abs(*ClockOffset(record->readings[1])), 1);
    EXPECT_EQ(ClockWrites(2), 1u);
}

// A board without a battery clock boots with a stale time: the device clock is set
// from it only once the system says its clock is synchronised, or with --clock always.
TEST_F(LogLoopTest, DeviceClockIsSetOnlyFromASynchronisedPcClock) {
    simulator.WithDevice([](sim::Device& d) { d.State().clockOffset = 100; });
    bool synced = false;
    SetPcClockSyncSource([&synced] { return synced; });
    auto loop = MakeLoop(ClockRule::WhenSynced);
    for (int i = 0; i < 3; ++i) loop->Tick();
    EXPECT_EQ(record->readings.size(), 3u);  // logging goes on
    EXPECT_EQ(ClockWrites(1), 0u);
    EXPECT_EQ(reports.filter("not synchronised").size(), 1) << reports.join('\n').toStdString();
    synced = true;
    loop->Tick();
    EXPECT_EQ(ClockWrites(1), 1u);
    EXPECT_EQ(reports.filter("PC clock is synchronised").size(), 1) << reports.join('\n').toStdString();
    EXPECT_EQ(record->readings.size(), 4u);

    // --clock always: set from an unsynchronised clock too; --no-clock: never.
    synced = false;
    simulator.WithDevice([](sim::Device& d) { d.State().clockOffset = -50; });
    simulator.ClearLog();
    MakeLoop(ClockRule::Never)->Tick();
    EXPECT_EQ(ClockWrites(1), 0u);
    MakeLoop(ClockRule::Always)->Tick();
    EXPECT_EQ(ClockWrites(1), 1u);
}

// A device that takes the clock command and keeps its clock: every reading still
// reaches the sinks, and after three settings that did not take the clock is tried
// again only every 10 minutes.
TEST_F(LogLoopTest, AClockTheDeviceRefusesIsRetriedEveryTenMinutes) {
    simulator.WithDevice([](sim::Device& d) {
        d.State().clockOffset = 100;
        d.State().ignoreClock = true;
    });
    auto loop = MakeLoop(ClockRule::Always);
    for (int i = 0; i < 8; ++i) {
        loop->Tick();
        steadyNow += std::chrono::seconds(1);
    }
    EXPECT_EQ(record->readings.size(), 8u);
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_EQ(ClockWrites(3), 3u);
    EXPECT_EQ(reports.filter("device clock cannot be set").size(), 1) << reports.join('\n').toStdString();
    EXPECT_EQ(reports.filter("device clock set").size(), 3) << reports.join('\n').toStdString();
    steadyNow += std::chrono::seconds(kClockRetrySeconds - 20);
    loop->Tick();
    EXPECT_EQ(ClockWrites(4), 3u);
    steadyNow += std::chrono::seconds(20);
    loop->Tick();  // ten minutes on: one more try
    loop->Tick();
    EXPECT_EQ(ClockWrites(4), 4u);
    EXPECT_EQ(reports.filter("device clock cannot be set").size(), 1);
    // The device takes the setting again: said once, and set as usual.
    simulator.WithDevice([](sim::Device& d) { d.State().ignoreClock = false; });
    steadyNow += std::chrono::seconds(kClockRetrySeconds);
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(ClockWrites(5), 5u);
    EXPECT_EQ(reports.filter("right again").size(), 1) << reports.join('\n').toStdString();
    EXPECT_EQ(record->readings.size(), 13u);
}

// The firmware and edition reach the sinks once per link; a parameter block that could
// not be read when the link came up is read again later, not left out for the whole run.
TEST_F(LogLoopTest, TheDeviceFactsAreReadAgainWhenTheirFirstReadFailed) {
    simulator.WithDevice([](sim::Device& d) { d.State().parametersUnanswered = true; });
    auto loop = MakeLoop(ClockRule::Never);
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_TRUE(record->devices.empty());
    simulator.WithDevice([](sim::Device& d) { d.State().parametersUnanswered = false; });
    loop->Tick();  // not at once: a device that never answers it costs a read a minute
    EXPECT_TRUE(record->devices.empty());
    steadyNow += std::chrono::seconds(kDeviceFactsRetrySeconds);
    loop->Tick();
    ASSERT_EQ(record->devices.size(), 1u);
    EXPECT_EQ(record->devices[0].firmware, 7u);
    steadyNow += std::chrono::seconds(kDeviceFactsRetrySeconds);
    loop->Tick();  // known: not read again while the link stays up
    EXPECT_EQ(record->devices.size(), 1u);
    EXPECT_EQ(record->readings.size(), 4u);
    EXPECT_TRUE(loop->LinkUp());
}

TEST_F(LogLoopTest, LinkGoesDownPastTheLimitOnceAndComesBack) {
    auto loop = MakeLoop(ClockRule::Always);
    EXPECT_EQ(record->downs, 1);  // Begin: nothing read yet
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    simulator.SetShortBy(3);
    for (int i = 1; i <= 3; ++i) {
        loop->Tick();
        EXPECT_TRUE(loop->LinkUp()) << "short answer " << i << " is below the limit";
    }
    loop->Tick();  // the fourth
    EXPECT_FALSE(loop->LinkUp());
    EXPECT_EQ(record->downs, 2);
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(record->downs, 2);  // reported once per outage
    EXPECT_EQ(reports.filter("link lost").size(), 1);
    simulator.SetShortBy(0);
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_EQ(reports.filter("link up").size(), 2);
    EXPECT_EQ(record->readings.size(), 2u);
}

TEST_F(LogLoopTest, CrcFailuresHaveTheirOwnLimit) {
    auto loop = MakeLoop(ClockRule::Always);
    loop->Tick();
    simulator.CorruptNextCrc(11);
    for (int i = 1; i <= 10; ++i) loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    loop->Tick();
    EXPECT_FALSE(loop->LinkUp());
    EXPECT_TRUE(reports.join('\n').contains("CRC error on COM4"));
}

TEST_F(LogLoopTest, SearchFindsTheDeviceAgainOnAnotherPort) {
    auto loop = MakeLoop(ClockRule::Always, {});
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_EQ(Link.DevicePort, 4);
    // Unplugged, then back as COM7.
    QFile::remove(sandbox.Folder() + "/COM4");
    loop->Tick();
    EXPECT_FALSE(loop->LinkUp());
    EXPECT_EQ(Link.DevicePort, 0);
    loop->Tick();  // looks for it at once, finds nothing
    EXPECT_TRUE(reports.join('\n').contains("waiting for the same dosimeter")) << reports.join('\n').toStdString();
    ASSERT_TRUE(sandbox.Link(simulator, 7));
    loop->Tick();  // the next look is due in 5 s
    EXPECT_FALSE(loop->LinkUp());
    steadyNow += std::chrono::seconds(5);
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_EQ(Link.DevicePort, 7);
    EXPECT_EQ(record->readings.back().port, "COM7");
}

TEST_F(LogLoopTest, ASinkFailureIsReportedOnceAndItsRecoveryToo) {
    auto loop = MakeLoop(ClockRule::Always);
    record->failWith = "disk full";
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(reports.filter("recorder: disk full").size(), 1);
    record->failWith.clear();
    loop->Tick();
    EXPECT_EQ(reports.filter("recorder: writing again").size(), 1);
    EXPECT_EQ(record->readings.size(), 3u);
}

TEST(TextfileSinkTest, ReplacesTheWholeFileAndRefusesAMissingFolder) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/veresk.prom";
    TextfileSink sink(path, "COM4");
    EXPECT_TRUE(sink.LinkDown().isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), PrometheusText("COM4", nullptr, std::nullopt));
    f.close();
    Reading r;
    r.pcTime = 1765371807;
    r.values.DoseRate = 0.25f;
    EXPECT_TRUE(sink.Reading(r).isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), PrometheusText("COM4", &r, 1765371807));
    f.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"veresk.prom"});  // no temporary left behind
    TextfileSink missing(dir.path() + "/no/such/folder/x.prom", "COM4");
    EXPECT_FALSE(missing.LinkDown().isEmpty());
}

// ---------------------------------------------------------------- the device clock

namespace {

// Commands run in this process, so the PC clock can be put anywhere.
class CliClock : public LogLoopTest {
protected:
    void TearDown() override {
        SetPcClockSource(nullptr);
        SetPortOpener(nullptr);
        LogLoopTest::TearDown();
    }
    struct Outcome {
        int code = -1;
        QString out, err;
    };
    static Outcome Run(const QStringList& args) {
        Outcome o;
        QTextStream out(&o.out), err(&o.err);
        o.code = RunCommandLine(args, out, err, [] { return true; });
        out.flush();
        err.flush();
        return o;
    }
    void DamageTheDeviceClock() {
        // Hour 0x1A: read digit by digit it would be 20 o'clock.
        simulator.WithDevice([](sim::Device& d) { d.State().clockBytes = {0x58, 0x30, 0x1A, 0x04, 0x10, 0x12, 0x26}; });
    }
};

}  // namespace

TEST_F(CliClock, SetClockNeverWritesAPcTimeTheDeviceCannotHold) {
    qputenv("LC_ALL", "C.UTF-8");
    simulator.WithDevice([](sim::Device& d) { d.State().clockOffset = -5000; });
    for (const std::time_t pc : {LocalTime(1999, 12, 31, 23, 0, 0), LocalTime(2100, 1, 1, 0, 0, 0)}) {
        SetPcClockSource([pc] { return pc; });
        const Outcome o = Run({"set-clock", "--port", "4"});
        EXPECT_EQ(o.code, 1) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("does not fit the device clock")) << o.err.toStdString();
        EXPECT_FALSE(o.err.contains("cannot open")) << o.err.toStdString();
        EXPECT_TRUE(o.out.isEmpty());
    }
    EXPECT_EQ(ClockWrites(1), 0u);
    EXPECT_TRUE(simulator.Requests().empty());
    // The log reads on and says once that it leaves the clock alone.
    {
        auto loop = MakeLoop(ClockRule::Always);
        loop->Tick();
        loop->Tick();
        EXPECT_EQ(record->readings.size(), 2u);
        EXPECT_EQ(reports.filter("does not fit the device clock").size(), 1) << reports.join('\n').toStdString();
        EXPECT_EQ(ClockWrites(1), 0u);
    }
    // A PC clock the device can hold is written, and the offset read back after it.
    SetPcClockSource(nullptr);
    const Outcome o = Run({"set-clock", "--port", "4"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith("device clock set: ")) << o.out.toStdString();
    EXPECT_EQ(ClockWrites(1), 1u);
}

TEST_F(CliClock, DamagedDeviceClockIsShownInvalidAndSetByTheLog) {
    qputenv("LC_ALL", "C.UTF-8");
    DamageTheDeviceClock();
    const Outcome json = Run({"status", "--json", "--port", "4"});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_TRUE(o.value("device_clock").isNull()) << json.out.toStdString();
    EXPECT_TRUE(o.value("clock_offset_s").isNull()) << json.out.toStdString();
    const Outcome table = Run({"status", "--port", "4"});
    EXPECT_TRUE(table.out.contains(QRegularExpression("offset from the PC clock +invalid\\n"))) << table.out.toStdString();
    EXPECT_EQ(ClockWrites(1), 0u);  // status leaves the clock alone

    auto loop = MakeLoop(ClockRule::Always);
    loop->Tick();
    EXPECT_EQ(ClockWrites(1), 1u);
    EXPECT_TRUE(reports.contains("device clock set (it was invalid)")) << reports.join('\n').toStdString();
}

// ---------------------------------------------------------------- the search

// Until a dosimeter has been found, full searches come after 5 s, then twice as long
// each time, up to 5 minutes.
TEST_F(LogLoopTest, SearchesBackOffUntilADeviceIsFound) {
    simulator.SetSilent(true);  // a port that opens and never answers the probe
    int t = 0;                  // seconds since the start
    std::vector<int> searchedAt;
    SetPortOpener([&](int n) {
        if (n == 4 && (searchedAt.empty() || searchedAt.back() != t)) searchedAt.push_back(t);
        return OpenSystemPort(n);
    });
    auto loop = MakeLoop(ClockRule::Never, {});
    for (; t <= 1000; ++t) {
        loop->Tick();
        steadyNow += std::chrono::seconds(1);
    }
    const std::vector<int> expected{0, 5, 15, 35, 75, 155, 315, 615, 915};
    EXPECT_EQ(searchedAt, expected);
    EXPECT_EQ(Count(simulator, 0x10), expected.size());
    EXPECT_EQ(reports.filter("no dosimeter found").size(), 1) << reports.join('\n').toStdString();
    EXPECT_FALSE(loop->LinkUp());
    simulator.SetSilent(false);
    steadyNow += std::chrono::seconds(300);
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
}

// Once the device has been found, a loss makes the log wait for that device only: the
// other program's device on another port is never probed, and never taken for ours.
TEST_F(LogLoopTest, AfterALossOnlyTheSameDeviceIsLookedFor) {
    sim::Simulator other;  // another answering device, found later in the port order
    ASSERT_TRUE(other.Start(false));
    ASSERT_TRUE(sandbox.Link(other, 5));
    auto loop = MakeLoop(ClockRule::Never, {});
    loop->Tick();
    ASSERT_TRUE(loop->LinkUp());
    ASSERT_EQ(Link.DevicePort, 4);
    other.ClearLog();
    simulator.SetSilent(true);
    for (int i = 0; i < 10 && loop->LinkUp(); ++i) loop->Tick();
    ASSERT_FALSE(loop->LinkUp());
    QThread::msleep(50);
    simulator.ClearLog();
    for (int t = 0; t < 100; ++t) {
        loop->Tick();
        steadyNow += std::chrono::seconds(1);
    }
    EXPECT_FALSE(loop->LinkUp());
    QThread::msleep(100);
    EXPECT_TRUE(other.Requests().empty()) << other.Requests().size() << " requests reached the other device";
    EXPECT_EQ(Count(simulator, 0x10), 20u);  // our device's port: one probe every 5 s
    EXPECT_EQ(reports.filter("waiting for the same dosimeter").size(), 1) << reports.join('\n').toStdString();
    simulator.SetSilent(false);
    steadyNow += std::chrono::seconds(5);
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_EQ(record->readings.back().port, "COM4");
    EXPECT_TRUE(other.Requests().empty());
}

// The port of a searched log disappears: what is said about it looks at that device
// alone, and no other port is even opened (opening resets many microcontroller boards).
TEST_F(LogLoopTest, ALostPortIsDiagnosedWithoutOpeningTheOthers) {
    sim::Simulator other;
    ASSERT_TRUE(other.Start(false));
    ASSERT_TRUE(sandbox.Link(other, 5));
    auto loop = MakeLoop(ClockRule::Never, {});
    loop->Tick();
    ASSERT_TRUE(loop->LinkUp());
    ASSERT_EQ(Link.DevicePort, 4);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(other.SlavePath()).constData(), IN_OPEN), 0);
    QFile::remove(sandbox.Folder() + "/COM4");  // the port map no longer names our device
    loop->Tick();
    EXPECT_FALSE(loop->LinkUp());
    char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LE(n, 0) << "the other device's port was opened";
    EXPECT_FALSE(reports.filter("COM5").size() > 0) << reports.join('\n').toStdString();
}

// A USB adapter that comes back as another tty is known by its by-id name.
TEST_F(LogLoopTest, TheSameDeviceIsFoundAgainByItsByIdName) {
    QTemporaryDir byId;
    SetSerialByIdFolder(byId.path());
    const QString name = byId.path() + "/usb-Veresk_RDT-17_0001-if00-port0";
    ASSERT_TRUE(QFile::link(simulator.SlavePath(), name));
    sim::Simulator second;  // the same adapter after a replug: another device node
    ASSERT_TRUE(second.Start(false));
    auto loop = MakeLoop(ClockRule::Never, {});
    loop->Tick();
    ASSERT_TRUE(loop->LinkUp());
    QFile::remove(sandbox.Folder() + "/COM4");
    QFile::remove(name);
    loop->Tick();
    EXPECT_FALSE(loop->LinkUp());
    ASSERT_TRUE(sandbox.Link(second, 6));
    steadyNow += std::chrono::seconds(5);
    loop->Tick();
    EXPECT_FALSE(loop->LinkUp());  // a device node that is not ours
    EXPECT_TRUE(second.Requests().empty());
    ASSERT_TRUE(QFile::link(second.SlavePath(), name));
    steadyNow += std::chrono::seconds(5);
    loop->Tick();
    EXPECT_TRUE(loop->LinkUp());
    EXPECT_EQ(Link.DevicePort, 6);
}

// A station started by the shipped service unit: its system call filter refuses the
// kernel's clock calls, adjtimex even to read.  Then systemd-timesyncd's flag file tells
// whether the clock is synchronised.  The refusal is made for real in a child process
// (seccomp), with the flag present and absent.
TEST(ClockSync, WhereTheKernelRefusesToTellTimesyncdsFlagDoes) {
    QTemporaryDir dir;
    const std::string flag = QFile::encodeName(dir.filePath("synchronized")).toStdString();
    auto syncedInAFilteredChild = [&flag](bool flagThere) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (flagThere) ::close(::open(flag.c_str(), O_CREAT | O_WRONLY, 0644));
            SetTimesyncFlagPath(flag);
            sock_filter code[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                // The C library reads the status through either call.
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_adjtimex, 1, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_adjtime, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                ::_exit(3);
            timex tx{};
            if (::adjtimex(&tx) != -1) ::_exit(4);  // the filter is in force
            ::_exit(SystemClockSynced() ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::unlink(flag.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(syncedInAFilteredChild(true), 1);
    EXPECT_EQ(syncedInAFilteredChild(false), 0);
}

