#pragma once
// Histories for the tests of the history window, written the way the program writes
// them: live-log CSV files per local day (the program's own row builder), and archive
// export CSV files (session,record,time,dose_rate_usv_h with the device's wall clock).
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <ctime>
#include <functional>

#include "monitor/livelog.h"

namespace veresk::testing {

// A dose rate that a test can tell apart from noise: about 0.12 uSv/h with a daily
// swing and a little deterministic scatter.
inline float QuietRate(std::time_t t) {
    const double day = static_cast<double>(t % 86400) / 86400.0;
    const unsigned h = static_cast<unsigned>(t) * 2654435761u;
    return static_cast<float>(0.12 + 0.02 * std::sin(day * 6.283185307) + 0.01 * ((h >> 16) % 100) / 100.0);
}

// Live-log rows from `from` every `interval` seconds, `count` of them, into `folder`'s
// daily files (a header starts each new file).  The accumulated dose grows with the rate.
inline bool WriteLiveLog(const QString& folder, std::time_t from, qint64 count, int interval,
                         const std::function<float(std::time_t)>& rate = QuietRate, double doseStart = 0) {
    QDir().mkpath(folder);
    QString name;
    QByteArray pending;
    auto flush = [&]() {
        if (name.isEmpty()) return true;
        QFile f(folder + '/' + name);
        const bool fresh = !f.exists();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        if (fresh) f.write(LiveLogHeader());
        const bool ok = f.write(pending) == pending.size();
        pending.clear();
        return ok;
    };
    LiveStatusValues s;
    s.Temperature = 22.5f;
    s.BatteryVoltage = 3.95f;
    s.ArchiveFill = 120;
    double dose = doseStart;
    for (qint64 i = 0; i < count; ++i) {
        const std::time_t t = from + static_cast<std::time_t>(i * interval);
        const QString n = LiveLogFileName(t);
        if (n != name) {
            if (!flush()) return false;
            name = n;
        }
        s.DoseRate = rate(t);
        dose += s.DoseRate * interval / 3600.0;
        s.Dose = static_cast<float>(dose);
        pending += LiveLogRow(s, t);
    }
    return flush();
}

// An archive export CSV: one session of `count` records every `interval` seconds from
// the device wall-clock time `from` (local time).
inline bool WriteArchiveCsv(const QString& path, const QDateTime& from, int count, int interval,
                            const std::function<float(std::time_t)>& rate = QuietRate) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray out = "session,record,time,dose_rate_usv_h\r\n";
    for (int i = 0; i < count; ++i) {
        const QDateTime t = from.addSecs(static_cast<qint64>(i) * interval);
        out += "1," + QByteArray::number(i + 1) + ',' + t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + ',' +
               QByteArray::number(rate(static_cast<std::time_t>(t.toSecsSinceEpoch())), 'g', 6) + "\r\n";
    }
    return f.write(out) == out.size();
}

}  // namespace veresk::testing
