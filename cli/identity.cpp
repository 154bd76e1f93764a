#include "cli/identity.h"

#include <QSysInfo>

namespace veresk::cli {

namespace {
std::function<QString()>& Source() {
    static std::function<QString()> source;
    return source;
}
}  // namespace

QString ReduceHostName(const QString& raw) {
    QString out;
    for (const QChar c : raw.section('.', 0, 0)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += keep ? c : QChar('_');
    }
    return out.isEmpty() ? QStringLiteral("station") : out;
}

QString StationHost() { return ReduceHostName(Source() ? Source()() : QSysInfo::machineHostName()); }

void SetHostNameSource(std::function<QString()> source) { Source() = std::move(source); }

}  // namespace veresk::cli
