/*
 * Checks and runs the history subcommand over a Store opened in the data folder. HistoryUsageError
 * vets the parsed options before anything is opened. RunHistory then imports for every action, so
 * days and export see an up-to-date index. Only after an import that did not fail does it print
 * the import summary, write the CSV, or render the per-day table as text or JSON. A missing --from
 * or --to falls back to the first or last day of the stored extent, or to today when the store is
 * empty.
 */
#include "cli/history.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/station.h"
#include "cli/texts.h"
#include "history/history.h"
#include "monitor/livelog.h"
#include "shell/datafolder.h"

namespace veresk::cli {

namespace {

// An empty or unparsable string gives an invalid QDate, which callers treat either as "not given"
// or as a usage error.
QDate ParseDate(const QString& text) { return QDate::fromString(text, Qt::ISODate); }

int Code(ExitCode c) { return static_cast<int>(c); }

}  // namespace

// The checks run in a fixed order and the first failing one wins: the action, then each date
// option, then which flags go with which action, then export's three required options, and last
// the date order. For example, "export --from D" with no --to or --csv passes every check before
// the HistoryExportNeeds one.
QString HistoryUsageError(const Options& o) {
    const QString& a = o.historyAction;
    if (a != QLatin1String("import") && a != QLatin1String("days") && a != QLatin1String("export"))
        return T(txt::HistoryAction);
    // Both date options share one message path; the option's own name goes into the text.
    for (const auto& [name, value] : {std::pair{QStringLiteral("--from"), o.from}, std::pair{QStringLiteral("--to"), o.to}}) {
        if (value.isEmpty()) continue;
        if (a == QLatin1String("import")) return T(txt::HistoryNotFor).arg(name, a);
        if (!ParseDate(value).isValid()) return T(txt::HistoryBadDate).arg(name, value);
    }
    if (o.json && a != QLatin1String("days")) return T(txt::HistoryNotFor).arg(QStringLiteral("--json"), a);
    if (!o.csv.isEmpty() && a != QLatin1String("export")) return T(txt::HistoryNotFor).arg(QStringLiteral("--csv"), a);
    if (a == QLatin1String("export") && (o.from.isEmpty() || o.to.isEmpty() || o.csv.isEmpty()))
        return T(txt::HistoryExportNeeds);
    // Reached only with both dates valid, because any non-empty invalid date has already returned
    // above.
    if (!o.from.isEmpty() && !o.to.isEmpty() && ParseDate(o.from) > ParseDate(o.to)) return T(txt::HistoryOrder);
    return {};
}

// Returns an ExitCode as int: FileError when the store cannot be opened, the import fails, or the
// CSV cannot be written, and Ok otherwise; `terminal` only decides whether import draws a progress
// line.
int RunHistory(const Options& o, QTextStream& out, QTextStream& err, bool terminal) {
    using namespace veresk::history;
    const QString dataDir = o.dataDir.isEmpty() ? DataFolder() : o.dataDir;
    QString error;
    std::unique_ptr<Store> store = Store::Open(dataDir, &error);
    if (!store) {
        err << "veresk-cli: " << T(txt::HistoryCannotOpen).arg(error) << '\n';
        return Code(ExitCode::FileError);
    }
    const bool importOnly = o.historyAction == QLatin1String("import");
    int lastPercent = -1;
    // Days and export import silently. The line is redrawn only when the whole percent changes:
    // 512 of 2048 bytes gives 25, and later callbacks still at 25 print nothing; a zero total
    // reads as 100. "\r" returns to the line start and ESC[K erases what a longer earlier file
    // name left behind.
    const auto progress = [&](const ImportProgress& p) {
        if (!terminal || !importOnly) return;
        const int percent = p.bytesTotal > 0 ? static_cast<int>(100 * p.bytesDone / p.bytesTotal) : 100;
        if (percent == lastPercent) return;
        lastPercent = percent;
        err << '\r' << percent << "% " << QFileInfo(p.file).fileName() << QStringLiteral("\x1b[K");
        err.flush();
    };
    const ImportReport report = store->Import(progress);
    // Erases the progress line so the issue messages and the summary start on a clean line.
    if (terminal && importOnly) err << "\r\x1b[K";
    // Skipped files are reported for every action, but only a failed import ends the run.
    for (const ImportIssue& issue : report.issues)
        err << "veresk-cli: " << T(txt::HistorySkipped).arg(issue.file, issue.reason) << '\n';
    err.flush();
    if (report.failed) return Code(ExitCode::FileError);

    if (importOnly) {
        out << T(txt::HistoryImported)
                   .arg(report.filesRead)
                   .arg(report.filesSkipped)
                   .arg(report.readingsAdded)
                   .arg(report.rebuilt ? T(txt::HistoryRebuilt) : QString())
            << '\n';
        return Code(ExitCode::Ok);
    }

    const Extent range = store->Range();
    QDate from = ParseDate(o.from), to = ParseDate(o.to);
    if (!from.isValid()) from = range.empty ? QDate::currentDate() : QDateTime::fromSecsSinceEpoch(range.first).date();
    if (!to.isValid()) to = range.empty ? QDate::currentDate() : QDateTime::fromSecsSinceEpoch(range.last).date();

    if (o.historyAction == QLatin1String("export")) {
        // A half-open span in epoch seconds, from the start of the first local day to the start of
        // the day after the last, which makes --to inclusive; with equal dates it covers exactly
        // one local day.
        const qint64 a = from.startOfDay().toSecsSinceEpoch(), b = to.addDays(1).startOfDay().toSecsSinceEpoch();
        if (!store->ExportReadings(a, b, o.csv, &error)) {
            err << "veresk-cli: " << T(txt::HistoryCannotWrite).arg(o.csv, error) << '\n';
            return Code(ExitCode::FileError);
        }
        return Code(ExitCode::Ok);
    }

    const std::vector<PeriodRow> rows = store->Periods(Period::Day, from, to);
    if (o.json) {
        QJsonArray days;
        for (const PeriodRow& r : rows) {
            QJsonObject d;
            d[QStringLiteral("date")] = r.start.toString(Qt::ISODate);
            d[QStringLiteral("readings")] = r.readings;
            d[QStringLiteral("mean_usv_h")] = r.mean;
            d[QStringLiteral("min_usv_h")] = r.min;
            d[QStringLiteral("max_usv_h")] = r.max;
            d[QStringLiteral("max_time")] = QString::fromLatin1(LocalIsoTime(static_cast<std::time_t>(r.maxTime)));
            d[QStringLiteral("hours_covered")] = r.hoursCovered;
            // A day without a dose gets JSON null rather than a number, so a missing dose cannot
            // be mistaken for zero.
            d[QStringLiteral("dose_usv")] = r.hasDose ? QJsonValue(r.doseUsv) : QJsonValue();
            d[QStringLiteral("dose_estimated")] = r.doseEstimated;
            days.append(d);
        }
        out << QString::fromUtf8(QJsonDocument(days).toJson(QJsonDocument::Indented));
        return Code(ExitCode::Ok);
    }
    // One layout for the titles and the rows.
    const auto line = [&](const QStringList& f) {
        // Negative widths left-align the date and time columns, positive ones right-align the
        // numbers. f is indexed up to 7, so the column-title text must split into eight fields.
        out << QStringLiteral("%1 %2 %3 %4  %5 %6 %7 %8\n")
                   .arg(f[0], -10)
                   .arg(f[1], 9)
                   .arg(f[2], 9)
                   .arg(f[3], 10)
                   .arg(f[4], -14)
                   .arg(f[5], 10)
                   .arg(f[6], 6)
                   .arg(f[7], 12);
    };
    line(T(txt::HistoryDaysColumns).split(QLatin1Char('|')));
    for (const PeriodRow& r : rows) {
        const QString at = QDateTime::fromSecsSinceEpoch(r.maxTime).toString(QStringLiteral("MM-dd HH:mm:ss"));
        // A "~" prefix marks an estimated dose, and "-" marks a day with none.
        const QString dose = r.hasDose ? (r.doseEstimated ? QStringLiteral("~") : QString()) +
                                             QString::number(r.doseUsv, 'f', 3)
                                       : QStringLiteral("-");
        line({r.start.toString(Qt::ISODate), QString::number(r.readings), QString::number(r.mean, 'f', 3),
              QString::number(r.max, 'f', 3), at, QString::number(r.min, 'f', 3),
              QString::number(r.hoursCovered, 'f', 2), dose});
    }
    return Code(ExitCode::Ok);
}

}  // namespace veresk::cli
