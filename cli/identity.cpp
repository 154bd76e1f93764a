#include "cli/identity.h"

#include <QSysInfo>

#include "cli/formats.h"

namespace veresk::cli {

namespace {
std::function<QString()>& Source() {
    static std::function<QString()> source;
    return source;
}
}  // namespace

QString ReduceHostName(const QString& raw) {
    // The same characters as a Home Assistant node id keeps.
    const QString out = NodeId(raw.section('.', 0, 0));
    return out.isEmpty() ? QStringLiteral("station") : out;
}

QString StationHost() { return ReduceHostName(Source() ? Source()() : QSysInfo::machineHostName()); }

void SetHostNameSource(std::function<QString()> source) { Source() = std::move(source); }

}  // namespace veresk::cli
