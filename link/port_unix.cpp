// The serial port on Linux and other POSIX systems, over termios.
//
// The port is opened by its real device path and claimed in the three ways serial
// programs look for (port_unix.h).  Between exchanges a socket notifier watches it: a
// hang-up or an error (an unplugged USB adapter) closes it at once and releases every
// claim, so a dead descriptor is never left for the event loop to report again and again.
#include "link/port.h"
#include "link/port_unix.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace veresk {

namespace {

QString& LockFolderSlot() {
    static QString folder;
    return folder;
}

constexpr int kWriteTimeoutMs = 500;
constexpr int kFreshLockSeconds = 5;
// A lock written this much before its PID's process started still counts as that
// process's (the start time is known to a tick, the boot time to a second).
constexpr double kProcessStartSlackSeconds = 2;

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool HungUp(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// --- UUCP lock files -------------------------------------------------------------

enum class LockOwner { None, Live, Stale };

// When the process with this PID started, in seconds since the epoch; none when it is
// not known.  The kernel gives the start in clock ticks after boot, and the boot time.
std::optional<double> ProcessStart(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return std::nullopt;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // The name in brackets may hold spaces and brackets: the fields follow the last ')'.
    const char* p = std::strrchr(line, ')');
    if (p == nullptr) return std::nullopt;
    ++p;
    unsigned long long ticks = 0;
    for (int field = 3; field <= 22; ++field) {  // starttime is field 22
        while (*p == ' ') ++p;
        if (*p == '\0') return std::nullopt;
        if (field == 22) ticks = std::strtoull(p, nullptr, 10);
        while (*p != ' ' && *p != '\0') ++p;
    }
    FILE* st = std::fopen("/proc/stat", "re");
    if (st == nullptr) return std::nullopt;
    char buf[256];
    long long boot = -1;
    while (std::fgets(buf, sizeof buf, st) != nullptr)
        if (std::sscanf(buf, "btime %lld", &boot) == 1) break;
    std::fclose(st);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || hz <= 0) return std::nullopt;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

// Whether the process visibly holds the device open: false only when its descriptors
// could be read and none of them is the device.
bool MayHoldDevice(long pid, const QByteArray& realDevice) {
    if (realDevice.isEmpty()) return true;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QDir fds(folder);
    if (!fds.exists() || !fds.isReadable()) return true;
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    if (entries.isEmpty() && ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) != 0) return true;
    for (const QString& e : entries) {
        char target[PATH_MAX];
        const QByteArray link = QFile::encodeName(folder + '/' + e);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (realDevice == target) return true;
    }
    return false;
}

struct LockJudgement {
    LockOwner owner = LockOwner::None;
    pid_t pid = 0;
    // The file judged (for a stale one: the only file that may be removed).  An inode
    // number is soon given to a new file: its size and time of writing go with it.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec written{};
    bool Same(const struct stat& st) const {
        return st.st_dev == dev && st.st_ino == ino && st.st_size == size && st.st_mtim.tv_sec == written.tv_sec &&
               st.st_mtim.tv_nsec == written.tv_nsec;
    }
};

// Who holds the lock file: nobody (no file), a live process, or one that is gone.  The
// PID is ten ASCII characters and a newline; some old programs wrote it as a binary
// int.  A file that cannot be read counts as live (it may be anyone's); one that holds
// no PID counts as stale once it is a few seconds old (a program may be writing it).
// A PID that now belongs to a process started after the file was written has been
// reused by an unrelated program (after a crash and a reboot, say): the lock is stale,
// unless that process holds the device open as far as we can see.
LockJudgement JudgeLock(const QByteArray& lockPath, const QByteArray& realDevice = {}) {
    LockJudgement j;
    const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        j.owner = errno == ENOENT ? LockOwner::None : LockOwner::Live;
        return j;
    }
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!statted) {
        j.owner = LockOwner::Live;
        return j;
    }
    j.dev = st.st_dev;
    j.ino = st.st_ino;
    j.size = st.st_size;
    j.written = st.st_mtim;
    const bool fresh = std::time(nullptr) - st.st_mtime < kFreshLockSeconds;
    long pid = 0;
    if (n == static_cast<ssize_t>(sizeof(int)) && (text[0] < ' ' || text[0] > '~')) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        pid = binary;
    } else if (n > 0) {
        char* end = nullptr;
        pid = std::strtol(text, &end, 10);
        if (end == text) pid = 0;
    }
    j.pid = static_cast<pid_t>(pid > 0 && pid <= INT_MAX ? pid : 0);
    if (pid <= 0 || pid > INT_MAX) {
        j.owner = fresh ? LockOwner::Live : LockOwner::Stale;
        return j;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        j.owner = LockOwner::Stale;
        return j;
    }
    // Written before its PID's process started: the PID has been reused.
    const auto started = ProcessStart(pid);
    const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    if (started && written + kProcessStartSlackSeconds < *started && !MayHoldDevice(pid, realDevice)) {
        j.owner = LockOwner::Stale;
        return j;
    }
    j.owner = LockOwner::Live;
    return j;
}

LockOwner ReadLockOwner(const QByteArray& lockPath, pid_t* ownerOut = nullptr) {
    const LockJudgement j = JudgeLock(lockPath);
    if (ownerOut) *ownerOut = j.pid;
    return j.owner;
}

// A file of our own in the lock folder under a name nobody can guess, created with
// O_EXCL (a file planted under any name is never opened).  -1 when the folder will not
// take one.
int PrivateFile(const QByteArray& folder, const char* prefix, QByteArray& nameOut) {
    QByteArray name = folder + '/' + prefix + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    nameOut = name;
    return fd;
}

// Moves a lock judged stale out of the way and removes it, but only if the file moved is
// the very one judged: a lock another program has put there since (it took the port
// over first) is put back.  True when the lock name is free of the stale file.
bool RemoveStaleLock(const QByteArray& folder, const QByteArray& lockPath, const LockJudgement& judged) {
    QByteArray aside;
    const int fd = PrivateFile(folder, "LDEL.", aside);
    if (fd < 0) return false;
    ::close(fd);
    if (::rename(lockPath.constData(), aside.constData()) != 0) {
        const int renameErrno = errno;
        ::unlink(aside.constData());
        return renameErrno == ENOENT;  // someone else removed it already
    }
    struct stat st {};
    if (::lstat(aside.constData(), &st) == 0 && judged.Same(st)) {
        ::unlink(aside.constData());
        return true;
    }
    // Not the file judged stale: it goes back where it was (never over a newer one).
    if (::link(aside.constData(), lockPath.constData()) == 0) ::unlink(aside.constData());
    return false;
}

enum class LockResult { Taken, TakenOver, Busy, NoLockFolder };

// Creates the lock file with our PID.  The content is written to a private file first
// and linked to the lock name, so the lock never exists empty; a lock of a process that
// is gone is taken over.
LockResult TakeLockFile(const QByteArray& lockPath, const QByteArray& realDevice) {
    const QByteArray folder = QFile::encodeName(LockDirectory());
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    bool stale = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const LockJudgement judged = JudgeLock(lockPath, realDevice);
        switch (judged.owner) {
        case LockOwner::Live: return LockResult::Busy;
        case LockOwner::Stale:
            if (!RemoveStaleLock(folder, lockPath, judged)) continue;  // look again
            stale = true;
            break;
        case LockOwner::None: break;
        }
        const LockResult taken = stale ? LockResult::TakenOver : LockResult::Taken;
        QByteArray privateName;
        const int fd = PrivateFile(folder, "LTMP.", privateName);
        if (fd < 0) return LockResult::NoLockFolder;
        const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, 11) == 11;
        ::close(fd);
        if (!written) {
            ::unlink(privateName.constData());
            return LockResult::NoLockFolder;
        }
        const int linked = ::link(privateName.constData(), lockPath.constData());
        const int linkErrno = errno;
        ::unlink(privateName.constData());
        if (linked == 0) return taken;
        if (linkErrno == EEXIST) continue;  // another program was quicker: look again
        // A folder without hard links: create the name directly.
        const int direct = ::open(lockPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (direct < 0) {
            if (errno == EEXIST) continue;
            return LockResult::NoLockFolder;
        }
        const bool ok = ::write(direct, text, 11) == 11;
        ::close(direct);
        if (ok) return taken;
        ::unlink(lockPath.constData());
        return LockResult::NoLockFolder;
    }
    return LockResult::Busy;
}

// Removes the lock file, but only while it is still ours.
void DropLockFile(const QByteArray& lockPath) {
    pid_t owner = 0;
    if (ReadLockOwner(lockPath, &owner) != LockOwner::None && owner == ::getpid()) ::unlink(lockPath.constData());
}

// --- claims a signal handler can give up -------------------------------------------

// Every port being opened or held has a slot: the lock file's name once the file is
// ours, the descriptor once it is in exclusive mode.  The name is written before the
// flag that makes the handler look at it.
struct SignalClaim {
    bool inUse = false;  // only touched outside handlers
    volatile std::sig_atomic_t fd = -1;
    volatile std::sig_atomic_t ownsLock = 0;
    char lockPath[PATH_MAX] = {};
};
constexpr int kSignalClaims = 4;  // a program holds one port at a time
SignalClaim g_signalClaims[kSignalClaims];

SignalClaim* TakeSignalSlot() {
    for (SignalClaim& c : g_signalClaims) {
        if (c.inUse) continue;
        c.inUse = true;
        return &c;
    }
    return nullptr;
}

// --- the port ----------------------------------------------------------------------

class UnixSerialPort final : public SerialPort {
public:
    ~UnixSerialPort() override { Release(); }

    bool Open(const QByteArray& realPath) {
        lockPath_ = QFile::encodeName(LockFilePath(QFile::decodeName(realPath)));
        slot_ = TakeSignalSlot();
        bool tookOver = false;
        switch (TakeLockFile(lockPath_, realPath)) {
        case LockResult::Busy: return Fail();
        case LockResult::TakenOver: tookOver = true; [[fallthrough]];
        case LockResult::Taken: ownsLock_ = true; break;
        case LockResult::NoLockFolder: break;  // no lock folder we may write: the other claims still hold
        }
        PublishLock();
        fd_ = ::open(realPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return Fail();  // missing, or in exclusive mode (EBUSY)
#ifdef TIOCGEXCL
        // Exclusive mode does not stop a privileged process; we look for it ourselves.
        // The mode outlives its setter while anyone else keeps the terminal open: when the
        // lock file showed the last owner gone, the mode is taken to be that owner's too.
        int exclusive = 0;
        if (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 && !tookOver) return Fail();
#endif
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return Fail();
        ::ioctl(fd_, TIOCEXCL);
        exclusiveSet_ = true;
        if (slot_) slot_->fd = fd_;
        if (!Configure()) return Fail();
        RequestLowLatency(fd_);
        ::tcflush(fd_, TCIFLUSH);
        Watch();
        return true;
    }

    // Only what came in is dropped.  What was written is a whole command on its way to
    // the device (a clock setting, a parameter block) and is never taken back: dropping
    // the output queue would cut it short, and on a pseudo-terminal it would even throw
    // away what the other side has not read yet.
    void Purge() override {
        if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
    }

    uint32_t Write(const uint8_t* bytes, uint32_t count) override {
        uint32_t done = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        while (fd_ >= 0 && done < count) {
            const ssize_t n = ::write(fd_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                Lose();
                break;
            }
            const int left = MsLeft(deadline);
            if (left == 0) break;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, left) > 0 && HungUp(p.revents)) Lose();
        }
        return done;
    }

    uint32_t Read(uint8_t* into, uint32_t count, int totalTimeoutMs) override {
        uint32_t got = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(totalTimeoutMs);
        while (fd_ >= 0 && got < count) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;  // time is up
            if (HungUp(p.revents)) {
                Lose();
                break;
            }
            const ssize_t n = ::read(fd_, into + got, count - got);
            if (n > 0) {
                got += static_cast<uint32_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                Lose();  // readable but nothing to read: the line is gone
                break;
            }
        }
        return got;
    }

    bool Lost() const override { return lost_; }

    void RestoreSettingsOnClose(bool on) override { restoreSettings_ = on; }

private:
    bool Configure() {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) return false;  // not a terminal
        saved_ = t;
        haveSaved_ = true;
        // Raw 8N1 at 57600: bytes pass untouched; no software or hardware flow control.
        ::cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::cfsetispeed(&t, B57600) != 0 || ::cfsetospeed(&t, B57600) != 0) return false;
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }

    // Watches the port while no exchange runs (only where an event loop exists).
    void Watch() {
        if (QCoreApplication::instance() == nullptr) return;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Idle(); });
    }

    // The port became readable between exchanges: a hang-up, an error, or bytes nobody
    // asked for (the next read would purge them anyway).
    void Idle() {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, 0) < 0) return;
        bool gone = HungUp(p.revents);
        if (!gone && (p.revents & POLLIN)) {
            uint8_t sink[256];
            const ssize_t first = ::read(fd_, sink, sizeof sink);
            gone = first == 0 || (first < 0 && errno != EAGAIN && errno != EINTR);
            while (!gone && ::read(fd_, sink, sizeof sink) > 0) {
            }
        }
        if (!gone) return;
        Lose();
        if (onLost_) QMetaObject::invokeMethod(QCoreApplication::instance(), onLost_, Qt::QueuedConnection);
    }

    void Lose() {
        lost_ = true;
        Release();
    }

    bool Fail() {
        Release();
        return false;
    }

    // Makes the lock file known to ReleasePortClaimsFromSignal.
    void PublishLock() {
        if (slot_ == nullptr || !ownsLock_ || static_cast<size_t>(lockPath_.size()) >= sizeof slot_->lockPath) return;
        std::memcpy(slot_->lockPath, lockPath_.constData(), static_cast<size_t>(lockPath_.size()) + 1);
        slot_->ownsLock = 1;
    }

    void Unpublish() {
        if (slot_ == nullptr) return;
        slot_->fd = -1;
        slot_->ownsLock = 0;
        slot_->inUse = false;
        slot_ = nullptr;
    }

    // Gives up every claim and closes the descriptor.
    void Release() {
        Unpublish();
        if (notifier_) notifier_->setEnabled(false);  // deleted with the port, never inside its own signal
        if (fd_ >= 0) {
            // Only a probe went out, long since sent: nothing is cut short.
            if (restoreSettings_ && haveSaved_ && !lost_) ::tcsetattr(fd_, TCSANOW, &saved_);
#ifdef TIOCNXCL
            if (exclusiveSet_) ::ioctl(fd_, TIOCNXCL);
#endif
            ::close(fd_);  // also drops the flock
            fd_ = -1;
        }
        exclusiveSet_ = false;
        if (ownsLock_) DropLockFile(lockPath_);
        ownsLock_ = false;
    }

    int fd_ = -1;
    bool exclusiveSet_ = false;
    bool ownsLock_ = false;
    bool lost_ = false;
    bool restoreSettings_ = false;
    bool haveSaved_ = false;
    termios saved_{};
    QByteArray lockPath_;
    SignalClaim* slot_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

void ReleasePortClaimsFromSignal() {
    for (SignalClaim& c : g_signalClaims) {
        const int fd = c.fd;
#ifdef TIOCNXCL
        // The exclusive mode would stay on a terminal that someone else keeps open.
        if (fd >= 0) ::ioctl(fd, TIOCNXCL);
#endif
        if (c.ownsLock != 0) ::unlink(c.lockPath);
        c.fd = -1;
        c.ownsLock = 0;
    }
}

QString LockDirectory() {
    if (!LockFolderSlot().isEmpty()) return LockFolderSlot();
    const QString fromEnvironment = qEnvironmentVariable("VERESK_LOCK_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral("/var/lock") : fromEnvironment;
}

void SetLockDirectory(const QString& folder) { LockFolderSlot() = folder; }

QString LockFilePath(const QString& realDevicePath) {
    return LockDirectory() + QStringLiteral("/LCK..") + QFileInfo(realDevicePath).fileName();
}

int LiveLockPid(const QString& lockPath, const QString& realDevicePath) {
    const LockJudgement j = JudgeLock(QFile::encodeName(lockPath), QFile::encodeName(realDevicePath));
    return j.owner == LockOwner::Live ? static_cast<int>(j.pid) : 0;
}

LowLatency RequestLowLatency(int fd) {
#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return LowLatency::Refused;
    if (serial.flags & ASYNC_LOW_LATENCY) return LowLatency::Set;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0) return LowLatency::Refused;
    return LowLatency::Set;
#else
    (void)fd;
    return LowLatency::Refused;
#endif
}

std::unique_ptr<SerialPort> OpenSystemPortAt(const QString& path) {
    if (path.isEmpty()) return nullptr;
    // Claims are made under the device's own name, not the name of a link to it.
    char real[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), real) == nullptr) return nullptr;
    auto port = std::make_unique<UnixSerialPort>();
    if (!port->Open(QByteArray(real))) return nullptr;
    return port;
}

}  // namespace veresk
