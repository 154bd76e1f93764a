// The port diagnosis on real processes and devices, through veresk-cli as a whole
// process: an ordinary user (setpriv to nobody) before and after joining the group, a
// pseudo-terminal held by a sleep, a live UUCP lock, an flock, a silent port, a
// dangling link, a regular file, and the machine's findings over a fake sysfs with
// processes named brltty and ModemManager (copies of sleep).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "support/cli_support.h"
#include "support/test_support.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

// A pseudo-terminal whose master this process keeps (the far end of the line); the
// slave is raw and closed unless a test holds it.
struct Pty {
    int master = -1;
    QString slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);  // the programs this test starts are not its far end
        slave = QString::fromLocal8Bit(ptsname(master));
        const int fd = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios t{};
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        if (fd >= 0) ::close(fd);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    // True when nothing was ever written to the port (no bytes wait at the far end).
    bool NothingWritten() const {
        char c;
        return ::read(master, &c, 1) <= 0;
    }
};

// A harmless program under another name: a copy of sleep.
class NamedSleep {
public:
    NamedSleep(const QString& folder, const QString& name) {
        const QString copy = folder + '/' + name;
        QFile::copy(QStringLiteral("/bin/sleep"), copy);
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther | QFileDevice::ReadOther);
        process_.start(copy, {"120"});
        process_.waitForStarted(5000);
    }
    explicit NamedSleep(const QString& stdinFile = {}) {
        if (!stdinFile.isEmpty()) process_.setStandardInputFile(stdinFile);
        process_.start(QStringLiteral("sleep"), {"120"});
        process_.waitForStarted(5000);
    }
    ~NamedSleep() { Stop(); }
    int Pid() const { return static_cast<int>(process_.processId()); }
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

class Diagnosis : public ::testing::Test {
protected:
    // Runs veresk-cli, optionally behind a command (setpriv ...), with extra variables.
    CliResult Run(const QStringList& args, const QStringList& before = {}, const QStringList& vars = {}) {
        QProcess p;
        QProcessEnvironment env = CliEnvironment();
        for (const QString& v : vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        p.setProcessEnvironment(env);
        if (before.isEmpty()) {
            p.start(QStringLiteral(VERESK_CLI), args);
        } else {
            p.start(before.front(), before.mid(1) + QStringList{QStringLiteral(VERESK_CLI)} + args);
        }
        CliResult r;
        if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // ports --json, by port name.
    std::map<QString, QJsonObject> Ports(const CliResult& r) {
        std::map<QString, QJsonObject> ports;
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        for (const QJsonValue& v : o.value("ports").toArray()) ports[v.toObject().value("port").toString()] = v.toObject();
        return ports;
    }
    QStringList Findings(const CliResult& r) {
        QStringList names;
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out.toUtf8()).object().value("findings").toArray())
            names << v.toObject().value("finding").toString();
        return names;
    }
    bool LinkAs(const QString& target, int com) {
        const QString link = sandbox.Folder() + QStringLiteral("/COM%1").arg(com);
        QFile::remove(link);
        return QFile::link(target, link);
    }
    // The sandbox's folders reachable by an ordinary user.
    void OpenToEveryone() {
        for (QString dir = sandbox.Folder(); dir.startsWith(QDir::tempPath() + '/'); dir = QFileInfo(dir).path())
            ::chmod(dir.toLocal8Bit().constData(), 0755);
    }
    static int DialoutGid() {
        const group* g = ::getgrnam("dialout");
        return g ? static_cast<int>(g->gr_gid) : -1;
    }

    PortMapSandbox sandbox;
    QTemporaryDir scratch;
};

const QStringList kNobody{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

}  // namespace

TEST_F(Diagnosis, AnOrdinaryUserOutsideTheGroupIsToldHowToJoinIt) {
    const int dialout = DialoutGid();
    ASSERT_GE(dialout, 0);
    sim::Simulator device;
    ASSERT_TRUE(device.Start(false));
    const QByteArray tty = QFileInfo(device.SlavePath()).canonicalFilePath().toLocal8Bit();
    ASSERT_EQ(::chown(tty.constData(), 0, static_cast<gid_t>(dialout)), 0);
    ASSERT_EQ(::chmod(tty.constData(), 0660), 0);
    ASSERT_TRUE(sandbox.Link(device, 3));
    OpenToEveryone();

    // Not in the group at all.
    CliResult r = Run({"ports", "--json"}, kNobody);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    QJsonObject com3 = Ports(r)["COM3"];
    EXPECT_EQ(com3.value("state").toString(), "no-permission") << r.out.toStdString();
    EXPECT_EQ(com3.value("device").toString(), QString::fromLocal8Bit(tty));
    QString reason = com3.value("reason").toString();
    EXPECT_TRUE(reason.contains("belongs to user root and group dialout")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("sudo usermod -aG dialout $USER")) << reason.toStdString();
    EXPECT_FALSE(reason.contains("log out")) << reason.toStdString();
    EXPECT_TRUE(com3.value("holder").isNull());
    r = Run({"ports"}, kNobody, {"LC_ALL=ru_RU.UTF-8"});
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("\tno-permission\tнет доступа: %1 принадлежит пользователю root и группе dialout")
                                   .arg(QString::fromLocal8Bit(tty))))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("sudo usermod -aG dialout $USER"));
    // A command that cannot open the port says why.
    r = Run({"status", "--port", "3"}, kNobody);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("cannot open port COM3\nveresk-cli: COM3 (" + QString::fromLocal8Bit(tty) + "): no-permission: "))
        << r.err.toStdString();

    // Listed in the group file, but started without the group: log in again.
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("etc"));
    QFile groups(root.path() + "/etc/group");
    ASSERT_TRUE(groups.open(QIODevice::WriteOnly));
    groups.write(QStringLiteral("root:x:0:\ndialout:x:%1:anna,nobody\n").arg(dialout).toUtf8());
    groups.close();
    ::chmod(root.path().toLocal8Bit().constData(), 0755);
    const QStringList rooted{"VERESK_SYSTEM_ROOT=" + root.path()};
    r = Run({"ports", "--json"}, kNobody, rooted);
    reason = Ports(r)["COM3"].value("reason").toString();
    EXPECT_TRUE(reason.contains("user nobody is already in that group but this program was started without it: log out and in again"))
        << reason.toStdString();
    EXPECT_FALSE(reason.contains("usermod"));
    r = Run({"ports"}, kNobody, rooted + QStringList{"LC_ALL=ru_RU.UTF-8"});
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("пользователь nobody уже в этой группе, но программа запущена без неё: "
                                                 "выйдите из системы и войдите снова")))
        << r.out.toStdString();

    // After the fix (the process carries the group) the dosimeter is found.
    r = Run({"ports"}, {"setpriv", "--reuid=nobody", "--regid=nogroup", QStringLiteral("--groups=%1").arg(dialout)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("COM3\t" + QString::fromLocal8Bit(tty) + "\tdosimeter\t")) << r.out.toStdString();
    ::chown(tty.constData(), 0, 0);
}

TEST_F(Diagnosis, APortAnotherProgramHoldsNamesItAndIsNeverWritten) {
    Pty bySleep, byLock, byFlock, staleLock;
    NamedSleep holder(bySleep.slave);  // a plain sleep with the port as its input
    ASSERT_GT(holder.Pid(), 0);
    ASSERT_TRUE(LinkAs(bySleep.slave, 1));
    NamedSleep owner;  // the owner of a UUCP lock file that does not open the port
    const auto writeLock = [&](const Pty& p, int pid) {
        QFile lock(sandbox.LockFolder() + "/LCK.." + QFileInfo(p.slave).fileName());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    };
    writeLock(byLock, owner.Pid());
    ASSERT_TRUE(LinkAs(byLock.slave, 2));
    NamedSleep gone;
    const int gonePid = gone.Pid();
    gone.Stop();
    writeLock(staleLock, gonePid);  // the lock of a process that has ended holds nothing
    ASSERT_TRUE(LinkAs(staleLock.slave, 3));
    const int flocked = ::open(byFlock.slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(flocked, 0);
    ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(LinkAs(byFlock.slave, 4));
    Pty exclusive;  // in exclusive mode, set by a program that has since let go of nothing we can see
    const int excl = ::open(exclusive.slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(excl, 0);
    ASSERT_EQ(::ioctl(excl, TIOCEXCL), 0);
    ASSERT_TRUE(LinkAs(exclusive.slave, 5));
    QFile comm("/proc/self/comm");
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString self = QString::fromLocal8Bit(comm.readAll()).trimmed();

    const CliResult r = Run({"ports", "--json"});
    EXPECT_EQ(r.exitCode, 2);
    auto ports = Ports(r);
    struct Expected {
        const char* port;
        const char* state;
        int pid;
        QString command;
    };
    for (const Expected& e : {Expected{"COM1", "held", holder.Pid(), "sleep"}, Expected{"COM2", "held", owner.Pid(), "sleep"},
                              Expected{"COM3", "no-answer", 0, {}}, Expected{"COM4", "held", ::getpid(), self}}) {
        SCOPED_TRACE(e.port);
        const QJsonObject o = ports[e.port];
        EXPECT_EQ(o.value("state").toString(), e.state) << r.out.toStdString();
        if (e.pid == 0) {
            EXPECT_TRUE(o.value("holder").isNull());
            continue;
        }
        EXPECT_EQ(o.value("holder").toObject().value("pid").toInt(), e.pid);
        EXPECT_EQ(o.value("holder").toObject().value("command").toString(), e.command);
        EXPECT_EQ(o.value("reason").toString(),
                  QStringLiteral("held by another program: %1 (PID %2)").arg(e.command).arg(e.pid) +
                      (QString(e.port) == "COM2" ? ", lock file LCK.." + QFileInfo(byLock.slave).fileName() : QString()));
    }
    // The held ports got nothing; the free one got the probe.
    EXPECT_TRUE(bySleep.NothingWritten());
    EXPECT_TRUE(byLock.NothingWritten());
    EXPECT_TRUE(byFlock.NothingWritten());
    EXPECT_FALSE(staleLock.NothingWritten());
    EXPECT_EQ(ports["COM5"].value("state").toString(), "busy");
    EXPECT_EQ(ports["COM5"].value("reason").toString(), "held by another program (exclusive mode)");
    EXPECT_TRUE(exclusive.NothingWritten());

    const CliResult ru = Run({"status", "--port", "1"}, {}, {"LC_ALL=ru_RU.UTF-8"});
    EXPECT_EQ(ru.exitCode, 2);
    EXPECT_TRUE(ru.err.contains(QString::fromUtf8("held: порт занят другой программой: sleep (PID %1)").arg(holder.Pid())))
        << ru.err.toStdString();
    ::close(flocked);
    ::close(excl);
}

TEST_F(Diagnosis, SilentPortDanglingLinkAndRegularFile) {
    sim::Simulator device;
    ASSERT_TRUE(device.Start(false));
    ASSERT_TRUE(sandbox.AddSilentPort(1));
    ASSERT_TRUE(LinkAs(scratch.path() + "/ttyUSB7", 2));  // nothing there
    QFile plain(scratch.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(LinkAs(plain.fileName(), 5));
    ASSERT_TRUE(sandbox.Link(device, 4));

    CliResult r = Run({"ports", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto ports = Ports(r);
    EXPECT_EQ(ports["COM1"].value("state").toString(), "no-answer");
    EXPECT_EQ(ports["COM2"].value("state").toString(), "gone");
    EXPECT_EQ(ports["COM2"].value("reason").toString(), "the link is broken: " + scratch.path() + "/ttyUSB7 does not exist");
    EXPECT_EQ(ports["COM4"].value("state").toString(), "dosimeter");
    EXPECT_EQ(ports["COM5"].value("state").toString(), "not-a-tty");
    EXPECT_EQ(ports["COM5"].value("reason").toString(), "not a serial port");
    EXPECT_TRUE(Findings(r).isEmpty());
    EXPECT_EQ(device.Requests().size(), 1u);  // the probe, once

    r = Run({"ports"}, {}, {"LC_ALL=ru_RU.UTF-8"});
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("COM2\t%1/ttyUSB7\tgone\tссылка никуда не ведёт")
                                   .arg(scratch.path())))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("\tnot-a-tty\tэто не последовательный порт")));
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("\tno-answer\tпорт работает, но дозиметр не отвечает")));

    // The failures of the other commands name each port's trouble.
    r = Run({"status", "--port", "2"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("veresk-cli: COM2 (" + scratch.path() + "/ttyUSB7): gone: the link is broken")) << r.err.toStdString();
    r = Run({"params", "--device", plain.fileName()});
    EXPECT_TRUE(r.err.contains(plain.fileName() + ": not-a-tty: not a serial port")) << r.err.toStdString();
    r = Run({"status", "--port", "9"});
    EXPECT_TRUE(r.err.contains("veresk-cli: COM9: gone: no such port")) << r.err.toStdString();
    {  // the log keeps trying, and says once why
        CliProcess log({"log", "--port", "2", "--csv-dir", scratch.path() + "/log"});
        EXPECT_TRUE(log.WaitForErr("COM2 (" + scratch.path() + "/ttyUSB7): gone: the link is broken", 10000))
            << log.Err().toStdString();
        EXPECT_TRUE(log.Err().contains("link lost: cannot open port COM2\nveresk-cli: COM2 ("));
        EXPECT_EQ(log.Terminate(), 0);
    }
    QFile::remove(sandbox.Folder() + "/COM4");
    r = Run({"status"});
    EXPECT_EQ(r.exitCode, 2);
    for (const char* line : {"the dosimeter answers on no port\n", ": no-answer: ", ": gone: ", ": not-a-tty: "})
        EXPECT_TRUE(r.err.contains(line)) << line << '\n' << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(Diagnosis, BrlttyAndModemManagerFindings) {
    // A fake sysfs: a CH340 with no tty; the real process table.
    QTemporaryDir root;
    const QString usb = root.path() + "/sys/bus/usb/devices/1-1";
    ASSERT_TRUE(QDir().mkpath(usb));
    ASSERT_TRUE(QDir().mkpath(root.path() + "/sys/class/tty/ttyS0"));
    QFile vendor(usb + "/idVendor");
    ASSERT_TRUE(vendor.open(QIODevice::WriteOnly));
    vendor.write("1a86\n");
    vendor.close();
    ASSERT_TRUE(QFile::link("/proc", root.path() + "/proc"));
    const QStringList rooted{"VERESK_SYSTEM_ROOT=" + root.path()};

    // brltty not running: only "no adapter" (the port map is empty).
    CliResult r = Run({"ports", "--json"}, {}, rooted);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(Findings(r), QStringList{"no-adapter"});
    EXPECT_TRUE(r.err.contains("no port can be opened"));

    NamedSleep brltty(scratch.path(), "brltty");
    ASSERT_GT(brltty.Pid(), 0);
    r = Run({"ports", "--json"}, {}, rooted);
    EXPECT_EQ(Findings(r), (QStringList{"no-adapter", "brltty"})) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("a USB serial chip CH340/CH341 (1a86) is plugged in but has no port")) << r.out.toStdString();
    r = Run({"ports"}, {}, rooted + QStringList{"LC_ALL=ru_RU.UTF-8"});
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("USB-адаптер CH340/CH341 (1a86) подключён, но порта для него нет")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("sudo apt remove brltty"));

    // The chip with its tty: brltty took nothing.
    ASSERT_TRUE(QDir().mkpath(usb + "/1-1:1.0/ttyUSB0"));
    ASSERT_TRUE(QDir().mkpath(root.path() + "/sys/class/tty/ttyUSB0"));
    r = Run({"ports", "--json"}, {}, rooted);
    EXPECT_TRUE(Findings(r).isEmpty()) << r.out.toStdString();
    QDir(usb + "/1-1:1.0").removeRecursively();
    QDir(root.path() + "/sys/class/tty/ttyUSB0").removeRecursively();

    // ModemManager and a ttyACM port (a device node of that name for a silent pty).
    Pty silent;
    struct stat st {};
    ASSERT_EQ(::stat(silent.slave.toLocal8Bit().constData(), &st), 0);
    const QString acm = scratch.path() + "/ttyACM0";
    ASSERT_EQ(::mknod(acm.toLocal8Bit().constData(), S_IFCHR | 0600, st.st_rdev), 0);
    ASSERT_TRUE(LinkAs(acm, 65));
    r = Run({"ports", "--json"}, {}, rooted);
    // (A pty's node outside its own file system does not open: EIO, no port behind it.)
    EXPECT_EQ(Ports(r)["COM65"].value("device").toString(), acm) << r.out.toStdString();
    EXPECT_EQ(Findings(r), QStringList{"brltty"});  // a port map entry: an adapter is there
    {
        NamedSleep modemManager(scratch.path(), "ModemManager");
        r = Run({"ports", "--json"}, {}, rooted);
        EXPECT_EQ(Findings(r), (QStringList{"brltty", "modemmanager"})) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("ENV{ID_MM_DEVICE_IGNORE}=\\\"1\\\""));
        r = Run({"ports"}, {}, rooted + QStringList{"LC_ALL=ru_RU.UTF-8"});
        EXPECT_TRUE(r.err.contains(QString::fromUtf8("работает ModemManager"))) << r.err.toStdString();

        // None of the findings while the dosimeter answers.
        sim::Simulator device;
        ASSERT_TRUE(device.Start(false));
        ASSERT_TRUE(sandbox.Link(device, 4));
        r = Run({"ports", "--json"}, {}, rooted);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Ports(r)["COM4"].value("state").toString(), "dosimeter");
        EXPECT_TRUE(Findings(r).isEmpty()) << r.out.toStdString();
        r = Run({"ports"}, {}, rooted);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}
