// veresk-cli as a whole process, every command against the simulator on a
// pseudo-terminal, linked into a private port map (XDG_CONFIG_HOME): output, exit codes
// and what went over the wire.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <unistd.h>

#include "archive/export.h"
#include "link/codecs.h"
#include "settings/parameters.h"
#include "support/cli_support.h"
#include "support/test_support.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

// The device on COM4 and a second, silent simulator on COM2 that answers nothing (a
// port that opens but holds no dosimeter); both log what reaches them.
class CliRun : public ::testing::Test {
protected:
    // Before every test both simulators start on pseudo-terminals, the second one is told never to
    // answer, and the sandbox maps COM4 to the device and COM2 to the silent one, so a search
    // meets a port that opens but holds no dosimeter.
    void SetUp() override {
        ASSERT_TRUE(device.Start(false));
        ASSERT_TRUE(silent.Start(false));
        silent.SetSilent(true);
        ASSERT_TRUE(sandbox.Link(device, 4));
        ASSERT_TRUE(sandbox.Link(silent, 2));
        // The values the status test expects for dose rate, dose, temperature and battery come
        // from SetKnownReadings, not from the state set below.
        SetKnownReadings(device);
        device.WithDevice([](sim::Device& d) {
            auto& s = d.State();
            s.charging = true;
            s.pulseCount = 1234;
            s.measurementCount = 42;
            s.measurementTime = 30;
            s.runningTime = 93784;
            auto& p = s.parameters;
            // The thresholds are stored in the device's float encoding at their parameter offsets.
            // The params test expects 0.5 and 100 back as the first element of each threshold
            // array.
            EncodeDeviceFloat(0.5, p.data() + param_offset::RateThresholds);
            EncodeDeviceFloat(100, p.data() + param_offset::DoseThresholds);
            p[param_offset::FirmwareVersion] = 12;
            p[param_offset::BacklightTime] = 60;
            // The params test expects DeviceEdition 1 when this flags byte is 0x04.
            p[param_offset::EditionFlags] = 0x04;
        });
    }
    // Every request the silent port got was a probe: nothing else was written to it.
    void ExpectOnlyProbesOnTheSilentPort() {
        // With no requests logged this loop checks nothing. The ports test therefore also checks
        // the request count on its own.
        for (const sim::Request& r : silent.Requests()) {
            EXPECT_EQ(r.command, 0x10);
            EXPECT_EQ(r.length, 20);
            EXPECT_EQ(r.address, 128);
        }
    }
    // A parse failure is recorded, but the object (then empty) is still returned, so the caller's
    // value checks fail as well instead of the test stopping here.
    QJsonObject Json(const CliResult& r) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return o;
    }
    // Counts only the device simulator's requests. The tests pass 0xBB, the clock write that the
    // loop tests' ClockWrites also counts.
    size_t Count(uint8_t command) const {
        size_t n = 0;
        for (const auto& r : device.Requests()) n += r.command == command;
        return n;
    }

    PortMapSandbox sandbox;
    sim::Simulator device;
    sim::Simulator silent;
};

}  // namespace

TEST_F(CliRun, PortsListsWhatOpensAndMarksTheDevice) {
    // ports opens every mapped port, probes it and prints one tab-separated line per port: its
    // name, the canonical device path, a state and an explanation.
    const CliResult r = RunCli({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The sandbox entries are links to the pseudo-terminal slaves, so the expected path is
    // resolved with canonicalFilePath, as the command prints it.
    const auto real = [](const sim::Simulator& s) { return QFileInfo(s.SlavePath()).canonicalFilePath(); };
    EXPECT_EQ(r.out, QStringLiteral("COM2\t%1\tno-answer\ta port works here but no dosimeter answers: is it switched "
                                    "on and connected?\nCOM4\t%2\tdosimeter\tthe dosimeter answers on this port\n")
                         .arg(real(silent), real(device)));
    // Exactly one request on the silent port: a port that does not answer is probed once, not
    // retried.
    EXPECT_EQ(silent.Requests().size(), 1u);
    ExpectOnlyProbesOnTheSilentPort();
}

TEST_F(CliRun, StatusBySearchAsJsonAndAsATable) {
    // With no --port the command searches, and the silence on COM2 must not keep it from reporting
    // the device on COM4.
    const CliResult r = RunCli({"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = Json(r);
    EXPECT_EQ(o.value("port").toString(), "COM4");
    EXPECT_DOUBLE_EQ(o.value("dose_rate_usv_h").toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(o.value("dose_usv").toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(o.value("temperature_c").toDouble(), 21.5);
    EXPECT_DOUBLE_EQ(o.value("battery_mv").toDouble(), 3900);
    EXPECT_TRUE(o.value("charging").toBool());
    EXPECT_EQ(o.value("pulse_count").toInt(), 1234);
    EXPECT_EQ(o.value("measurement_count").toInt(), 42);
    EXPECT_EQ(o.value("running_time_s").toInt(), 93784);
    // SetUp leaves the device clock in step, so the reported offset only has to be within a second
    // of the PC.
    EXPECT_LE(std::abs(o.value("clock_offset_s").toInt()), 1);
    ExpectOnlyProbesOnTheSilentPort();

    // The table form is a second, separate run that searches again, so the silent port is checked
    // once more afterwards.
    const CliResult table = RunCli({"status"});
    ASSERT_EQ(table.exitCode, 0);
    // A table line is a label, padding spaces and a value, matched by a regular expression so the
    // column width does not matter. The dose rate is shown with three decimals.
    EXPECT_TRUE(table.out.contains(QRegularExpression("dose rate +0.250 uSv/h\\n"))) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QRegularExpression("charging +yes\\n")));
    ExpectOnlyProbesOnTheSilentPort();
}

TEST_F(CliRun, StatusByNumberAndByPathLeavesAnOffClockAlone) {
    // An hour's offset must be reported within 2 s. The zero count of clock writes further down
    // shows that status only reads the clock.
    device.WithDevice([](sim::Device& d) { d.State().clockOffset = 3600; });
    const CliResult byNumber = RunCli({"status", "--json", "--port", "4"});
    ASSERT_EQ(byNumber.exitCode, 0) << byNumber.err.toStdString();
    EXPECT_NEAR(Json(byNumber).value("clock_offset_s").toDouble(), 3600, 2);
    // With --device the reported port is the path as given, not a COM name.
    const CliResult byPath = RunCli({"status", "--json", "--device", device.SlavePath()});
    ASSERT_EQ(byPath.exitCode, 0) << byPath.err.toStdString();
    EXPECT_EQ(Json(byPath).value("port").toString(), device.SlavePath());
    EXPECT_EQ(Count(0xBB), 0u);
    EXPECT_TRUE(silent.Requests().empty());  // a named port: no search at all
}

TEST_F(CliRun, ParamsAsJsonAndAsATable) {
    const CliResult r = RunCli({"params", "--json", "--port", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = Json(r);
    EXPECT_EQ(o.value("FirmwareVersion").toInt(), 12);
    EXPECT_EQ(o.value("BacklightTime").toInt(), 60);
    EXPECT_EQ(o.value("DeviceEdition").toInt(), 1);
    EXPECT_DOUBLE_EQ(o.value("RateThresholds").toArray().at(0).toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(o.value("DoseThresholds").toArray().at(0).toDouble(), 100);
    const CliResult table = RunCli({"params"});
    ASSERT_EQ(table.exitCode, 0);
    EXPECT_TRUE(table.out.contains(QRegularExpression("FirmwareVersion +12\\n"))) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QRegularExpression("RateThresholds\\[0\\] +0.5\\n")));
}

TEST_F(CliRun, ArchiveImageIsTheDevicesMemory) {
    sim::Options full;
    full.genSessions = 40;
    // 40 sessions of 80 records each give the 3200 measurements the summary line must report.
    full.genRecords = 80;  // fills all 16 blocks
    sim::Simulator loaded(full);
    ASSERT_TRUE(loaded.Start(false));
    ASSERT_TRUE(sandbox.Link(loaded, 6));
    std::vector<uint8_t> memory;
    loaded.WithDevice([&](sim::Device& d) { memory = d.State().archive; });
    QTemporaryDir out;
    const QString bin = out.path() + "/a.bin";
    const QString csv = out.path() + "/a.csv";
    // archive writes the raw memory image to --out and its CSV export to --csv in one run.
    const CliResult r = RunCli({"archive", "--out", bin, "--csv", csv, "--port", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(bin);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray image = f.readAll();
    // The image must be exactly 32768 bytes and equal, byte for byte, the simulator's memory as it
    // was copied before the download.
    ASSERT_EQ(image.size(), 32768);
    EXPECT_EQ(image, QByteArray(reinterpret_cast<const char*>(memory.data()), 32768));
    EXPECT_TRUE(r.out.contains("40 sessions, 3200 measurements")) << r.out.toStdString();
    // The program's export of that image, byte for byte.
    QFile c(csv);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    ArchiveImageT expected{};
    // Only the first kArchiveSize bytes are copied into the fixed-size image. ArchiveCsv of that
    // image is the text the command's CSV must match.
    std::copy_n(memory.begin(), kArchiveSize, expected.begin());
    const QByteArray text = c.readAll();
    EXPECT_EQ(text, ArchiveCsv(expected));
    EXPECT_TRUE(text.startsWith("session,record,time,dose_rate_usv_h\r\n"));
    // One header line plus 3200 measurement lines, each ended by CRLF, gives 3201.
    EXPECT_EQ(text.count("\r\n"), 3201);
    size_t blocks = 0;
    // Each archive block takes one request, so 16 requests mean no block was skipped or fetched
    // twice.
    for (const auto& q : loaded.Requests()) blocks += q.command == 0x25;
    EXPECT_EQ(blocks, 16u);
}

// The port a command works on is claimed as the program claims it (a --device path
// too), a port another program holds is left alone, and the claims are gone however the
// command ends: normally, or by SIGINT, SIGTERM or SIGHUP in the middle of a download.
TEST_F(CliRun, PortClaimsAreMadeAndAlwaysGiveUp) {
    // The canonical tty path also names the lock file: "LCK.." followed by the device node's file
    // name, in the sandbox's lock folder.
    const QByteArray tty = QFileInfo(device.SlavePath()).canonicalFilePath().toLocal8Bit();
    const QString lockFile = sandbox.LockFolder() + "/LCK.." + QFileInfo(QString::fromLocal8Bit(tty)).fileName();
    const auto locks = [&] { return QDir(sandbox.LockFolder()).entryList(QDir::Files | QDir::System); };
    // Returns the TIOCGEXCL state: 0 when the tty is not in exclusive mode and nonzero when it is.
    // It stays -1 when the open itself is refused, and the checks below count that as exclusive
    // too.
    const auto exclusive = [&] {
        const int fd = ::open(tty.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int on = -1;
        if (fd >= 0) ::ioctl(fd, TIOCGEXCL, &on);
        if (fd >= 0) ::close(fd);
        return on;
    };

    // Held by another program (an exclusive flock): neither a number nor a path gets it.
    {
        // This process takes the flock itself, so the ports output below names this test's own
        // process and PID as the holder.
        const int other = ::open(tty.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        for (const QStringList& args : {QStringList{"status", "--device", device.SlavePath()},
                                        QStringList{"status", "--port", "4"}}) {
            const CliResult r = RunCli(args);
            // Exit code 2 for a port that cannot be opened, whether it is named by path or by
            // number.
            EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("cannot open port")) << r.err.toStdString();
        }
        // While the device's port is held, even ports ends with code 2. Its last line names the
        // holder by the name in /proc/self/comm and by getpid.
        const CliResult busy = RunCli({"ports"});  // listed as held, by this process (the flock's owner)
        EXPECT_EQ(busy.exitCode, 2) << busy.err.toStdString();
        QFile comm("/proc/self/comm");
        ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
        const QString self = QString::fromLocal8Bit(comm.readAll()).trimmed();
        EXPECT_TRUE(busy.out.endsWith(QStringLiteral("COM4\t%1\theld\theld by another program: %2 (PID %3)\n")
                                          .arg(QString::fromLocal8Bit(tty), self)
                                          .arg(::getpid())))
            << busy.out.toStdString();
        ::close(other);
        // None of the refused commands sent anything to the device.
        EXPECT_TRUE(device.Requests().empty());
        // Once the descriptor holding the flock is closed, the port is listed again.
        const CliResult ports = RunCli({"ports"});
        EXPECT_TRUE(ports.out.contains("COM4")) << ports.out.toStdString();  // free again
    }

    // While a log runs on a --device path its claims stand, under the device's own name.
    {
        QTemporaryDir csv;
        // CliProcess runs the log in the background until Terminate. "link up" on standard error
        // means the port has been claimed.
        CliProcess log({"log", "--device", device.SlavePath(), "--csv-dir", csv.path()});
        ASSERT_TRUE(log.WaitForErr("link up", 10000)) << log.Err().toStdString();
        // Exactly one lock file, named after the device node, although the log was given a path.
        EXPECT_EQ(locks(), QStringList{QFileInfo(lockFile).fileName()});
        EXPECT_NE(exclusive(), 0);  // exclusive mode (the open is refused, or shows it)
        // A second command on the same port is refused with code 2 while the log holds it.
        const CliResult other = RunCli({"status", "--port", "4"});
        EXPECT_EQ(other.exitCode, 2) << other.err.toStdString();
        // Terminate must end the log with exit code 0. After that both the lock file and the
        // exclusive mode must be gone.
        EXPECT_EQ(log.Terminate(), 0);
        EXPECT_TRUE(locks().isEmpty());
        EXPECT_EQ(exclusive(), 0);
    }

    // A download cut short by a signal.
    sim::Options full;
    full.genSessions = 40;
    full.genRecords = 80;
    sim::Simulator loaded(full);
    // Paced answers stretch the download to several seconds, so the signal arrives in the middle
    // of it.
    loaded.SetPaced(true);  // about 6 s for the whole memory
    ASSERT_TRUE(loaded.Start(false));
    ASSERT_TRUE(sandbox.Link(loaded, 6));
    const QByteArray loadedTty = QFileInfo(loaded.SlavePath()).canonicalFilePath().toLocal8Bit();
    QTemporaryDir out;
    // Each signal gets a fresh run with a cleared request log, so WaitForRequests counts only this
    // run's requests.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        loaded.ClearLog();
        QProcess cli;
        cli.setProcessEnvironment(CliEnvironment());
        cli.start(QStringLiteral(VERESK_CLI), {"archive", "--port", "6", "--out", out.path() + "/a.bin"});
        ASSERT_TRUE(cli.waitForStarted(10000));
        // Three requests mean the download has begun, so exactly one lock file must exist at this
        // point.
        ASSERT_TRUE(loaded.WaitForRequests(3, 10000));  // the download is under way
        ASSERT_EQ(locks().size(), 1);
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        ASSERT_TRUE(cli.waitForFinished(5000));
        // CrashExit means the signal itself ended the process rather than a returned exit code.
        // Even so, the claims must be released and no partial image left.
        EXPECT_EQ(cli.exitStatus(), QProcess::CrashExit);  // ended by the signal, at once
        EXPECT_FALSE(QFile::exists(out.path() + "/a.bin"));
        EXPECT_TRUE(locks().isEmpty());
        // Opening the tty again must succeed and show exclusive mode cleared.
        const int fd = ::open(loadedTty.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        int on = -1;
        ::ioctl(fd, TIOCGEXCL, &on);
        EXPECT_EQ(on, 0);  // not left in exclusive mode
        ::close(fd);
        // The next command works at once, though the device is still sending the rest of
        // the block it was asked for.
        const CliResult next = RunCli({signal == SIGTERM ? "params" : "status", "--port", "6"});
        // Exit code 0 shows that the leftover bytes of the interrupted block do not spoil the next
        // exchange. SIGTERM is followed by params, the other signals by status.
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    }
}

TEST_F(CliRun, SetClockPutsTheDeviceClockInStep) {
    // The clock starts 5000 s behind. Afterwards the simulator's own offset must be within 1 s,
    // after exactly one clock write.
    device.WithDevice([](sim::Device& d) { d.State().clockOffset = -5000; });
    // No port is given, so set-clock searches, and the silent port must still see nothing but
    // probes.
    const CliResult r = RunCli({"set-clock"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("device clock set: ")) << r.out.toStdString();
    EXPECT_EQ(Count(0xBB), 1u);
    long long offset = 0;
    device.WithDevice([&](sim::Device& d) { offset = d.State().clockOffset; });
    EXPECT_LE(std::abs(offset), 1);
    ExpectOnlyProbesOnTheSilentPort();
}

// A device that takes the command but keeps its clock: set-clock reads the clock back
// and does not call that a success.
TEST_F(CliRun, SetClockFailsWhenTheClockDidNotTake) {
    // ignoreClock makes the simulator accept the write but keep its offset unchanged.
    device.WithDevice([](sim::Device& d) {
        d.State().clockOffset = -5000;
        d.State().ignoreClock = true;
    });
    const CliResult r = RunCli({"set-clock", "--port", "4"});
    // Exit code 3, the code also used for link failures, and standard output stays empty because
    // nothing was set.
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("the device clock did not take the setting: -500")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(Count(0xBB), 1u);
}

// What a command prints has to reach its standard output: a full disk is a file error.
TEST_F(CliRun, AFailedStandardOutputIsExitCodeFour) {
    // The cases include --help, which opens no port, so a failed write is caught even for plain
    // help text.
    for (const QStringList& args : {QStringList{"status", "--json", "--port", "4"}, QStringList{"params", "--port", "4"},
                                    QStringList{"ports"}, QStringList{"log", "--help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.setProcessEnvironment(CliEnvironment());
        // /dev/full opens without error but fails every write, as a full disk would.
        p.setStandardOutputFile("/dev/full");
        p.start(QStringLiteral(VERESK_CLI), args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // NormalExit with code 4: the failed write is reported and the program returns instead of
        // being ended by a signal.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 4) << err.toStdString();
        EXPECT_TRUE(err.contains("veresk-cli: cannot write to standard output: ")) << err.toStdString();
    }
}

// The log as it runs on this machine, against the kernel's own time status: while the
// system clock is not synchronised the device clock is left alone and the log says so;
// --clock always sets it anyway.
TEST_F(CliRun, LogFollowsTheKernelsClockSynchronisation) {
    // adjtimex with a zeroed timex only reads the kernel's time status, and its return value is
    // the clock state.
    timex tx{};
    const int state = ::adjtimex(&tx);
    ASSERT_NE(state, -1);
    // Synchronised means the state is not TIME_ERROR and STA_UNSYNC is clear. The expectations
    // below follow whichever state this machine is in.
    const bool synced = state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
    device.WithDevice([](sim::Device& d) { d.State().clockOffset = 100; });
    QTemporaryDir scratch;
    {
        // The textfile sink gives the log a sink that writes only into the scratch folder.
        CliProcess cli({"log", "--port", "4", "--textfile", scratch.path() + "/x.prom"});
        ASSERT_TRUE(cli.WaitForErr("link up: COM4", 10000)) << cli.Err().toStdString();
        // Two seconds after link up give the log time to read the device and decide about its
        // clock.
        QThread::sleep(2);
        EXPECT_EQ(cli.Terminate(), 0);
        EXPECT_EQ(cli.Err().contains("the PC clock is not synchronised"), !synced) << cli.Err().toStdString();
        // One clock write when the system clock is synchronised and none when it is not. The 100 s
        // offset makes a write due in either case.
        EXPECT_EQ(Count(0xBB), synced ? 1u : 0u) << cli.Err().toStdString();
    }
    device.ClearLog();
    // With --clock always the clock is set whatever the kernel says, so "device clock set" must
    // appear and no warning about synchronisation may be printed.
    CliProcess cli({"log", "--port", "4", "--textfile", scratch.path() + "/x.prom", "--clock", "always"});
    ASSERT_TRUE(cli.WaitForErr("device clock set", 10000)) << cli.Err().toStdString();
    EXPECT_EQ(cli.Terminate(), 0);
    EXPECT_FALSE(cli.Err().contains("not synchronised")) << cli.Err().toStdString();
}

TEST_F(CliRun, ExitCodesAndMessages) {
    QTemporaryDir scratch;
    struct Case {
        const char* what;
        QStringList args;
        std::function<void()> prepare;
        int code;
        std::string err;
    };
    // The cases run in order, and their prepare steps change the shared simulators for good.
    // SetShortBy(5) stays until the next case resets it, and the corruption of 100 CRCs carries
    // over into the params case, which has no prepare step. CorruptNextCrc(0) clears it before the
    // archive case, and removing COM4 and then COM2 ends with no port at all, so the order
    // matters.
    const std::vector<Case> cases = {
        {"usage", {"stat"}, nullptr, 1, "unknown command 'stat'"},
        {"usage", {"status", "--port", "300"}, nullptr, 1, "--port needs a number from 1 to 255"},
        {"no such port", {"status", "--port", "9"}, nullptr, 2, "cannot open port COM9"},
        {"named silent port", {"params", "--port", "2"}, nullptr, 2, "no answer from the dosimeter on COM2"},
        {"named silent port", {"status", "--port", "2"}, nullptr, 2, "no answer from the dosimeter on COM2"},
        {"short answers", {"status", "--port", "4"}, [&] { device.SetShortBy(5); }, 3, "link failure on COM4"},
        {"bad CRCs", {"status", "--port", "4"}, [&] { device.SetShortBy(0), device.CorruptNextCrc(100); }, 3,
         "CRC error on COM4"},
        {"bad CRCs", {"params", "--port", "4"}, nullptr, 3, "CRC error on COM4"},
        {"unwritable image", {"archive", "--port", "4", "--out", scratch.path() + "/no/such/a.bin"},
         [&] { device.CorruptNextCrc(0); }, 4, "cannot write"},
        {"unwritable CSV", {"archive", "--port", "4", "--out", scratch.path() + "/a.bin", "--csv", scratch.path() + "/no/a.csv"},
         nullptr, 4, "cannot write " + (scratch.path() + "/no/a.csv: ").toStdString()},
        {"CSV folder under a file", {"log", "--port", "4", "--csv-dir", scratch.path() + "/a.bin/log"},
         [&] { QFile f(scratch.path() + "/a.bin"); f.open(QIODevice::WriteOnly); }, 4, "the folder cannot be created"},
        {"unwritable textfile", {"log", "--port", "4", "--textfile", scratch.path() + "/no/such/x.prom"}, nullptr, 4,
         "cannot write " + (scratch.path() + "/no/such/x.prom: ").toStdString()},
        {"no device anywhere", {"status"}, [&] { QFile::remove(sandbox.Folder() + "/COM4"); }, 2,
         "the dosimeter answers on no port"},
        {"no port at all", {"ports"}, [&] { QFile::remove(sandbox.Folder() + "/COM2"); }, 2, "no port can be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (": " + c.args.join(' ')).toStdString());
        // prepare runs just before its command, so its change is in force for that case and for
        // every later one.
        if (c.prepare) c.prepare();
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, c.code);
        // Every error message begins with the program's name.
        EXPECT_TRUE(r.err.startsWith("veresk-cli: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromStdString(c.err))) << r.err.toStdString();
        // Only usage errors (code 1) may print to standard output; every other failure must leave
        // it empty.
        EXPECT_TRUE(c.code == 1 || r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST_F(CliRun, HelpOnEveryCommandInBothLanguages) {
    // Each command's help exits 0 and prints only to standard output. The check after the loop
    // shows that no help run sent anything to either simulator.
    for (const char* command : {"ports", "status", "params", "archive", "set-clock", "log"}) {
        SCOPED_TRACE(command);
        const CliResult r = RunCli({command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: veresk-cli %1").arg(command))) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty());
    }
    EXPECT_TRUE(device.Requests().empty() && silent.Requests().empty());
    // LC_ALL is set in this process before systemEnvironment copies it, so the child runs in the
    // Russian locale. It is put back to C.UTF-8 right after, so later runs in this test print
    // English.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VERESK_CLI), {"status", "--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    qputenv("LC_ALL", "C.UTF-8");
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).startsWith(QString::fromUtf8("Использование: veresk-cli status")));
    // No command at all is a usage error: code 1, with the general usage line on standard error.
    const CliResult none = RunCli({});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains("Usage: veresk-cli COMMAND"));
}
