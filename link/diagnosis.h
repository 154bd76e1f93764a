#pragma once
// Why the dosimeter is not found: for every port the program would try, one state and
// its reason, and a few findings about the machine.
//
//   dosimeter      it answered the probe
//   no-answer      it opens, but nothing answers the probe
//   no-permission  the open is refused (EACCES/EPERM): the device's owner and group,
//                  and how to join the group (or to log in again when already listed)
//   held           another program holds it: its open descriptors, a live UUCP lock,
//                  an flock; its name and PID where the system shows them
//   busy           EBUSY, exclusive mode or an flock of a program we cannot see
//   gone           a port map entry names a device that does not exist
//   not-a-tty      the path exists but is no terminal
//
// Findings, when no port answered: no USB serial adapter at all; brltty took a USB
// serial chip (sysfs shows the chip but no tty, and a process named brltty runs);
// ModemManager runs while a port is a ttyACM one.
//
// What the system reports is gathered into plain facts (ObservePort, ObserveMachine);
// the state, the reasons and the findings follow from the facts alone (JudgePort,
// JudgeMachine and the text builders), so they are tested as tables.  The places read
// (/proc, /sys, /etc/group, the lock folder) hang under one replaceable root.  A port
// another program holds is never opened for writing, let alone written to.
#include <QString>
#include <optional>
#include <vector>

namespace veresk {

enum class PortState { Dosimeter, NoAnswer, NoPermission, Held, Busy, Gone, NotATty };
// "dosimeter", "no-answer", "no-permission", "held", "busy", "gone", "not-a-tty".
QString PortStateName(PortState state);
// The state in words for the window ("нет доступа" / "no permission").
QString PortStateText(PortState state, int uiLanguage);

// A process that holds a port.  `command` is empty when the system does not show it.
struct Holder {
    int pid = 0;
    QString command;
    bool operator==(const Holder&) const = default;
};

enum class ProbeResult { NotTried, Answered, Silent };

// What the system reported about one port.
struct PortFacts {
    bool entryExists = false;      // the path itself (a link counts even when dangling)
    bool targetExists = false;     // what it leads to
    bool characterDevice = false;
    QString realDevice;            // the device's own path, links followed
    std::vector<Holder> holders;   // other programs with the device open (the far end of a pty excluded)
    std::optional<Holder> lockOwner;   // a live UUCP lock of another process
    std::optional<Holder> flockOwner;  // an flock of another process, as the lock table shows it
    int openErrno = 0;             // our own open refused with this
    bool terminal = true;          // the open device is a terminal
    bool exclusive = false;        // the terminal is in exclusive mode
    bool flocked = false;          // an flock of someone we cannot see
    bool openerRefused = false;    // it opened for a look, but the port opener would not claim it
    ProbeResult probe = ProbeResult::NotTried;
    // The device's owner and group, and where the user stands with that group.
    QString ownerName, groupName;
    QString userName;
    bool userListedInGroup = false;  // in the group file
    bool processHasGroup = false;    // this process carries the group
    bool groupMayUse = false;        // the group may read and write the device
};

struct PortDiagnosis {
    QString port;     // "COM33", or the path given
    QString device;   // the path tried
    PortState state = PortState::Gone;
    std::optional<Holder> holder;
    PortFacts facts;
};

// The state a port is in, from its facts.  Pure.
PortDiagnosis JudgePort(const QString& port, const QString& device, const PortFacts& facts);
// What the person is told about it (1 Russian, 2 English).  Pure.
QString PortReason(const PortDiagnosis& d, int uiLanguage);
// The device a port leads to: the real device, else the link's target, else the path.
QString PortDevice(const PortDiagnosis& d);
// "COM33 (/dev/ttyUSB0): held: ...": one line for a message.
QString PortLine(const PortDiagnosis& d, int uiLanguage);

enum class Finding { NoAdapter, Brltty, ModemManager };
// "no-adapter", "brltty", "modemmanager".
QString FindingName(Finding finding);

struct MachineFacts {
    bool usbSerialTty = false;       // a ttyUSB or ttyACM device exists
    bool portMapEntries = false;     // the port map names ports
    QString chipWithoutTty;          // a USB serial chip with no tty ("CH340/CH341 (1a86)"); empty: none
    bool brlttyRuns = false;
    bool modemManagerRuns = false;
    bool acmPort = false;            // a candidate port is a ttyACM device
};
// The findings that apply, shown only while no port answered.  Pure.
std::vector<Finding> JudgeMachine(const MachineFacts& facts, bool dosimeterFound);
QString FindingText(Finding finding, const MachineFacts& facts, int uiLanguage);

// The pointer to the diagnosis shown when no dosimeter was found: the status line's
// tooltip, and the one line under the connection dialog's port list.
QString DiagnosisHint(int uiLanguage);
QString DiagnosisShortHint(int uiLanguage);

// --- the system's side ---------------------------------------------------------------

// Where /proc, /sys, the group file and the lock folder are read.  With no root set
// (SetSystemRoot, else $VERESK_SYSTEM_ROOT) they are the machine's own, and the lock
// folder is LockDirectory(); under a root R: R/proc, R/sys, R/etc/group, R/var/lock.
struct SystemPlaces {
    QString proc, sys, groupFile, lockFolder;
};
SystemPlaces CurrentSystemPlaces();
void SetSystemRoot(const QString& root);  // empty: back to the machine's

// Gathers the facts of the port at `path`.  A port nobody holds is opened to learn why
// it is refused or to probe it; with `probe` false a port that opens counts as silent
// (the search has just probed it).  The probe is the search's, through the port
// opener, under COM number `com` (0: opened by path).
PortFacts ObservePort(const QString& path, int com, bool probe);
MachineFacts ObserveMachine(const std::vector<PortDiagnosis>& ports);

struct Diagnosis {
    std::vector<PortDiagnosis> ports;
    MachineFacts machine;
    std::vector<Finding> findings;
    int dosimeterPort = 0;  // the first COM number that answered; 0: none
};
// Every candidate port (the port map's entries, or the default mapping's device nodes
// that exist), in rising COM order.  The link's port handle is closed first.
Diagnosis DiagnoseAll(bool probe);
// One port: COM `com` (through the port map) or, with com 0, the path itself.
PortDiagnosis DiagnoseOne(const QString& port, const QString& path, int com, bool probe);

}  // namespace veresk
