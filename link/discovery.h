#pragma once
// Finding the device: the port scan lists every port that opens, the search sends each
// listed port one probe (0x10, 20 bytes at 128) until one answers correctly.
#include <QString>
#include <cstdint>

namespace veresk {

inline constexpr uint8_t ProbeCommand = 0x10;
inline constexpr uint16_t ProbeLength = 20;
inline constexpr uint16_t ProbeAddress = 128;
inline constexpr int kHighestPort = 255;
inline constexpr long kSearchTimeLimitSeconds = 5000;

struct DiscoveryState {
    bool AutoDetect = false;    // the connection dialog was closed by "Автоопределение"
    bool ViewSwitched = false;  // a view or transparency change happened: showing the main window does not search
};
extern DiscoveryState Discovery;
void ResetDiscoveryState();

// The port list as the scan and the search see it (the connection dialog's combo box).
class PortList {
public:
    virtual ~PortList() = default;
    virtual void Clear() = 0;
    virtual void Append(const QString& item) = 0;
    virtual int Count() const = 0;
    virtual QString Item(int index) const = 0;
    virtual void Select(int index) = 0;
    virtual void Progress(int n) = 0;  // the scan reached port n
};

// Opens ports 1..255 once each, in rising order, and lists those that open (as bare
// numbers).  The last port that opened stays open.
void ScanPorts(PortList& list);
// Probes the listed ports in order; DevicePort becomes the first that answers, or 0.
// Every port the scan opens, and every port that does not answer the probe, gets back
// the line settings it had before it was opened (it may be another program's modem or
// GPS receiver).
void SearchDevice(PortList& list);

// Which device a port is, so that it can be found again after it went away: the real
// device node behind it, and its persistent name in the by-id folder when it has one
// (a USB adapter keeps that name when it comes back as another ttyUSB).
struct PortIdentity {
    QString realPath;  // empty: the port was not found
    QString byIdName;  // file name in SerialByIdFolder(); empty when none names it
};
// The identity of "COM" + n as the port map resolves it now.
PortIdentity IdentifyPort(int comNumber);
// The COM number that reaches the identified device now (its by-id name first, else
// its device node), without opening anything; 0 when none does.
int FindPortOf(const PortIdentity& identity);
// /dev/serial/by-id, unless set (tests) or named by $VERESK_SERIAL_BY_ID_DIR.
QString SerialByIdFolder();
void SetSerialByIdFolder(const QString& folder);  // empty: back to the default

}  // namespace veresk
