/*
 * Works out why each serial port does or does not reach the dosimeter, and what on the machine may
 * be in the way. On Unix, Observe gathers one port's facts in a fixed order, stopping at the first
 * fact that settles the case: the path and its resolved target, the owner and group, other
 * processes' open descriptors, the UUCP lock, any flock in /proc/locks, an open that claims
 * nothing, and an optional probe through the port opener. JudgePort turns those facts into one
 * PortState, and PortReason and PortLine turn that state into text in either language. DiagnoseAll
 * closes the device port, reads the process table once, walks COM1 to kHighestPort, and then
 * judges machine facts such as USB serial nodes, adapter chips without a tty, brltty and
 * ModemManager. All system reads can be pointed at another tree through SetSystemRoot or
 * VERESK_SYSTEM_ROOT.
 */
#include "link/diagnosis.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "link/discovery.h"
#include "link/link.h"
#include "link/port.h"
#include "shell/texts.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "link/port_unix.h"
#endif

namespace veresk {

namespace {

// Holds the root given to SetSystemRoot in a function-local static; while it is empty,
// CurrentSystemPlaces falls back to the environment variable and then to the real system paths.
QString& RootSlot() {
    static QString root;
    return root;
}

// Short form of Tr: lang picks one text of the pair, so the table below stays readable.
QString T(const TextPair& t, int lang) { return Tr(t, lang); }

namespace txt {
// Each pair holds the Russian text first and the English text second; the %n placeholders are
// filled by the .arg calls in PortReason and FindingText.
constexpr TextPair Dosimeter{"дозиметр отвечает на этом порту", "the dosimeter answers on this port"};
constexpr TextPair NoAnswer{"порт работает, но дозиметр не отвечает: включён ли он и подключён ли кабель?",
                            "a port works here but no dosimeter answers: is it switched on and connected?"};
// %3 appears twice, and both are filled by the same third argument, so the group named in the
// usermod command is always the device's group.
constexpr TextPair NoPermission{"нет доступа: %1 принадлежит пользователю %2 и группе %3; доступ даёт команда "
                                "sudo usermod -aG %3 $USER (действует после нового входа в систему)",
                                "no permission: %1 belongs to user %2 and group %3; to get access run "
                                "sudo usermod -aG %3 $USER (it takes effect at the next login)"};
constexpr TextPair LogInAgain{"нет доступа: %1 принадлежит группе %2; пользователь %3 уже в этой группе, но "
                              "программа запущена без неё: выйдите из системы и войдите снова",
                              "no permission: %1 belongs to group %2; user %3 is already in that group but this "
                              "program was started without it: log out and in again"};
constexpr TextPair NoGroupAccess{"нет доступа: %1 принадлежит пользователю %2 и группе %3, и группе доступ не дан; "
                                 "обратитесь к администратору компьютера",
                                 "no permission: %1 belongs to user %2 and group %3, and the group has no access; "
                                 "ask the computer's administrator"};
constexpr TextPair HeldBy{"порт занят другой программой: %1 (PID %2)", "held by another program: %1 (PID %2)"};
constexpr TextPair HeldByPid{"порт занят другой программой (PID %1)", "held by another program (PID %1)"};
constexpr TextPair LockFileNote{", файл блокировки %1", ", lock file %1"};
constexpr TextPair Busy{"порт занят другой программой", "held by another program"};
constexpr TextPair BusyExclusive{"порт занят другой программой (монопольный режим)",
                                 "held by another program (exclusive mode)"};
constexpr TextPair BusyFlock{"порт занят другой программой (flock)", "held by another program (flock)"};
constexpr TextPair BusyErrno{"порт не открывается: %1", "the port does not open: %1"};
constexpr TextPair NoSuchPort{"такого порта нет", "no such port"};
constexpr TextPair Broken{"ссылка никуда не ведёт: %1 не существует", "the link is broken: %1 does not exist"};
constexpr TextPair NoHardware{"нет устройства: %1 есть, но порта за ним нет", "no device: %1 exists but no port is behind it"};
constexpr TextPair NotATty{"это не последовательный порт", "not a serial port"};

constexpr TextPair NoAdapter{"USB-адаптера последовательного порта нет: подключите дозиметр; если он подключён, "
                             "смотрите остальные сведения ниже",
                             "no USB serial adapter is present: plug the dosimeter in; if it is plugged in, see "
                             "the other findings below"};
constexpr TextPair Brltty{"USB-адаптер %1 подключён, но порта для него нет, и работает brltty (служба дисплеев "
                          "Брайля), которая забирает такие адаптеры: удалите пакет brltty (sudo apt remove brltty) "
                          "или отключите его правило udev, затем подключите дозиметр заново",
                          "a USB serial chip %1 is plugged in but has no port, and brltty (the Braille display "
                          "service) runs, which takes such adapters: remove the brltty package (sudo apt remove "
                          "brltty) or disable its udev rule, then plug the dosimeter in again"};
constexpr TextPair ModemManager{"работает ModemManager: он может несколько секунд держать новые порты ttyACM; чтобы "
                                "он их не трогал, добавьте правило udev с ENV{ID_MM_DEVICE_IGNORE}=\"1\" для адаптера",
                                "ModemManager runs: it may hold new ttyACM ports for a few seconds; to make it leave "
                                "them alone, add a udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the adapter"};
constexpr TextPair Hint{"Дозиметр не найден: почему, покажет «Диагностика…» в окне «Связь»",
                        "No dosimeter found: \"Diagnostics…\" in the \"Connection\" dialog tells why"};
constexpr TextPair ShortHint{"Дозиметр не найден: почему — см. «Диагностика…»",
                             "No dosimeter found: see \"Diagnostics…\" for why"};
// PortStateText indexes this array by static_cast<int>(PortState), so its seven entries must
// follow the enum's order of values, one for each state that PortStateName handles.
constexpr TextPair States[] = {{"дозиметр", "dosimeter"},  {"нет ответа", "no answer"},
                               {"нет доступа", "no permission"}, {"занят", "held"},
                               {"занят", "busy"},          {"нет устройства", "gone"},
                               {"не порт", "not a serial port"}};
}  // namespace txt

// When the process's comm could not be read (it may have exited), only the PID is shown.
QString HolderText(const Holder& h, int lang) {
    if (h.command.isEmpty()) return T(txt::HeldByPid, lang).arg(h.pid);
    return T(txt::HeldBy, lang).arg(h.command).arg(h.pid);
}

}  // namespace

// Gives fixed, untranslated names for logs or machine use; a value outside the listed cases gives
// an empty string.
QString PortStateName(PortState state) {
    switch (state) {
        case PortState::Dosimeter: return QStringLiteral("dosimeter");
        case PortState::NoAnswer: return QStringLiteral("no-answer");
        case PortState::NoPermission: return QStringLiteral("no-permission");
        case PortState::Held: return QStringLiteral("held");
        case PortState::Busy: return QStringLiteral("busy");
        case PortState::Gone: return QStringLiteral("gone");
        case PortState::NotATty: return QStringLiteral("not-a-tty");
    }
    return {};
}

// The checks run in order of precedence, and the first that matches decides. For example, a device
// that another process holds open and that would also refuse us with EACCES is reported as Held,
// not NoPermission, because holders are checked before the open's errno.
PortDiagnosis JudgePort(const QString& port, const QString& device, const PortFacts& f) {
    PortDiagnosis d{port, device, PortState::Gone, std::nullopt, f};
    // Sets the state on the prepared result and returns a copy of it, so each check below ends
    // with one short return.
    const auto is = [&](PortState s) {
        d.state = s;
        return d;
    };
    if (!f.entryExists || !f.targetExists) return is(PortState::Gone);
    if (!f.characterDevice) return is(PortState::NotATty);
    // Three possible holders are tried in turn: the first process with the device open, then the
    // UUCP lock's owner, then the flock's owner. The first one present is kept as the reason.
    for (const std::optional<Holder>& h : {f.holders.empty() ? std::nullopt : std::optional<Holder>(f.holders.front()),
                                           f.lockOwner, f.flockOwner}) {
        if (!h) continue;
        d.holder = h;
        return is(PortState::Held);
    }
#ifndef Q_OS_WIN
    // Maps the errno of the non-claiming open in Observe: permission errors, errors meaning a
    // missing node or missing hardware, and any other failure (EBUSY among them) counted as Busy.
    switch (f.openErrno) {
        case 0: break;
        case EACCES:
        case EPERM: return is(PortState::NoPermission);
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO: return is(PortState::Gone);  // a node with no hardware behind it (a ttyS with no UART)
        default: return is(PortState::Busy);
    }
#else
    if (f.openErrno != 0) return is(PortState::Busy);
#endif
    // terminal is false when tcgetattr failed on a device that did open, so the node is a
    // character device but not a serial line.
    if (!f.terminal) return is(PortState::NotATty);
    if (f.exclusive || f.flocked || f.openerRefused) return is(PortState::Busy);
    // Only an Answered probe means Dosimeter. A Silent result, which Observe also sets when no
    // probe was asked for, becomes NoAnswer. NotTried was already sent to Busy through
    // openerRefused.
    return is(f.probe == ProbeResult::Answered ? PortState::Dosimeter : PortState::NoAnswer);
}

QString PortReason(const PortDiagnosis& d, int lang) {
    const PortFacts& f = d.facts;
    // realDevice is empty when realpath failed, so the text then names the path as it was given.
    const QString real = f.realDevice.isEmpty() ? d.device : f.realDevice;
    switch (d.state) {
        case PortState::Dosimeter: return T(txt::Dosimeter, lang);
        case PortState::NoAnswer: return T(txt::NoAnswer, lang);
        case PortState::NoPermission:
            // There are three cases. If the group cannot read and write, is unnamed, or is root,
            // only an administrator can help. If the user is listed in the group but this process
            // lacks it, a fresh login is needed. Otherwise the usermod advice applies.
            if (!f.groupMayUse || f.groupName.isEmpty() || f.groupName == QLatin1String("root"))
                return T(txt::NoGroupAccess, lang).arg(real, f.ownerName, f.groupName);
            if (f.userListedInGroup && !f.processHasGroup)
                return T(txt::LogInAgain, lang).arg(real, f.groupName, f.userName);
            return T(txt::NoPermission, lang).arg(real, f.ownerName, f.groupName);
        case PortState::Held: {
            QString text = d.holder ? HolderText(*d.holder, lang) : T(txt::Busy, lang);
            // The lock-file note is added only when the holder came from the UUCP lock alone: no
            // process had the device open, and the lock owner is the chosen holder. It names a
            // file such as LCK..ttyUSB0.
            if (d.holder && f.lockOwner && *f.lockOwner == *d.holder && f.holders.empty())
                text += T(txt::LockFileNote, lang).arg(QStringLiteral("LCK..") + QFileInfo(real).fileName());
            return text;
        }
        case PortState::Busy:
            if (f.exclusive) return T(txt::BusyExclusive, lang);
            if (f.flocked) return T(txt::BusyFlock, lang);
#ifndef Q_OS_WIN
            // EBUSY and a zero errno give the plain Busy text. Any other errno is shown with the
            // system's own message.
            if (f.openErrno != 0 && f.openErrno != EBUSY)
                return T(txt::BusyErrno, lang).arg(QString::fromLocal8Bit(std::strerror(f.openErrno)));
#endif
            return T(txt::Busy, lang);
        // With no entry at all, the port does not exist. With a live target (the open failed with
        // ENXIO, ENODEV, ENOENT or EIO), there is a node but no hardware. Otherwise the link is
        // dangling, and its own target text is shown.
        case PortState::Gone: {
            if (!f.entryExists) return T(txt::NoSuchPort, lang);
            if (f.targetExists) return T(txt::NoHardware, lang).arg(PortDevice(d));
            const QString target = QFileInfo(d.device).symLinkTarget();
            return T(txt::Broken, lang).arg(target.isEmpty() ? d.device : target);
        }
        case PortState::NotATty: return T(txt::NotATty, lang);
    }
    return {};
}

// Uses the realpath result when there is one. Otherwise it reads one level of symlink target, and
// if that is empty too it uses the path as given.
QString PortDevice(const PortDiagnosis& d) {
    if (!d.facts.realDevice.isEmpty()) return d.facts.realDevice;
    const QString target = QFileInfo(d.device).symLinkTarget();
    return target.isEmpty() ? d.device : target;
}

QString PortLine(const PortDiagnosis& d, int lang) {
    const QString device = PortDevice(d);
    // Gives, for example, "COM3 (/dev/ttyUSB0): dosimeter: …". The part in brackets is left out
    // when the device is empty or equals the port name.
    const QString where = d.port == device || device.isEmpty() ? d.port : d.port + QStringLiteral(" (") + device + ')';
    return where + QStringLiteral(": ") + PortStateName(d.state) + QStringLiteral(": ") + PortReason(d, lang);
}

QString FindingName(Finding finding) {
    switch (finding) {
        case Finding::NoAdapter: return QStringLiteral("no-adapter");
        case Finding::Brltty: return QStringLiteral("brltty");
        case Finding::ModemManager: return QStringLiteral("modemmanager");
    }
    return {};
}

// Gives nothing once a dosimeter was found. Otherwise each finding is judged on its own, so
// several may be reported together.
std::vector<Finding> JudgeMachine(const MachineFacts& m, bool dosimeterFound) {
    std::vector<Finding> out;
    if (dosimeterFound) return out;
    // No adapter is reported only when sysfs shows no ttyUSB or ttyACM node and the port map
    // folder has no COM* entry either.
    if (!m.usbSerialTty && !m.portMapEntries) out.push_back(Finding::NoAdapter);
    if (!m.chipWithoutTty.isEmpty() && m.brlttyRuns) out.push_back(Finding::Brltty);
    if (m.modemManagerRuns && m.acmPort) out.push_back(Finding::ModemManager);
    return out;
}

QString FindingText(Finding finding, const MachineFacts& m, int lang) {
    switch (finding) {
        case Finding::NoAdapter: return T(txt::NoAdapter, lang);
        case Finding::Brltty: return T(txt::Brltty, lang).arg(m.chipWithoutTty);
        case Finding::ModemManager: return T(txt::ModemManager, lang);
    }
    return {};
}

QString DiagnosisHint(int lang) { return T(txt::Hint, lang); }
QString DiagnosisShortHint(int lang) { return T(txt::ShortHint, lang); }

// Casts the state to an index into txt::States, whose order must match the enum.
QString PortStateText(PortState state, int lang) { return T(txt::States[static_cast<int>(state)], lang); }

// ---------------------------------------------------------------- the system's side

void SetSystemRoot(const QString& root) { RootSlot() = root; }

// Precedence is the set root, then VERESK_SYSTEM_ROOT, then the real places. With root "/tmp/r"
// the lock folder is "/tmp/r/var/lock" rather than LockDirectory(). On Windows with no root, the
// places are left empty.
SystemPlaces CurrentSystemPlaces() {
    QString root = RootSlot();
    if (root.isEmpty()) root = qEnvironmentVariable("VERESK_SYSTEM_ROOT");
    if (root.isEmpty()) {
#ifndef Q_OS_WIN
        return {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/etc/group"), LockDirectory()};
#else
        return {};
#endif
    }
    return {root + QStringLiteral("/proc"), root + QStringLiteral("/sys"), root + QStringLiteral("/etc/group"),
            root + QStringLiteral("/var/lock")};
}

#ifndef Q_OS_WIN
namespace {

// Reads at most 65536 bytes and gives an empty array when the file cannot be opened. A longer
// file, such as a large /proc/locks, is cut at that size.
QByteArray ReadSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(1 << 16);
}

// Reads /proc/<pid>/comm, trimmed of its line end. The result is empty when the process is gone or
// unreadable.
QString CommandOf(const SystemPlaces& places, int pid) {
    return QString::fromLocal8Bit(ReadSmall(places.proc + QStringLiteral("/%1/comm").arg(pid))).trimmed();
}

QString ReadLinkText(const QString& path) {
    char target[PATH_MAX];
    // readlink does not end the text with a null byte, so only the n bytes it returns are used. An
    // error (-1) or an empty link gives an empty string.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QString();
}

// Treats every numeric, positive directory name under proc as a process ID.
std::vector<int> ProcessIds(const SystemPlaces& places) {
    std::vector<int> pids;
    for (const QString& name : QDir(places.proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (ok && pid > 0) pids.push_back(pid);
    }
    return pids;
}

// The other processes and what they have open, read once per diagnosis.
struct ProcessEntry {
    int pid = 0;
    QString command;
    QStringList files;            // the targets of its descriptors that are paths
    std::vector<int> ptyMasters;  // the indexes of the pseudo-terminals it is the master of
};
using ProcessTable = std::vector<ProcessEntry>;

// Reads every process except this one. Descriptor folders that cannot be listed (for example,
// other users' processes) add no files. Only absolute targets are kept. For each ptmx descriptor,
// fdinfo's tty-index tells which /dev/pts/N the process is master of.
ProcessTable ReadProcessTable(const SystemPlaces& places) {
    ProcessTable table;
    for (const int pid : ProcessIds(places)) {
        if (pid == ::getpid()) continue;
        ProcessEntry e;
        e.pid = pid;
        e.command = CommandOf(places, pid);
        const QString fdFolder = places.proc + QStringLiteral("/%1/fd").arg(pid);
        for (const QString& fd : QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = ReadLinkText(fdFolder + '/' + fd);
            if (!target.startsWith('/')) continue;  // pipes, sockets
            e.files << target;
            if (target != QLatin1String("/dev/ptmx") && target != QLatin1String("/dev/pts/ptmx")) continue;
            const QByteArray info = ReadSmall(places.proc + QStringLiteral("/%1/fdinfo/").arg(pid) + fd);
            for (const QByteArray& line : info.split('\n'))
                if (line.startsWith("tty-index:")) e.ptyMasters.push_back(line.mid(10).trimmed().toInt());
        }
        table.push_back(std::move(e));
    }
    return table;
}

// Processes other than this one with the device open.  The process that holds the
// master side of a pseudo-terminal is its far end (the device, as it were), not a
// program that holds the port.
std::vector<Holder> DescriptorHolders(const ProcessTable& table, const QString& realDevice) {
    std::vector<Holder> holders;
    int ptyIndex = -1;
    // "/dev/pts/" is 9 characters long, so "/dev/pts/4" gives index 4. A name that does not parse
    // leaves -1, and then no process is skipped as master.
    if (realDevice.startsWith(QLatin1String("/dev/pts/"))) {
        bool ok = false;
        ptyIndex = realDevice.mid(9).toInt(&ok);
        if (!ok) ptyIndex = -1;
    }
    for (const ProcessEntry& e : table) {
        if (!e.files.contains(realDevice)) continue;
        // A process holding the master side of this pts is the far end of the line, so it is not
        // listed as a holder.
        if (ptyIndex >= 0 && std::find(e.ptyMasters.begin(), e.ptyMasters.end(), ptyIndex) != e.ptyMasters.end()) continue;
        holders.push_back({e.pid, e.command});
    }
    return holders;
}

// The live owner of the device's UUCP lock, when it is another process: the lock judged
// as the port opener judges it (a lock it would take over holds nothing).
std::optional<Holder> LockOwner(const SystemPlaces& places, const QString& realDevice) {
    // The lock file is named LCK.. plus the device's file name, inside the lock folder.
    // LiveLockPid decides whether the lock is live, and a PID of zero or less means no owner.
    const int pid = LiveLockPid(places.lockFolder + QStringLiteral("/LCK..") + QFileInfo(realDevice).fileName(), realDevice);
    // Our own lock is no other program's hold.
    if (pid <= 0 || pid == ::getpid()) return std::nullopt;
    return Holder{pid, CommandOf(places, pid)};
}

// The owner of an flock on the device, from the kernel's lock table
// ("1: FLOCK  ADVISORY  WRITE 4711 00:1a:5 0 EOF").
std::optional<Holder> FlockOwner(const SystemPlaces& places, const QString& realDevice) {
    // The key has the form "major:minor:inode" of the node's own filesystem device (st_dev, not
    // st_rdev), with major and minor as at least two hex digits. For example, major 0, minor 0x1a
    // and inode 5 give "00:1a:5", which is compared with field 5 of each lock line.
    struct stat st {};
    if (::stat(QFile::encodeName(realDevice).constData(), &st) != 0) return std::nullopt;
    const QString key = QStringLiteral("%1:%2:%3")
                            .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                            .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                            .arg(static_cast<qulonglong>(st.st_ino));
    for (const QByteArray& line : ReadSmall(places.proc + QStringLiteral("/locks")).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // After simplification, field 1 is the lock kind and field 4 is the PID. A waiter line has
        // "->" in field 1, so it fails the FLOCK test.
        if (f.size() < 6 || f[1] != "FLOCK") continue;  // a waiter ("->") or another kind
        if (QString::fromLatin1(f[5]) != key) continue;
        const int pid = f[4].toInt();
        if (pid <= 0 || pid == ::getpid()) continue;
        return Holder{pid, CommandOf(places, pid)};
    }
    return std::nullopt;
}

// Fills in the owner name (or the numeric UID), the effective user's name, the group's name and
// whether the user is listed in it, whether this process carries that group, and whether the group
// has both read and write bits.
void GroupFacts(const SystemPlaces& places, const struct stat& st, PortFacts& f) {
    if (const passwd* pw = ::getpwuid(st.st_uid)) f.ownerName = QString::fromLocal8Bit(pw->pw_name);
    else f.ownerName = QString::number(st.st_uid);
    gid_t userPrimary = static_cast<gid_t>(-1);
    if (const passwd* me = ::getpwuid(::geteuid())) {
        f.userName = QString::fromLocal8Bit(me->pw_name);
        userPrimary = me->pw_gid;
    }
    // name:password:gid:member,member
    for (const QByteArray& line : ReadSmall(places.groupFile).split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(':');
        if (parts.size() < 4) continue;
        bool numbered = false;  // an NIS "+" line or a damaged one names no group number
        const long long gid = parts[2].toLongLong(&numbered);
        // Only the first group-file line whose number equals the device's GID is used. If none
        // matches, getgrgid or the bare number names the group below.
        if (!numbered || gid != static_cast<long long>(st.st_gid)) continue;
        f.groupName = QString::fromLocal8Bit(parts[0]);
        for (const QByteArray& member : parts[3].split(','))
            if (!f.userName.isEmpty() && QString::fromLocal8Bit(member.trimmed()) == f.userName) f.userListedInGroup = true;
        break;
    }
    if (f.groupName.isEmpty()) {
        if (const group* g = ::getgrgid(st.st_gid)) f.groupName = QString::fromLocal8Bit(g->gr_name);
        else f.groupName = QString::number(st.st_gid);
    }
    // A user whose primary group is the device's group counts as a member even when the group file
    // does not list them.
    if (userPrimary == st.st_gid) f.userListedInGroup = true;
    f.processHasGroup = ::getegid() == st.st_gid;
    // As many as the process has (NGROUPS_MAX is 65536 on Linux: 256 KiB on the stack).
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = groups.empty() ? 0 : ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i) f.processHasGroup |= groups[static_cast<size_t>(i)] == st.st_gid;
    // Access through the group needs both read and write, because the port is opened O_RDWR.
    f.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
}

// The search's probe on one port, through the port opener.
ProbeResult Probe(const QString& path, int com) {
    // The selected device port and, for a bare path, the port opener are saved here and restored
    // after CloseDevicePort, so a probe leaves the link's setup as it was.
    const uint8_t keptDevicePort = Link.DevicePort;
    PortOpener keptOpener;
    int n = com;
    if (com <= 0) {  // a path of its own: reached as COM1 for the moment
        keptOpener = CurrentPortOpener();
        SetPortOpener([path](int) { return OpenSystemPortAt(path); });
        n = 1;
    }
    ProbeResult result = ProbeResult::NotTried;
    OpenPortNumber(static_cast<uint8_t>(n));
    if (Link.PortOpened) {
        // Only a look: the port is closed again as it was found (another program's
        // device keeps its line settings), whether or not the dosimeter answered.
        Link.PortHandle->RestoreSettingsOnClose(true);
        ReadTransaction(ProbeCommand, ProbeLength, ProbeAddress);
        // The result stays NotTried when OpenPortNumber did not open the port. Observe turns that
        // into openerRefused.
        result = JudgeAnswer(ProbeLength) == AnswerVerdict::Good ? ProbeResult::Answered : ProbeResult::Silent;
    }
    CloseDevicePort();
    if (com <= 0) SetPortOpener(keptOpener);
    Link.DevicePort = keptDevicePort;
    return result;
}

// Each early return leaves all later facts at their defaults. lstat tests the entry itself, and
// realpath plus stat test its target. For example, a dangling symlink has entryExists true and
// targetExists false, which JudgePort reports as Gone.
PortFacts Observe(const QString& path, int com, bool probe, const SystemPlaces& places, const ProcessTable& table) {
    PortFacts f;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    f.entryExists = !path.isEmpty() && ::lstat(encoded.constData(), &st) == 0;
    if (!f.entryExists) return f;
    char real[PATH_MAX];
    if (::realpath(encoded.constData(), real) == nullptr || ::stat(real, &st) != 0) return f;
    f.targetExists = true;
    f.realDevice = QFile::decodeName(real);
    f.characterDevice = S_ISCHR(st.st_mode);
    if (!f.characterDevice) return f;
    GroupFacts(places, st, f);
    f.holders = DescriptorHolders(table, f.realDevice);
    f.lockOwner = LockOwner(places, f.realDevice);
    f.flockOwner = FlockOwner(places, f.realDevice);
    if (!f.holders.empty() || f.lockOwner || f.flockOwner) return f;  // someone else's: left alone
    // A look without claiming anything: why it is refused, or whether someone has it.
    const int fd = ::open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is read at once, before any other call can change it.
    if (fd < 0) {
        f.openErrno = errno;
        return f;
    }
    termios t{};
    f.terminal = ::tcgetattr(fd, &t) == 0;
#ifdef TIOCGEXCL
    int exclusive = 0;
    // TIOCGEXCL reports whether another opener set exclusive mode. This test is only built where
    // the ioctl exists.
    f.exclusive = f.terminal && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#endif
    // A non-blocking exclusive flock that fails means another open file description holds one,
    // even when no matching /proc/locks line was found.
    if (f.terminal && ::flock(fd, LOCK_EX | LOCK_NB) != 0) f.flocked = true;
    ::close(fd);  // also drops our flock
    if (!f.terminal || f.exclusive || f.flocked) return f;
    // Without a probe, the port is reported as Silent, which JudgePort turns into NoAnswer.
    if (!probe) {
        f.probe = ProbeResult::Silent;
        return f;
    }
    f.probe = Probe(path, com);
    f.openerRefused = f.probe == ProbeResult::NotTried;
    return f;
}

// usbSerialTty comes from ttyUSB or ttyACM names in sysfs, and portMapEntries from COM* entries in
// the port map folder. A known adapter chip under sysfs with no tty directory beneath it is
// recorded; if there are several, the last one wins. The process comm names show brltty and
// ModemManager.
MachineFacts ObserveMachineWith(const std::vector<PortDiagnosis>& ports, const SystemPlaces& places,
                                const ProcessTable& table) {
    MachineFacts m;
    const auto serialName = [](const QString& name) {
        return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
    };
    for (const QString& name : QDir(places.sys + QStringLiteral("/class/tty")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        m.usbSerialTty |= serialName(name);
    m.portMapEntries = !QDir(PortMapFolder()).entryList({QStringLiteral("COM*")}, QDir::AllEntries | QDir::System).isEmpty();
    struct Chip {
        const char* vendor;
        const char* name;
    };
    // Only USB vendor IDs are matched, against the lowercased idVendor text; the product ID is not
    // checked.
    static constexpr Chip kChips[] = {{"1a86", "CH340/CH341"}, {"10c4", "CP210x"}, {"0403", "FTDI"}, {"067b", "PL2303"}};
    const QString usb = places.sys + QStringLiteral("/bus/usb/devices");
    for (const QString& device : QDir(usb).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        // Resolves the sysfs symlink to the device's real folder, so the subdirectory walk below
        // searches its interfaces. A path that cannot be resolved is skipped.
        const QString folder = QFileInfo(usb + '/' + device).canonicalFilePath();
        if (folder.isEmpty()) continue;
        const QString vendor = QString::fromLatin1(ReadSmall(folder + QStringLiteral("/idVendor"))).trimmed().toLower();
        const Chip* chip = nullptr;
        for (const Chip& c : kChips)
            if (vendor == QLatin1String(c.vendor)) chip = &c;
        if (chip == nullptr) continue;
        bool hasTty = false;
        QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext() && !hasTty) {
            const QString name = QFileInfo(it.next()).fileName();
            hasTty = serialName(name) || name == QLatin1String("tty");
        }
        if (!hasTty) m.chipWithoutTty = QStringLiteral("%1 (%2)").arg(QLatin1String(chip->name), vendor);
    }
    for (const ProcessEntry& e : table) {
        m.brlttyRuns |= e.command == QLatin1String("brltty");
        m.modemManagerRuns |= e.command == QLatin1String("ModemManager");
    }
    // acmPort is set when any diagnosed port resolves to a ttyACM node.
    for (const PortDiagnosis& d : ports) m.acmPort |= QFileInfo(d.facts.realDevice).fileName().startsWith(QLatin1String("ttyACM"));
    return m;
}

}  // namespace

// Builds fresh system places and a fresh process table for each call.
PortFacts ObservePort(const QString& path, int com, bool probe) {
    const SystemPlaces places = CurrentSystemPlaces();
    return Observe(path, com, probe, places, ReadProcessTable(places));
}

MachineFacts ObserveMachine(const std::vector<PortDiagnosis>& ports) {
    const SystemPlaces places = CurrentSystemPlaces();
    return ObserveMachineWith(ports, places, ReadProcessTable(places));
}

// The program's own port is closed first, so its connection does not stand in the way of the
// non-claiming open or the probe.
Diagnosis DiagnoseAll(bool probe) {
    Diagnosis d;
    CloseDevicePort();
    const SystemPlaces places = CurrentSystemPlaces();
    const ProcessTable table = ReadProcessTable(places);  // once: the other programs stay as they are meanwhile
    for (int n = 1; n <= kHighestPort; ++n) {
        const QString path = ResolveComPort(n);
        if (path.isEmpty()) continue;
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) continue;  // the default mapping's absent nodes
        PortDiagnosis p = JudgePort(QStringLiteral("COM%1").arg(n), path, Observe(path, n, probe, places, table));
        // Only the first answering port is remembered, but every later port is still diagnosed and
        // listed.
        if (p.state == PortState::Dosimeter && d.dosimeterPort == 0) d.dosimeterPort = n;
        d.ports.push_back(std::move(p));
    }
    d.machine = ObserveMachineWith(d.ports, places, table);
    d.findings = JudgeMachine(d.machine, d.dosimeterPort != 0);
    return d;
}

#else  // Windows: the system shows none of this; a port opens or it does not.

// Windows gives no system facts: the existence flags follow only from a non-empty path, and no
// open or probe happens here.
PortFacts ObservePort(const QString& path, int com, bool probe) {
    PortFacts f;
    f.entryExists = f.targetExists = f.characterDevice = !path.isEmpty();
    f.realDevice = path;
    (void)com;
    (void)probe;
    return f;
}

// usbSerialTty is set to true, so JudgeMachine never reports NoAdapter on Windows.
MachineFacts ObserveMachine(const std::vector<PortDiagnosis>&) {
    MachineFacts m;
    m.usbSerialTty = true;
    return m;
}

// Only ports whose resolved path exists are judged. JudgeMachine gets false because this variant
// never records a dosimeter port.
Diagnosis DiagnoseAll(bool probe) {
    Diagnosis d;
    CloseDevicePort();
    for (int n = 1; n <= kHighestPort; ++n) {
        const QString path = ResolveComPort(n);
        if (!QFileInfo(path).exists()) continue;
        d.ports.push_back(JudgePort(QStringLiteral("COM%1").arg(n), path, ObservePort(path, n, probe)));
    }
    d.machine = ObserveMachine(d.ports);
    d.findings = JudgeMachine(d.machine, false);
    return d;
}

#endif

// Closes the device port, then judges one path under the given port label. No process table is
// shared, since ObservePort reads a fresh one.
PortDiagnosis DiagnoseOne(const QString& port, const QString& path, int com, bool probe) {
    CloseDevicePort();
    return JudgePort(port, path, ObservePort(path, com, probe));
}

}  // namespace veresk
