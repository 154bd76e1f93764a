// The port diagnosis's judgements: a port's state and reason from what the system
// reported, and the machine's findings, as tables of known answers in both languages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include "link/diagnosis.h"

using namespace veresk;

namespace {

// The baseline every case edits: a live character device /dev/ttyUSB0 owned by root:dialout whose
// group may use it, seen by user anna, so expected reasons can name all four.
PortFacts Tty() {
    PortFacts f;
    f.entryExists = f.targetExists = f.characterDevice = true;
    f.realDevice = "/dev/ttyUSB0";
    f.ownerName = "root";
    f.groupName = "dialout";
    f.userName = "anna";
    f.groupMayUse = true;
    return f;
}

// Copies the baseline and lets the lambda edit it; a lambda may also replace the whole struct, as
// the "no map entry" case does with an empty PortFacts.
template <typename Change>
PortFacts With(Change change) {
    PortFacts f = Tty();
    change(f);
    return f;
}

}  // namespace

// Each case starts from the healthy port and changes one fact. The table pins the precedence: a
// named holder (first of several, or a lock or flock owner) beats a refused open; permission
// advice varies with whether the user is listed in, and the process carries, the group; and probe
// results only decide when nothing else went wrong.
TEST(PortDiagnosis, StateAndReasonFromWhatTheSystemReported) {
    // The en and ru fields are substrings, not whole reasons; notEn is checked against the English
    // text only and is skipped when null.
    struct Case {
        const char* what;
        PortFacts facts;
        PortState state;
        std::optional<Holder> holder;
        const char* en;   // the English reason contains this
        const char* ru;   // the Russian one this
        const char* notEn = nullptr;  // and never this
    };
    const std::vector<Case> cases = {
        {"no map entry", With([](PortFacts& f) { f = PortFacts{}; }), PortState::Gone, std::nullopt, "no such port",
         "такого порта нет"},
        {"dangling link", With([](PortFacts& f) { f.targetExists = false, f.characterDevice = false, f.realDevice.clear(); }),
         PortState::Gone, std::nullopt, "the link is broken", "ссылка никуда не ведёт"},
        {"regular file", With([](PortFacts& f) { f.characterDevice = false; }), PortState::NotATty, std::nullopt,
         "not a serial port", "это не последовательный порт"},
        {"character device, no terminal", With([](PortFacts& f) { f.terminal = false; }), PortState::NotATty,
         std::nullopt, "not a serial port", "не последовательный порт"},
        {"open elsewhere", With([](PortFacts& f) { f.holders = {{4711, "minicom"}, {4712, "cat"}}; }), PortState::Held,
         Holder{4711, "minicom"}, "held by another program: minicom (PID 4711)", "занят другой программой: minicom (PID 4711)"},
        {"live lock, process hidden", With([](PortFacts& f) { f.lockOwner = Holder{77, ""}; }), PortState::Held,
         Holder{77, ""}, "held by another program (PID 77), lock file LCK..ttyUSB0", "(PID 77), файл блокировки LCK..ttyUSB0"},
        {"flock", With([](PortFacts& f) { f.flockOwner = Holder{88, "python3"}; }), PortState::Held, Holder{88, "python3"},
         "python3 (PID 88)", "python3 (PID 88)", "lock file"},
        {"a holder wins over a refused open", With([](PortFacts& f) { f.holders = {{5, "gpsd"}}, f.openErrno = EACCES; }),
         PortState::Held, Holder{5, "gpsd"}, "gpsd (PID 5)", "gpsd (PID 5)"},
        {"not in the group", With([](PortFacts& f) { f.openErrno = EACCES; }), PortState::NoPermission, std::nullopt,
         "/dev/ttyUSB0 belongs to user root and group dialout; to get access run sudo usermod -aG dialout $USER",
         "sudo usermod -aG dialout $USER", "log out"},
        {"EPERM too", With([](PortFacts& f) { f.openErrno = EPERM, f.groupName = "uucp"; }), PortState::NoPermission,
         std::nullopt, "sudo usermod -aG uucp $USER", "группе uucp"},
        {"listed, not carried", With([](PortFacts& f) { f.openErrno = EACCES, f.userListedInGroup = true; }),
         PortState::NoPermission, std::nullopt,
         "user anna is already in that group but this program was started without it: log out and in again",
         "выйдите из системы и войдите снова", "usermod"},
        {"listed and carried, still refused", With([](PortFacts& f) {
             // Listed and carried yet refused: neither joining nor logging in again would change
             // anything, so the reason falls back to the usermod advice and must not say "log
             // out".
             f.openErrno = EACCES, f.userListedInGroup = f.processHasGroup = true;
         }),
         PortState::NoPermission, std::nullopt, "sudo usermod -aG dialout", "sudo usermod -aG dialout", "log out"},
        {"group without access", With([](PortFacts& f) { f.openErrno = EACCES, f.groupMayUse = false; }),
         PortState::NoPermission, std::nullopt, "the group has no access; ask the computer's administrator",
         "обратитесь к администратору", "usermod"},
        {"root's own group", With([](PortFacts& f) { f.openErrno = EACCES, f.groupName = "root"; }),
         PortState::NoPermission, std::nullopt, "ask the computer's administrator", "администратору", "usermod"},
        {"EBUSY", With([](PortFacts& f) { f.openErrno = EBUSY; }), PortState::Busy, std::nullopt,
         "held by another program", "занят другой программой", "PID"},
        {"exclusive mode", With([](PortFacts& f) { f.exclusive = true; }), PortState::Busy, std::nullopt,
         "(exclusive mode)", "(монопольный режим)"},
        {"flock of someone unseen", With([](PortFacts& f) { f.flocked = true; }), PortState::Busy, std::nullopt, "(flock)",
         "(flock)"},
        {"opener would not claim it", With([](PortFacts& f) { f.openerRefused = true; }), PortState::Busy, std::nullopt,
         "held by another program", "занят"},
        {"device vanished on open", With([](PortFacts& f) { f.openErrno = ENXIO; }), PortState::Gone, std::nullopt,
         "no device: /dev/ttyUSB0 exists but no port is behind it", "нет устройства: /dev/ttyUSB0 есть"},
        {"a node with no hardware", With([](PortFacts& f) { f.openErrno = EIO; }), PortState::Gone, std::nullopt,
         "no port is behind it", "порта за ним нет"},
        {"other open error", With([](PortFacts& f) { f.openErrno = EINVAL; }), PortState::Busy, std::nullopt,
         "the port does not open: ", "порт не открывается: "},
        {"silent", With([](PortFacts& f) { f.probe = ProbeResult::Silent; }), PortState::NoAnswer, std::nullopt,
         "no dosimeter answers: is it switched on and connected?", "дозиметр не отвечает"},
        {"answered", With([](PortFacts& f) { f.probe = ProbeResult::Answered; }), PortState::Dosimeter, std::nullopt,
         "the dosimeter answers", "дозиметр отвечает"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same port name and path serve every case, so the texts differ only by the facts.
        const PortDiagnosis d = JudgePort("COM33", "/dev/ttyUSB0", c.facts);
        // Compared by name, so a mismatch shows the two state names rather than enum numbers.
        EXPECT_EQ(PortStateName(d.state), PortStateName(c.state));
        EXPECT_EQ(d.holder, c.holder);
        // The second argument picks the language: 2 gives the English text and 1 the Russian, as
        // the en and ru expectations bear out.
        const QString en = PortReason(d, 2), ru = PortReason(d, 1);
        EXPECT_TRUE(en.contains(QString::fromUtf8(c.en))) << en.toStdString();
        EXPECT_TRUE(ru.contains(QString::fromUtf8(c.ru))) << ru.toStdString();
        if (c.notEn) {
            EXPECT_FALSE(en.contains(QString::fromUtf8(c.notEn))) << en.toStdString();
        }
        EXPECT_FALSE(en.contains('%')) << en.toStdString();  // every argument filled in
        EXPECT_FALSE(ru.contains('%')) << ru.toStdString();
    }
}

TEST(PortDiagnosis, StateNamesAndTheLine) {
    // All seven states, each with its stable machine name and a non-empty text in both languages.
    const std::vector<std::pair<PortState, const char*>> names = {
        {PortState::Dosimeter, "dosimeter"}, {PortState::NoAnswer, "no-answer"}, {PortState::NoPermission, "no-permission"},
        {PortState::Held, "held"},           {PortState::Busy, "busy"},          {PortState::Gone, "gone"},
        {PortState::NotATty, "not-a-tty"}};
    for (const auto& [state, name] : names) {
        EXPECT_EQ(PortStateName(state), name);
        EXPECT_FALSE(PortStateText(state, 1).isEmpty());
        EXPECT_FALSE(PortStateText(state, 2).isEmpty());
    }
    PortFacts f = Tty();
    f.probe = ProbeResult::Silent;
    // The path given is a link in the port folder; the diagnosis reports realDevice from the
    // facts, not that link.
    const PortDiagnosis d = JudgePort("COM33", "/home/anna/.config/veresk/ports/COM33", f);
    EXPECT_EQ(PortDevice(d), "/dev/ttyUSB0");  // the device, not the link to it
    // The line is "name (device): state: reason"; only its start is fixed, since the no-answer
    // reason goes on.
    EXPECT_TRUE(PortLine(d, 2).startsWith("COM33 (/dev/ttyUSB0): no-answer: a port works here")) << PortLine(d, 2).toStdString();
    // When the port name is the device path itself, the parenthesised device is left out of the
    // line.
    EXPECT_EQ(PortLine(JudgePort("/dev/ttyS4", "/dev/ttyS4", With([](PortFacts& x) {
                           x.realDevice = "/dev/ttyS4", x.exclusive = true;
                       })),
                       2),
              "/dev/ttyS4: busy: held by another program (exclusive mode)");
}

TEST(PortDiagnosis, MachineFindings) {
    // found says whether the dosimeter answered on some port; when true, no finding is expected at
    // all.
    struct Case {
        const char* what;
        MachineFacts facts;
        bool found;
        std::vector<Finding> expected;
    };
    MachineFacts none;
    MachineFacts adapter;
    adapter.usbSerialTty = true;
    MachineFacts mapped;
    mapped.portMapEntries = true;
    // brltty is only suspected when a USB serial chip has no tty and a process of that name runs;
    // the chip's description string is carried into the finding's text.
    MachineFacts brltty;
    brltty.chipWithoutTty = "CH340/CH341 (1a86)";
    brltty.brlttyRuns = true;
    MachineFacts chipOnly = brltty;
    chipOnly.brlttyRuns = false;
    // An adapter with its tty plus a running brltty gives no finding: brltty took nothing.
    MachineFacts brlttyOnly = adapter;
    brlttyOnly.brlttyRuns = true;
    MachineFacts mm = adapter;
    mm.modemManagerRuns = true;
    mm.acmPort = true;
    // ModemManager alone is not enough; a ttyACM port must also be there.
    MachineFacts mmNoAcm = mm;
    mmNoAcm.acmPort = false;
    MachineFacts everything = brltty;
    everything.modemManagerRuns = everything.acmPort = true;
    // The expected vectors fix the order NoAdapter, Brltty, ModemManager, and EXPECT_EQ on vectors
    // checks that order too.
    const std::vector<Case> cases = {
        {"nothing at all", none, false, {Finding::NoAdapter}},
        {"an adapter", adapter, false, {}},
        {"a port map", mapped, false, {}},
        {"brltty took the chip", brltty, false, {Finding::NoAdapter, Finding::Brltty}},
        {"a chip without a tty, no brltty", chipOnly, false, {Finding::NoAdapter}},
        {"brltty, but every chip has its tty", brlttyOnly, false, {}},
        {"ModemManager and a ttyACM port", mm, false, {Finding::ModemManager}},
        {"ModemManager, no ttyACM port", mmNoAcm, false, {}},
        {"all of it", everything, false, {Finding::NoAdapter, Finding::Brltty, Finding::ModemManager}},
        {"all of it, but the dosimeter answered", everything, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeMachine(c.facts, c.found), c.expected);
    }
    // FindingText takes the facts so it can quote the chip; the English text must also offer both
    // removing the package and a udev rule.
    EXPECT_TRUE(FindingText(Finding::Brltty, brltty, 2).contains("a USB serial chip CH340/CH341 (1a86) is plugged in"));
    EXPECT_TRUE(FindingText(Finding::Brltty, brltty, 2).contains("sudo apt remove brltty"));
    EXPECT_TRUE(FindingText(Finding::Brltty, brltty, 2).contains("udev rule"));
    EXPECT_TRUE(FindingText(Finding::Brltty, brltty, 1).contains(QString::fromUtf8("удалите пакет brltty")));
    EXPECT_TRUE(FindingText(Finding::ModemManager, mm, 2).contains("ENV{ID_MM_DEVICE_IGNORE}=\"1\""));
    EXPECT_TRUE(FindingText(Finding::ModemManager, mm, 1).contains(QString::fromUtf8("правило udev")));
    EXPECT_TRUE(FindingText(Finding::NoAdapter, none, 2).contains("plug the dosimeter in"));
    EXPECT_TRUE(FindingText(Finding::NoAdapter, none, 1).contains(QString::fromUtf8("подключите дозиметр")));
    EXPECT_EQ(FindingName(Finding::NoAdapter), "no-adapter");
    EXPECT_EQ(FindingName(Finding::Brltty), "brltty");
    EXPECT_EQ(FindingName(Finding::ModemManager), "modemmanager");
}

TEST(PortDiagnosis, OneRootForTheSystemPlaces) {
    // One root prefixes every system place, so tests can point proc, sys, the group file and the
    // lock folder at a fake tree.
    SetSystemRoot("/tmp/fake");
    const SystemPlaces p = CurrentSystemPlaces();
    EXPECT_EQ(p.proc, "/tmp/fake/proc");
    EXPECT_EQ(p.sys, "/tmp/fake/sys");
    EXPECT_EQ(p.groupFile, "/tmp/fake/etc/group");
    EXPECT_EQ(p.lockFolder, "/tmp/fake/var/lock");
    // An empty root restores the real paths; the root is shared state, so leaving it set would
    // redirect later tests.
    SetSystemRoot({});
    EXPECT_EQ(CurrentSystemPlaces().proc, "/proc");
    EXPECT_EQ(CurrentSystemPlaces().groupFile, "/etc/group");
}

// The group of the device is named from the group file; lines that name no group number
// (NIS "+" entries, a damaged line) are skipped rather than read as group 0.
TEST(PortDiagnosis, TheGroupFileLinesWithoutANumberAreSkipped) {
    // The temporary folder stands in for the system root; only etc/group is created under it.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("etc"));
    struct Case {
        const char* what;
        QByteArray file;
        const char* group;
    };
    const Case cases[] = {
        {"plain", "root:x:0:\ndialout:x:20:anna\n", "root"},
        {"NIS entry first", "+:::\nroot:x:0:\n", "root"},
        {"damaged line first", "broken:x::\nroot:x:0:\n", "root"},
        {"number with text", "odd:x:0x:\nroot:x:0:\n", "root"},
    };
    for (const Case& c : cases) {
        // Truncate makes each case's file hold only its own lines, not leftovers from the case
        // before.
        QFile f(root.path() + "/etc/group");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.file);
        f.close();
        // The root is set just for the observation and cleared at once, so a failing expectation
        // cannot leave it redirected.
        SetSystemRoot(root.path());
        const PortFacts facts = ObservePort("/dev/null", 0, false);  // root:root, not a terminal
        SetSystemRoot({});
        // Each file has a line before root's that lacks a valid number ("+", empty, "0x"). If read
        // as group 0, it would name /dev/null's group instead of root.
        EXPECT_EQ(facts.groupName, QString(c.group)) << c.what;
    }
}
