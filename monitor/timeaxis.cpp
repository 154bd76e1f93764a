/*
 * Chooses time-axis limits, tick positions and label formats. Times are wall milliseconds:
 * ToWallMs counts a local date and time as if it were UTC, and WallLabel formats in UTC, so labels
 * read the local clock. AlignedTimeTicks widens a range to whole kStepMinutes steps, and
 * KeptTimeTicks keeps the limits and lowers the tick count. Each accepts a layout only when all
 * its labels differ. StepTicks lists the ticks of kSteps, calendar months and years included, and
 * picks the shortest format whose labels all differ.
 */
#include "monitor/timeaxis.h"

#include <QSet>
#include <algorithm>

namespace veresk {

namespace {

constexpr qint64 kMinute = 60000;
constexpr qint64 kDay = 86400000;

// Label steps in minutes: minutes, hours, days, weeks, months, years.
constexpr qint64 kStepMinutes[] = {1,         2,         5,          10,         15,         20,        30,
                                   60,        120,       180,        240,        360,        480,       720,
                                   1440,      2 * 1440,  3 * 1440,   5 * 1440,   7 * 1440,   10 * 1440, 14 * 1440,
                                   30 * 1440, 61 * 1440, 91 * 1440,  182 * 1440, 365 * 1440, 730 * 1440,
                                   1826 * 1440, 3652 * 1440, 7305 * 1440, 18262 * 1440};

// Division rounding toward minus infinity: FloorDiv(-1, 60000) is -1 where / gives 0, so times
// before 1970 round to the right step. CeilTo(61000, 60000) is -FloorTo(-61000, 60000), which is
// 120000.
qint64 FloorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
qint64 FloorTo(qint64 v, qint64 step) { return FloorDiv(v, step) * step; }
qint64 CeilTo(qint64 v, qint64 step) { return -FloorTo(-v, step); }

}  // namespace

QString WallLabel(qint64 wallMs, const QString& format) {
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(format);
}

bool LabelsDistinct(qint64 min, qint64 max, int count, const QString& format) {
    if (count < 2) return true;
    // The axis places tick i at min + i * (max - min) / (count - 1), in floating point.
    const double delta = static_cast<double>(max - min) / (count - 1);
    QSet<QString> seen;
    for (int i = 0; i < count; ++i) {
        const double at = static_cast<double>(min) + i * delta;
        const QString label = WallLabel(static_cast<qint64>(at), format);
        if (seen.contains(label)) return false;
        seen.insert(label);
    }
    return true;
}

// Example: 10:07 to 10:53 with maxCount 7 gives counts of 47, 25 and 11 for 1, 2 and 5 minutes. A
// 10-minute step gives 10:00 to 11:00 with 7 ticks. When no step fits, KeptTimeTicks is passed a
// range with hi above lo, so it never hands the range back here.
TimeTicks AlignedTimeTicks(qint64 lo, qint64 hi, int maxCount, const QString& format) {
    if (hi < lo) std::swap(lo, hi);
    maxCount = std::max(maxCount, 2);
    for (const qint64 minutes : kStepMinutes) {
        const qint64 step = minutes * kMinute;
        const qint64 a = FloorTo(lo, step);
        qint64 b = CeilTo(hi, step);
        // lo equal to hi on a step boundary gives a == b; one more step keeps two ticks.
        if (b == a) b = a + step;
        const qint64 count = (b - a) / step + 1;
        if (count > maxCount) continue;
        if (!LabelsDistinct(a, b, static_cast<int>(count), format)) continue;
        return {a, b, static_cast<int>(count)};
    }
    // No whole step reads differently (a time-only format over several days): the
    // limits as they are, with what labels differ there.
    return KeptTimeTicks(lo, hi > lo ? hi : lo + kMinute, maxCount, format);
}

TimeTicks KeptTimeTicks(qint64 lo, qint64 hi, int maxCount, const QString& format) {
    // The largest count from maxCount down to 2 whose labels differ wins. When even 2 labels read
    // alike, 2 ticks come back with the last field false.
    if (!(hi > lo)) return AlignedTimeTicks(lo, hi, maxCount, format);
    for (int n = std::max(maxCount, 2); n >= 2; --n)
        if (LabelsDistinct(lo, hi, n, format)) return {lo, hi, n, true};
    return {lo, hi, 2, false};
}

void AddTimeMargin(qint64& lo, qint64& hi) {
    // Two percent of the range on each side, at least a second: a 10-minute range gets 12 s, and a
    // 10-second range gets 1 s.
    const qint64 margin = std::max<qint64>((hi - lo) / 50, 1000);
    lo -= margin;
    hi += margin;
}

int LabelCountFor(int plotWidth, int labelWidth) {
    // A 400-pixel plot with 60-pixel labels: 400 / 76 is 5, plus 1 gives 6 labels.
    const int room = std::max(labelWidth, 1) + 16;  // a label and a gap of 16 pixels
    return std::clamp(plotWidth / room + 1, 2, 7);
}

namespace {

enum class StepUnit { Second, Minute, Hour, Day, Week, Month, Year };
struct Step {
    StepUnit unit;
    int n;
};
constexpr Step kSteps[] = {
    {StepUnit::Second, 1}, {StepUnit::Second, 2},  {StepUnit::Second, 5},  {StepUnit::Second, 10},
    {StepUnit::Second, 15}, {StepUnit::Second, 30}, {StepUnit::Minute, 1},  {StepUnit::Minute, 2},
    {StepUnit::Minute, 5}, {StepUnit::Minute, 10}, {StepUnit::Minute, 15}, {StepUnit::Minute, 30},
    {StepUnit::Hour, 1},   {StepUnit::Hour, 2},    {StepUnit::Hour, 3},    {StepUnit::Hour, 4},    {StepUnit::Hour, 6},
    {StepUnit::Hour, 12},  {StepUnit::Day, 1},     {StepUnit::Day, 2},     {StepUnit::Week, 1},
    {StepUnit::Week, 2},   {StepUnit::Month, 1},   {StepUnit::Month, 2},   {StepUnit::Month, 3},
    {StepUnit::Month, 6},  {StepUnit::Year, 1},    {StepUnit::Year, 2},    {StepUnit::Year, 5},
    {StepUnit::Year, 10},  {StepUnit::Year, 20},   {StepUnit::Year, 50},   {StepUnit::Year, 100},
};

std::vector<QString> FormatsFor(StepUnit unit) {
    switch (unit) {
    case StepUnit::Second: return {QStringLiteral("hh:mm:ss"), QStringLiteral("dd.MM hh:mm:ss"), QStringLiteral("dd.MM.yyyy hh:mm:ss")};
    case StepUnit::Minute:
    case StepUnit::Hour: return {QStringLiteral("hh:mm"), QStringLiteral("dd.MM hh:mm"), QStringLiteral("dd.MM.yyyy hh:mm")};
    case StepUnit::Day:
    case StepUnit::Week: return {QStringLiteral("dd.MM"), QStringLiteral("dd.MM.yyyy")};
    case StepUnit::Month: return {QStringLiteral("MM.yyyy")};
    case StepUnit::Year: return {QStringLiteral("yyyy")};
    }
    return {};
}

// How many ticks a fixed step puts inside lo..hi, without listing them.
qint64 FixedCount(qint64 lo, qint64 hi, qint64 step, qint64 offset) {
    // Both ends count: lo 0 and hi 120000 with a one-minute step give 3.
    const qint64 first = CeilTo(lo - offset, step), last = FloorTo(hi - offset, step);
    return last < first ? 0 : (last - first) / step + 1;
}

// The ticks of one step inside lo..hi, or nothing when there would be more than `limit`.
std::vector<qint64> TicksOf(const Step& s, qint64 lo, qint64 hi, qint64 limit) {
    std::vector<qint64> at;
    qint64 step = 0, offset = 0;
    switch (s.unit) {
    case StepUnit::Second: step = 1000LL * s.n; break;
    case StepUnit::Minute: step = kMinute * s.n; break;
    case StepUnit::Hour: step = 60 * kMinute * s.n; break;
    case StepUnit::Day: step = kDay * s.n; break;
    case StepUnit::Week: step = 7 * kDay * s.n; offset = 4 * kDay; break;  // 5 January 1970 was a Monday
    case StepUnit::Month:
    case StepUnit::Year: break;
    }
    if (step > 0) {
        // hi - 1 makes the count match the loop below, which stops before hi.
        const qint64 count = FixedCount(lo, hi - 1, step, offset);
        if (count > limit) return at;
        for (qint64 t = CeilTo(lo - offset, step) + offset; t < hi; t += step) at.push_back(t);
        return at;
    }
    // Months and years: first days of months, counted from year 0.
    const QDate loDate = QDate(1970, 1, 1).addDays(FloorDiv(lo, kDay));
    const int months = s.unit == StepUnit::Month ? s.n : 12 * s.n;
    qint64 index = qint64(loDate.year()) * 12 + loDate.month() - 1;
    index = CeilTo(index, months);
    // A month has at least 28 days, so a quotient above limit + 1 means the list would be too
    // long, and it is not built.
    if ((hi - lo) / (28 * kDay * months) > limit + 1) return at;
    for (;; index += months) {
        const QDate d(static_cast<int>(FloorDiv(index, 12)), static_cast<int>(index - FloorDiv(index, 12) * 12) + 1, 1);
        const qint64 t = QDate(1970, 1, 1).daysTo(d) * kDay;
        if (t >= hi) break;
        if (t >= lo) at.push_back(t);
        if (static_cast<qint64>(at.size()) > limit) return {};
    }
    return at;
}

bool AllDistinct(const std::vector<qint64>& at, const QString& format) {
    QSet<QString> seen;
    for (qint64 t : at) {
        const QString label = WallLabel(t, format);
        if (seen.contains(label)) return false;
        seen.insert(label);
    }
    return true;
}

}  // namespace

WallTicks StepTicks(qint64 lo, qint64 hi, const std::function<int(const QString& format)>& maxCount) {
    if (hi < lo) std::swap(lo, hi);
    for (const Step& s : kSteps) {
        const std::vector<QString> formats = FormatsFor(s.unit);
        int limit = 0;
        // The list may be as long as the most generous format allows; each format is checked
        // against its own allowance below.
        for (const QString& f : formats) limit = std::max(limit, maxCount(f));
        const std::vector<qint64> at = TicksOf(s, lo, hi, limit);
        // With lo equal to hi, the empty list is not skipped. It comes back with the first format
        // whose allowance it fits.
        if (at.empty() && (hi - lo) > 0) {
            // Too many ticks of this step, or none inside: a larger step may still do.
            continue;
        }
        for (const QString& f : formats) {
            if (static_cast<qint64>(at.size()) > maxCount(f)) continue;
            if (AllDistinct(at, f)) return {at, f};
        }
    }
    return {};
}

// Local 1970-01-02 01:00 gives 86400000 + 3600000 = 90000000 in any time zone.
qint64 ToWallMs(const QDateTime& local) {
    const QDateTime l = local.toLocalTime();
    return QDate(1970, 1, 1).daysTo(l.date()) * kDay + l.time().msecsSinceStartOfDay();
}

QDateTime FromWallMs(qint64 wallMs) {
    // FloorDiv keeps the rest positive: -1 gives day -1 and rest 86399999, that is 1969-12-31
    // 23:59:59.999 local.
    const qint64 days = FloorDiv(wallMs, kDay);
    const qint64 rest = wallMs - days * kDay;
    return QDateTime(QDate(1970, 1, 1).addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(rest)),
                     Qt::LocalTime);
}

}  // namespace veresk
