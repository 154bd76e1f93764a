/*
 * Scans COM numbers 1..255 for ports that open, searches the listed ports for the one that answers
 * the probe, and recognises a serial device again after its device node changes. ScanPorts fills a
 * PortList with the numbers that open; SearchDevice then walks that list, probing each port in
 * turn and setting Link.DevicePort. Both work through the shared Link state via OpenPortNumber,
 * and both give up once kSearchTimeLimitSeconds of wall time have passed. IdentifyPort and
 * FindPortOf compare canonical device paths, preferring a by-id name, and open nothing.
 */
#include "link/discovery.h"

#include <QDir>
#include <QFileInfo>
#include <ctime>

#include "link/link.h"

namespace veresk {

DiscoveryState Discovery;

void ResetDiscoveryState() { Discovery = DiscoveryState{}; }

void ScanPorts(PortList& list) {
    list.Clear();
    const std::time_t start = std::time(nullptr);
    for (int n = 1; n <= kHighestPort; ++n) {
        // The time limit is checked before each port. std::time counts whole seconds.
        if (std::time(nullptr) - start > kSearchTimeLimitSeconds) break;
        OpenPortNumber(static_cast<uint8_t>(n));
        // Each port that opens is marked to get its line settings back when closed.
        if (Link.PortHandle) Link.PortHandle->RestoreSettingsOnClose(true);
        if (Link.PortOpened) list.Append(QString::number(n));
        // Selection is reset to the first listed item after every port, so the first port that
        // opened stays selected throughout the scan.
        if (list.Count() > 0) list.Select(0);
        // Progress is reported for every number tried, whether the port opened or not.
        list.Progress(n);
    }
}

void SearchDevice(PortList& list) {
    const std::time_t start = std::time(nullptr);
    for (int count = 0;;) {
        if (std::time(nullptr) - start > kSearchTimeLimitSeconds || count >= list.Count()) {
            Link.DevicePort = 0;
            return;
        }
        list.Select(count);
        bool ok = false;
        // Items are trimmed and parsed as plain numbers, so " 7 " gives 7, while "COM7" fails and
        // is skipped. count advances before the checks, so each continue moves on to the next
        // item.
        const int n = list.Item(count).trimmed().toInt(&ok);
        ++count;
        if (!ok || n < 1 || n > kHighestPort) continue;
        OpenPortNumber(static_cast<uint8_t>(n));
        if (!Link.PortOpened) continue;
        Link.PortHandle->RestoreSettingsOnClose(true);
        ReadTransaction(ProbeCommand, ProbeLength, ProbeAddress);
        // On a good answer, restoring is switched off so the device keeps the link's settings.
        // Because count has already advanced, the matching item is count - 1.
        if (JudgeAnswer(ProbeLength) == AnswerVerdict::Good) {
            if (Link.PortHandle) Link.PortHandle->RestoreSettingsOnClose(false);
            Link.DevicePort = static_cast<uint8_t>(n);
            list.Select(count - 1);
            return;
        }
    }
}

namespace {
// Holds the folder set by SetSerialByIdFolder; an empty value means no override.
QString& ByIdSlot() {
    static QString folder;
    return folder;
}
QString RealPathOf(const QString& path) {
    if (path.isEmpty()) return {};
    return QFileInfo(path).canonicalFilePath();  // empty when it leads nowhere
}
}  // namespace

QString SerialByIdFolder() {
    // Lookup order: the folder set in code, then $VERESK_SERIAL_BY_ID_DIR, then /dev/serial/by-id.
    if (!ByIdSlot().isEmpty()) return ByIdSlot();
    const QString fromEnvironment = qEnvironmentVariable("VERESK_SERIAL_BY_ID_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral("/dev/serial/by-id") : fromEnvironment;
}

void SetSerialByIdFolder(const QString& folder) { ByIdSlot() = folder; }

PortIdentity IdentifyPort(int comNumber) {
    PortIdentity id;
    id.realPath = RealPathOf(ResolveComPort(comNumber));
    if (id.realPath.isEmpty()) return id;
    const QDir byId(SerialByIdFolder());
    // Names are checked in name order and the first that leads to the same node wins, so if two
    // names share a device, the alphabetically first is kept.
    for (const QString& name : byId.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (RealPathOf(byId.filePath(name)) == id.realPath) {
            id.byIdName = name;
            break;
        }
    }
    return id;
}

int FindPortOf(const PortIdentity& identity) {
    QString target;
    if (!identity.byIdName.isEmpty()) target = RealPathOf(QDir(SerialByIdFolder()).filePath(identity.byIdName));
    // The device path is used only when no by-id name was recorded. A recorded name that now leads
    // nowhere gives 0, even if another device has since taken the old node.
    if (target.isEmpty() && identity.byIdName.isEmpty()) target = RealPathOf(identity.realPath);
    if (target.isEmpty()) return 0;
    // The lowest COM number that resolves to the target wins.
    for (int n = 1; n <= kHighestPort; ++n)
        if (RealPathOf(ResolveComPort(n)) == target) return n;
    return 0;
}

}  // namespace veresk
