/*
 * Reads readings from live-log rows and archive export CSV, turns device wall-clock times into UTC
 * seconds, and folds readings into Buckets that become chart columns and calendar period rows.
 * Times go through ParseWall or ParseOffsetTime; archive wall times need a WallZone from
 * ZoneOfDownload and are converted by WallToUtc or the per-hour cache in WallConverter.
 * Walker::Add keeps the previous reading, so the covered time and dose it adds depend on feeding
 * each source's readings in time order. Merge combines Buckets; MakeEnvelope splits columns into
 * runs with GapLimit, and LocalPeriods with PeriodAccumulator build day, week and month rows.
 */
#include "history/readings.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "link/codecs.h"

namespace veresk::history {

namespace {

// Reads exactly `count` ASCII digits, so "07" gives 7; on a non-digit it returns false with
// `value` holding only the digits read so far.
bool Digits(const char* p, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// "yyyy-MM-ddTHH:mm:ss" at p (19 characters) -> wall seconds since 1970.
std::optional<qint64> ParseWall(const char* p, const char* end) {
    // Only the first 19 characters are checked here; whatever follows is left for the caller to
    // accept or reject.
    if (end - p < 19) return std::nullopt;
    int y, mo, d, h, mi, s;
    if (!Digits(p, 4, y) || p[4] != '-' || !Digits(p + 5, 2, mo) || p[7] != '-' || !Digits(p + 8, 2, d) ||
        p[10] != 'T' || !Digits(p + 11, 2, h) || p[13] != ':' || !Digits(p + 14, 2, mi) || p[16] != ':' ||
        !Digits(p + 17, 2, s))
        return std::nullopt;
    // The day is checked against its own month, so February 29 passes only in leap years, and a
    // 60th second is refused.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return std::nullopt;
    // The wall time is counted as if it were UTC: day 1 at 01:00:00 gives 1*86400 + 3600 = 90000.
    return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// The whole field must be one finite number: an empty field, trailing characters, or "inf"/"nan"
// all fail.
bool ParseNumber(const char* begin, const char* end, double& value) {
    if (begin == end) return false;
    const auto r = std::from_chars(begin, end, value);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

}  // namespace

std::optional<qint64> ParseOffsetTime(const char* begin, const char* end) {
    const std::optional<qint64> wall = ParseWall(begin, end);
    if (!wall) return std::nullopt;
    const char* p = begin + 19;
    // A trailing 'Z' means offset zero.
    if (end - p == 1 && *p == 'Z') return *wall;
    int oh, om;
    // Exactly "+HH:MM" or "-HH:MM" must follow the seconds; nothing may come after it.
    if (end - p != 6 || (p[0] != '+' && p[0] != '-') || !Digits(p + 1, 2, oh) || p[3] != ':' ||
        !Digits(p + 4, 2, om) || oh > 23 || om > 59)
        return std::nullopt;
    // Local time minus offset: 12:00:00+02:00 gives 12:00 wall minus 7200 seconds, which is 10:00
    // UTC.
    const qint64 offset = (oh * 3600 + om * 60) * (p[0] == '-' ? -1 : 1);
    return *wall - offset;
}

bool ParseLiveRow(const char* begin, const char* end, LiveReading& out) {
    // Dropping a trailing CR lets CR LF files parse the same as LF files.
    if (end > begin && end[-1] == '\r') --end;
    const char* c1 = std::find(begin, end, ',');
    if (c1 == end) return false;
    const std::optional<qint64> t = ParseOffsetTime(begin, c1);
    if (!t) return false;
    const char* c2 = std::find(c1 + 1, end, ',');
    if (!ParseNumber(c1 + 1, c2, out.rate)) return false;
    out.time = *t;
    out.hasDose = false;
    // The third field, the accumulated dose, is optional: if it is missing or unreadable, the row
    // still counts with hasDose false. Any fields after it are ignored.
    if (c2 != end) {
        const char* c3 = std::find(c2 + 1, end, ',');
        out.hasDose = ParseNumber(c2 + 1, c3, out.dose);
    }
    return true;
}

bool IsLiveLogHeader(const QByteArray& line) {
    return line.trimmed() ==
           "time,dose_rate_usv_h,dose_usv,temperature,battery_mv,charging,rate_alarm,dose_alarm,archive_records";
}

bool IsArchiveCsvHeader(const QByteArray& line) { return line.trimmed() == "session,record,time,dose_rate_usv_h"; }

std::vector<ExportRow> ParseArchiveCsv(const QByteArray& data, QString* error) {
    std::vector<ExportRow> rows;
    // Parsing starts after the first newline, so the header is skipped; data without any newline
    // yields no rows.
    qsizetype pos = data.indexOf('\n');
    int line = 1;
    while (pos >= 0 && pos + 1 < data.size()) {
        const qsizetype start = pos + 1;
        qsizetype next = data.indexOf('\n', start);
        const qsizetype stop = next < 0 ? data.size() : next;
        ++line;
        QByteArray rec = data.mid(start, stop - start);
        if (rec.endsWith('\r')) rec.chop(1);
        pos = next;
        // Blank lines are skipped but still counted, so the line number in an error message stays
        // right.
        if (rec.isEmpty()) continue;
        const QList<QByteArray> f = rec.split(',');
        bool ok1 = false, ok2 = false;
        ExportRow row;
        double rate = 0;
        if (f.size() == 4) {
            row.session = f[0].toInt(&ok1);
            row.record = f[1].toInt(&ok2);
        }
        // A row without exactly four fields fails at ok1 before f[3] is read. Only the first bad
        // line is reported, and parsing goes on past it.
        if (!ok1 || !ok2 || !ParseNumber(f[3].constData(), f[3].constData() + f[3].size(), rate)) {
            if (error && error->isEmpty()) *error = QStringLiteral("line %1 is no measurement").arg(line);
            continue;
        }
        // The time stays raw text here and is validated when ArchiveReadings reads it.
        row.time = f[2];
        // The device's single-precision value, as an image decodes it.
        row.doseRate = static_cast<double>(static_cast<float>(rate));
        rows.push_back(row);
    }
    return rows;
}

std::vector<ArchiveReading> ArchiveReadings(const std::vector<ExportRow>& rows) {
    std::vector<ArchiveReading> out;
    out.reserve(rows.size());
    size_t i = 0;
    while (i < rows.size()) {
        size_t j = i;
        while (j < rows.size() && rows[j].session == rows[i].session) ++j;
        const size_t sessionStart = out.size();
        std::vector<qint64> steps;
        int place = 0;
        qint64 prevWall = 0;
        bool havePrev = false;
        // `place` counts every row in the session, unreadable ones too, so it stays the record's
        // position in its session.
        for (size_t k = i; k < j; ++k, ++place) {
            const std::optional<qint64> wall =
                ParseWall(rows[k].time.constData(), rows[k].time.constData() + rows[k].time.size());
            // Only a bare 19-character wall time is accepted: a time carrying an offset is
            // skipped.
            if (!wall || rows[k].time.size() != 19) continue;
            if (havePrev && *wall > prevWall) steps.push_back(*wall - prevWall);
            prevWall = *wall;
            havePrev = true;
            out.push_back({*wall, place, rows[k].doseRate, 0});
        }
        int step = 0;
        // The step is the median positive increase between times: times 0, 60, 120, 300 give steps
        // 60, 60, 180 and so 60. For an even count the upper middle is taken. It is capped at
        // 2^30, and it is 0 when no time increases.
        if (!steps.empty()) {
            std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
            step = static_cast<int>(std::min<qint64>(steps[steps.size() / 2], 1 << 30));
        }
        for (size_t k = sessionStart; k < out.size(); ++k) out[k].step = step;
        i = j;
    }
    return out;
}

WallZone ZoneOfDownload(const QString& fileName, qint64 mtimeUtc) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})-(\\d{2})-(\\d{2})(_\\d+)?\\.bin$"));
    const QRegularExpressionMatch m = re.match(fileName);
    // A name that does not match, optionally with a "_N" suffix, gives an empty zone, as does a
    // name with an impossible date.
    if (!m.hasMatch()) return {};
    const QByteArray iso = QStringLiteral("%1-%2-%3T%4:%5:%6")
                               .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5),
                                    m.captured(6))
                               .toLatin1();
    const std::optional<qint64> wall = ParseWall(iso.constData(), iso.constData() + iso.size());
    if (!wall) return {};
    // The file is written within seconds of the name's time; anything else (a copy that
    // lost its time) tells no offset.
    const qint64 diff = *wall - mtimeUtc;
    // The difference is rounded to a multiple of 15 minutes: a name at 12:00:05 with mtime
    // 10:00:00 UTC gives diff 7205, offset 7200 and a residual of 5 seconds, which is within the
    // 120 allowed.
    const qint64 offset = static_cast<qint64>(std::llround(static_cast<double>(diff) / 900.0)) * 900;
    if (std::llabs(diff - offset) > 120 || std::llabs(offset) > 14 * 3600) return {};
    const int local = QDateTime::fromSecsSinceEpoch(mtimeUtc).offsetFromUtc();
    // An offset equal to the machine's own at that moment also gives an empty zone, so the
    // conversion follows the local zone's rules.
    if (offset == local) return {};
    return {true, static_cast<int>(offset)};
}

qint64 WallToUtc(qint64 wall, const WallZone& zone) {
    if (zone.fixed) return wall - zone.offset;
    const auto offsetAt = [](qint64 utc) { return static_cast<qint64>(QDateTime::fromSecsSinceEpoch(utc).offsetFromUtc()); };
    // The offsets a day before and a day after: the wall time belongs to one of them.
    const qint64 before = offsetAt(wall - 86400), after = offsetAt(wall + 86400);
    // An offset fits when the UTC time it gives has that same offset.
    const bool beforeFits = offsetAt(wall - before) == before;
    const bool afterFits = offsetAt(wall - after) == after;
    // In a repeated hour the offset before the change is the larger one, for example 7200 against
    // 3600, and it gives the earlier UTC instant.
    if (beforeFits && afterFits) return wall - std::max(before, after);  // a repeated hour: its first pass
    if (afterFits) return wall - after;
    return wall - before;  // fits, or a skipped hour: read with the offset before it
}

qint64 WallConverter::ToUtc(qint64 wall) {
    if (zone_.fixed) return wall - zone_.offset;
    // Floor division, so wall -1 falls in hour -1, not hour 0.
    const qint64 hour = wall >= 0 ? wall / 3600 : -((-wall + 3599) / 3600);
    auto it = offsets_.find(hour);
    // Each wall hour's offset is computed once and reused for every reading in that hour.
    if (it == offsets_.end()) it = offsets_.emplace(hour, wall - WallToUtc(wall, zone_)).first;
    return wall - it->second;
}

qint64 GapLimit(Source source, int step) {
    if (source == Source::LiveLog) return kLiveGap;
    const qint64 s = std::max(step, 1);
    // For archives the gap limit is the larger of step+1 and 1.5 times the step rounded up: step
    // 60 gives 90, and step 0 is treated as 1, which gives 2.
    return std::max<qint64>(s + 1, (s * 3 + 1) / 2);
}

void Walker::SetPrevious(qint64 time, bool hasDose, double dose, int step) {
    havePrev_ = true;
    prevTime_ = time;
    prevHasDose_ = hasDose;
    prevDose_ = dose;
    prevStep_ = step;
}

void Walker::Add(Bucket& b, qint64 time, double rate, bool hasDose, double dose, int step) {
    // A reading covers the time since the previous one when that time is within the gap limit;
    // otherwise it covers the nominal interval. Step 60 with a previous reading 100 seconds back
    // gives 60, and so does a reading earlier than the previous one.
    const qint64 interval = source_ == Source::LiveLog ? kLiveInterval : std::max(step, 1);
    qint64 covered = interval;
    if (havePrev_) {
        const qint64 dt = time - prevTime_;
        if (dt >= 0 && dt <= GapLimit(source_, std::max(step, prevStep_))) covered = dt;
    }
    if (b.n == 0) {
        b.min = b.max = rate;
        b.maxTime = time;
        b.first = b.last = time;
    } else {
        if (rate < b.min) b.min = rate;
        if (rate > b.max) {
            b.max = rate;
            b.maxTime = time;
        }
        b.first = std::min(b.first, time);
        b.last = std::max(b.last, time);
    }
    ++b.n;
    b.sum += rate;
    b.cover += static_cast<double>(covered);
    b.step = std::max(b.step, step);
    if (source_ == Source::LiveLog) {
        // The live dose is the sum of the increases of the device's accumulated counter; a drop
        // counts as zero.
        if (hasDose && havePrev_ && prevHasDose_) {
            b.hasDose = true;
            b.dose += std::max(0.0, dose - prevDose_);
        } else if (hasDose && !b.hasDose) {
            b.hasDose = true;  // the first reading: nothing received yet that can be told
        }
    } else {
        b.hasDose = true;
        // The archive dose is estimated as rate times seconds: 0.12 µSv/h over 60 s adds 0.002
        // µSv.
        b.dose += rate * static_cast<double>(covered) / 3600.0;
    }
    // The previous reading is replaced even when it has no dose, so the next dose increase after a
    // row without a dose is not counted.
    SetPrevious(time, hasDose, dose, step);
}

void Merge(Bucket& a, const Bucket& b) {
    if (b.n == 0) return;
    if (a.n == 0) {
        a = b;
        return;
    }
    a.n += b.n;
    a.sum += b.sum;
    a.min = std::min(a.min, b.min);
    // On equal maxima the earlier bucket's maxTime is kept.
    if (b.max > a.max) {
        a.max = b.max;
        a.maxTime = b.maxTime;
    }
    a.first = std::min(a.first, b.first);
    a.last = std::max(a.last, b.last);
    a.hasDose = a.hasDose || b.hasDose;
    a.dose += b.dose;
    a.cover += b.cover;
    a.step = std::max(a.step, b.step);
}

Envelope MakeEnvelope(Source source, const std::vector<FoundColumn>& found, qint64 from, qint64 to, int columns) {
    Envelope env;
    env.source = source;
    const qint64 span = to - from;
    const Bucket* prev = nullptr;
    for (const FoundColumn& f : found) {
        const Bucket& b = f.bucket;
        if (b.n == 0) continue;
        // A new run starts when the time from the previous non-empty bucket's last reading to this
        // bucket's first reading exceeds the gap limit for the larger of their steps. Empty
        // buckets are skipped without resetting `prev`.
        if (!prev || b.first - prev->last > GapLimit(source, std::max(prev->step, b.step))) env.runs.emplace_back();
        Column c;
        // The column bounds use integer division: from 0, to 100, 3 columns gives column 1 the
        // range [33, 66).
        c.from = from + span * f.index / columns;
        c.to = from + span * (f.index + 1) / columns;
        c.count = b.n;
        c.min = b.min;
        c.max = b.max;
        c.mean = b.sum / static_cast<double>(b.n);
        env.runs.back().push_back(c);
        prev = &b;
    }
    return env;
}

PeriodBounds LocalPeriods(Period period, QDate from, QDate to) {
    PeriodBounds p;
    if (!from.isValid() || !to.isValid() || to < from) return p;
    QDate d = from;
    // dayOfWeek runs from 1 (Monday) to 7, so a Wednesday start moves back 2 days to its Monday.
    if (period == Period::Week) d = d.addDays(1 - d.dayOfWeek());
    if (period == Period::Month) d = QDate(d.year(), d.month(), 1);
    while (d <= to) {
        p.starts.push_back(d);
        p.instants.push_back(d.startOfDay().toSecsSinceEpoch());
        d = period == Period::Day ? d.addDays(1) : period == Period::Week ? d.addDays(7) : d.addMonths(1);
    }
    // One closing boundary is added, so `instants` holds one more entry than `starts`, each a
    // local midnight in UTC seconds.
    p.instants.push_back(d.startOfDay().toSecsSinceEpoch());
    return p;
}

void PeriodAccumulator::Add(const Bucket* archive, const Bucket* live, qint64 bucketLength) {
    double cover = 0;
    for (const Bucket* b : {archive, live}) {
        if (!b || b->n == 0) continue;
        Merge(all_, *b);
        any_ = true;
        // The two sources' coverage is not added: the larger is taken and capped at the bucket's
        // length, so overlapping sources are not counted twice.
        cover = std::max(cover, b->cover);
    }
    cover_ += std::min(cover, static_cast<double>(bucketLength));
    // The live log's dose wins; the archive's estimate is used only for buckets where the live log
    // has no dose, and it marks the row as estimated.
    if (live && live->n > 0 && live->hasDose) {
        hasDose_ = true;
        dose_ += live->dose;
    } else if (archive && archive->n > 0 && archive->hasDose) {
        hasDose_ = true;
        estimated_ = true;
        dose_ += archive->dose;
    }
}

PeriodRow PeriodAccumulator::Row(QDate start) const {
    PeriodRow r;
    r.start = start;
    // With no readings the row carries only its start date, and every figure is zero.
    if (!any_) return r;
    r.readings = all_.n;
    r.mean = all_.sum / static_cast<double>(all_.n);
    r.min = all_.min;
    r.max = all_.max;
    r.maxTime = all_.maxTime;
    r.hoursCovered = cover_ / 3600.0;
    r.hasDose = hasDose_;
    r.doseUsv = dose_;
    r.doseEstimated = estimated_;
    return r;
}

}  // namespace veresk::history
