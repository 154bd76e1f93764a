/*
 * Keeps a SQLite history of dose-rate readings in the data folder, built from archive images
 * (.bin), archive CSV exports and live-log CSV files, and answers chart, period and export queries
 * over it. Store::Import compares each candidate file's size and modification time with the files
 * table and reads only what changed: a live log resumes from the byte where the last import
 * stopped. The readings go into live or arch, and Database::Resummarize rebuilds the minute,
 * ten-minute and hour summary rows of the hours they touch. Columns, Periods and ExportReadings
 * read through statements prepared once in Database::Prepare. While an import runs meta.clean is
 * 0, so an unfinished import makes the next one run the integrity check, and a damaged database is
 * deleted and rebuilt from the files.
 */
#include "history/history.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "history/readings.h"
#include "monitor/livelog.h"
#include "shell/csv.h"
#include "shell/savefile.h"

namespace veresk::history {

namespace {

// The layout of the tables below; a database with another number is rebuilt.
constexpr int kLayoutVersion = 1;

// files holds one row per file read: its size and mtime as last seen, and done, the bytes
// consumed. live holds at most one reading per second t, so INSERT OR IGNORE drops a reading
// already held. arch is keyed by the device's wall time, place and rate, so the same measurement
// found in two downloads is kept once, with its UTC time t indexed for time scans. meta holds the
// single clean flag.
const char* const kSchema = R"SQL(
CREATE TABLE files(path TEXT PRIMARY KEY, kind INTEGER NOT NULL, size INTEGER NOT NULL,
                   mtime INTEGER NOT NULL, done INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE live(t INTEGER PRIMARY KEY, rate REAL NOT NULL, dose REAL);
CREATE TABLE arch(wall INTEGER NOT NULL, place INTEGER NOT NULL, rate REAL NOT NULL,
                  t INTEGER NOT NULL, step INTEGER NOT NULL,
                  PRIMARY KEY(wall, place, rate)) WITHOUT ROWID;
CREATE INDEX arch_t ON arch(t);
CREATE TABLE meta(clean INTEGER NOT NULL);
INSERT INTO meta VALUES(1);
)SQL";

// The summaries: per source and per minute, ten minutes and hour (k = time / length).
constexpr int kLevels = 3;
// Bucket lengths in seconds: a time t falls in bucket FloorDiv(t, length) of each level, so t =
// 7265 is minute 121, ten-minute 12 and hour 2. Each length divides the next, and Resummarize
// works in whole hours, which are whole buckets of every level.
constexpr qint64 kLevelLength[kLevels] = {60, 600, 3600};
const char* const kLevelTable[kLevels] = {"minutes", "tens", "hours"};

// One table of the same shape per level, keyed by source and bucket number: n readings, their sum,
// min and max with the time of the max, the first and last reading times, an optional dose, the
// cover and the step.
QByteArray SummarySchema() {
    QByteArray sql;
    for (const char* table : kLevelTable)
        sql += QByteArray("CREATE TABLE ") + table +
               "(src INTEGER NOT NULL, k INTEGER NOT NULL, n INTEGER NOT NULL, sum REAL NOT NULL, "
               "mn REAL NOT NULL, mx REAL NOT NULL, mxt INTEGER NOT NULL, first INTEGER NOT NULL, "
               "last INTEGER NOT NULL, dose REAL, cover REAL NOT NULL, step INTEGER NOT NULL, "
               "PRIMARY KEY(src, k)) WITHOUT ROWID;\n";
    return sql;
}


// Live-log readings put in by one statement when they follow every reading held.
constexpr size_t kLiveBatch = 64;

// A live-log record is about a hundred bytes: one this long is none, whether or not its
// line end has come yet (the import does not keep it whole waiting for one).
constexpr qint64 kLongestRecord = 64 * 1024;
// An archive export CSV holds one memory's measurements (some three thousand records of
// about forty bytes); a far larger file is none and is not read into memory whole.
constexpr qint64 kLongestArchiveCsv = 4 << 20;

// Stored in files.kind; KindSkipped marks a file that could not be used, recorded with its size
// and mtime so it is not tried again until it changes.
enum FileKind : int { KindSkipped = -1, KindImage = 0, KindLive = 1, KindArchiveCsv = 2 };

// Division rounding toward minus infinity, so times before 1970 land in the right bucket:
// FloorDiv(-1, 60) is 0 minus 1, which is -1, because the remainder is not zero and the signs
// differ, whereas -1 / 60 alone is 0.
qint64 FloorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A prepared statement, reset and bound again for every use.
class Stmt {
public:
    // damaged and failed point into the owning Database, so every statement reports there. A
    // statement that does not prepare leaves s_ null, which ok() returns as false and
    // Database::Prepare checks.
    Stmt(sqlite3* db, const char* sql, bool* damaged = nullptr, int* failed = nullptr)
        : damaged_(damaged), failed_(failed) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return s_ != nullptr; }
    // Clearing the bindings matters: any parameter not bound before the next Step is NULL, which
    // is how PutBucket, insLive and the batch insert store a missing dose.
    Stmt& Reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        return *this;
    }
    Stmt& Bind(int i, qint64 v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& Bind(int i, double v) {
        sqlite3_bind_double(s_, i, v);
        return *this;
    }
    Stmt& BindNull(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, which is needed because u is
    // gone once Bind returns.
    Stmt& Bind(int i, const QString& v) {
        const QByteArray u = v.toUtf8();
        sqlite3_bind_text(s_, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Result codes are compared by their low byte, so extended codes of SQLITE_CORRUPT or
    // SQLITE_NOTADB still count as damage. failed keeps only the first error since it was last set
    // to SQLITE_OK, which Database::Begin and an export do.
    int Step() {
        const int rc = sqlite3_step(s_);
        if (damaged_ && ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB)) *damaged_ = true;
        if (failed_ && *failed_ == SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) *failed_ = rc;
        return rc;
    }
    bool Row() { return Step() == SQLITE_ROW; }
    qint64 Int(int c) const { return sqlite3_column_int64(s_, c); }
    double Real(int c) const { return sqlite3_column_double(s_, c); }
    bool Null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    // The length comes from sqlite3_column_bytes, so a NULL column gives an empty string.
    QString Text(int c) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s_, c)), sqlite3_column_bytes(s_, c));
    }

private:
    sqlite3_stmt* s_ = nullptr;
    bool* damaged_ = nullptr;
    int* failed_ = nullptr;
};

// Resets a statement when it goes out of scope: a statement left with rows pending
// would hold its read snapshot and keep the WAL from being checkpointed.
class Done {
public:
    explicit Done(Stmt* s) : s_(s) {}
    ~Done() { s_->Reset(); }
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;

private:
    Stmt* s_;
};

// The files row of one path; done is the byte offset up to which a live log was consumed.
struct FileState {
    int kind = KindSkipped;
    qint64 size = 0, mtime = 0, done = 0;
};


}  // namespace

// ------------------------------------------------------------------ the database

class Database {
public:
    // path is history.sqlite inside dataDir. rebuiltPending is set whenever the files are deleted,
    // and the next ImportOnce reports it and clears it.
    QString dataDir, path;
    sqlite3* db = nullptr;
    bool rebuiltPending = false;

    ~Database() { Close(); }

    // Statements are finalized first, while the connection they belong to is still open.
    void Close() {
        statements.clear();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    QString LastError() const { return QString::fromUtf8(sqlite3_errmsg(db)); }

    // One transaction of the import.  A statement that fails in it (a full disk, an I/O
    // error) fails the whole transaction: it is rolled back, so no file is taken as read
    // whose readings were not all kept.
    int failed = SQLITE_OK;  // the first statement's error since Begin (or an export began)
    QString failure;
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the 10 s busy timeout, so a
    // second writer fails here rather than halfway through the transaction.
    bool Begin() {
        failed = SQLITE_OK;
        failure.clear();
        if (Exec("BEGIN IMMEDIATE")) return true;
        failure = LastError();
        return false;
    }
    // An error recorded in failed turns the commit into a rollback; sqlite3_get_autocommit is zero
    // only while a transaction is still open, so ROLLBACK is sent only then.
    bool Commit() {
        if (failed == SQLITE_OK) {
            if (Exec("COMMIT")) return true;
            failure = LastError();
        } else {
            failure = QString::fromUtf8(sqlite3_errstr(failed));
        }
        if (!sqlite3_get_autocommit(db)) Exec("ROLLBACK");
        return false;
    }

    // Opens the file as it is; false when it cannot be opened, is cut short or has
    // another layout.  The full check (PRAGMA integrity_check, seconds for a year of
    // readings) runs at the start of an import after one that did not finish.
    bool OpenExisting(bool& empty) {
        // Without mend the file is not created, so a missing database fails to open instead of
        // appearing empty. NOMUTEX puts the connection in multi-thread mode, so one connection
        // must not be used by two threads at once.
        const int create = mend ? SQLITE_OPEN_CREATE : 0;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | create | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            return false;
        sqlite3_busy_timeout(db, 10000);
        Stmt version(db, "PRAGMA user_version");
        if (!version.ok() || !version.Row()) return false;
        const qint64 v = version.Int(0);
        Stmt tables(db, "SELECT count(*) FROM sqlite_schema");
        if (!tables.ok() || !tables.Row()) return false;
        // No schema objects at all means a new file; its user_version is not checked, and the
        // caller creates the tables.
        empty = tables.Int(0) == 0;
        if (empty) return true;
        if (v != kLayoutVersion) return false;
        // The size the database pages claim, compared below with the file's own size to catch a
        // file cut short.
        Stmt pages(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
        if (!pages.ok() || !pages.Row()) return false;
        // Without a write-ahead log every page is in the file itself.
        if (!QFile::exists(path + QStringLiteral("-wal")) && QFileInfo(path).size() < pages.Int(0)) return false;
        // A database with the right version but no meta row fails here too.
        Stmt meta(db, "SELECT clean FROM meta");
        return meta.ok() && meta.Row();
    }

    // integrity_check returns the single row "ok" when nothing is wrong; any other first row fails
    // the check.
    bool IntegrityOk() {
        Stmt check(db, "PRAGMA integrity_check");
        return check.ok() && check.Row() && check.Text(0) == QLatin1String("ok");
    }

    // Closes the database and deletes its files.
    void Remove() {
        Close();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
        rebuiltPending = true;
    }

    // Deletes the database and creates it empty.
    bool Rebuild(QString* error) {
        // damaged is cleared so that the new, empty database starts without the old flag.
        Remove();
        damaged = false;
        return Open(error);
    }

    // All tables and the user_version that OpenExisting checks are written in one transaction.
    bool Create() {
        return Exec("PRAGMA journal_mode=WAL") && Exec("BEGIN IMMEDIATE") && Exec(kSchema) &&
               Exec(SummarySchema().constData()) &&
               Exec(QStringLiteral("PRAGMA user_version=%1").arg(kLayoutVersion).toLatin1().constData()) &&
               Exec("COMMIT");
    }

    bool damaged = false;  // a statement met a damaged database
    // Whether Open may create, delete and rebuild the file; false: it opens a sound
    // database or none (a reader beside an import, which does the mending).
    bool mend = true;

    // With mend false, only a sound and non-empty database opens; an empty one is closed and gets
    // its own message. With mend true, a file that fails OpenExisting is deleted and opened once
    // more, and an empty one gets the tables.
    bool Open(QString* error) {
        bool empty = false;
        if (!mend && (!OpenExisting(empty) || empty)) {
            if (error) *error = db ? LastError() : QStringLiteral("cannot open %1").arg(path);
            if (error && empty) *error = QStringLiteral("%1 is empty").arg(path);
            Close();
            return false;
        }
        if (!OpenExisting(empty)) {
            Remove();
            if (!OpenExisting(empty)) {
                if (error) *error = db ? LastError() : QStringLiteral("cannot open %1").arg(path);
                return false;
            }
        }
        if (empty && !Create()) {
            if (error) *error = LastError();
            return false;
        }
        // Set on every open, since synchronous, cache_size and temp_store last only for the
        // connection. cache_size -32768 means 32768 KiB, about 32 MiB, and wal_autocheckpoint
        // counts pages.
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("PRAGMA cache_size=-32768");
        Exec("PRAGMA temp_store=MEMORY");
        Exec("PRAGMA wal_autocheckpoint=8192");
        return Prepare();
    }

    // ---------------------------------------------------------------- statements
    std::vector<std::unique_ptr<Stmt>> statements;
    // Every statement is kept in statements even when it fails to prepare, so the final check in
    // Prepare sees it; the pointer returned is null in that case.
    Stmt* Prep(const char* sql) {
        statements.push_back(std::make_unique<Stmt>(db, sql, &damaged, &failed));
        return statements.back()->ok() ? statements.back().get() : nullptr;
    }

    Stmt *insLive = nullptr, *insLiveBatch = nullptr, *insArch = nullptr, *putFile = nullptr, *getFiles = nullptr;
    Stmt *nextLive = nullptr, *nextArch = nullptr, *prevLive = nullptr, *prevArch = nullptr;
    Stmt *scanLive = nullptr, *scanArch = nullptr;
    // One delete, one insert and two selects per level; the two selects are separate cursors so
    // that Periods can step through both sources at once.
    Stmt *del[kLevels] = {}, *ins[kLevels] = {}, *sel[kLevels][2] = {};
    Stmt *range = nullptr, *getClean = nullptr, *setClean = nullptr, *liveMax = nullptr;
    Stmt *expLive = nullptr, *expArch = nullptr;

    bool Prepare() {
        insLive = Prep("INSERT OR IGNORE INTO live(t, rate, dose) VALUES(?1, ?2, ?3)");
        // kLiveBatch rows of plain ? parameters in one statement, 64 x 3 = 192 numbered in order,
        // so row i binds parameters 3i+1 to 3i+3.
        QByteArray batch = "INSERT OR IGNORE INTO live(t, rate, dose) VALUES(?, ?, ?)";
        for (size_t i = 1; i < kLiveBatch; ++i) batch += ", (?, ?, ?)";
        insLiveBatch = Prep(batch.constData());
        insArch = Prep("INSERT OR IGNORE INTO arch(wall, place, rate, t, step) VALUES(?1, ?2, ?3, ?4, ?5)");
        putFile = Prep("INSERT OR REPLACE INTO files(path, kind, size, mtime, done) VALUES(?1, ?2, ?3, ?4, ?5)");
        getFiles = Prep("SELECT path, kind, size, mtime, done FROM files");
        nextLive = Prep("SELECT t FROM live WHERE t > ?1 ORDER BY t LIMIT 1");
        nextArch = Prep("SELECT t FROM arch WHERE t > ?1 ORDER BY t LIMIT 1");
        // The live and archive forms return the same columns (time, dose, step), with 0 for the
        // live step and NULL for the archive dose, so Resummarize reads either alike. scanLive and
        // scanArch do the same with the rate added.
        prevLive = Prep("SELECT t, dose, 0 FROM live WHERE t < ?1 ORDER BY t DESC LIMIT 1");
        prevArch = Prep("SELECT t, NULL, step FROM arch WHERE t < ?1 ORDER BY t DESC LIMIT 1");
        scanLive = Prep("SELECT t, rate, dose, 0 FROM live WHERE t >= ?1 AND t < ?2 ORDER BY t");
        scanArch = Prep("SELECT t, rate, NULL, step FROM arch WHERE t >= ?1 AND t < ?2 ORDER BY t");
        for (int l = 0; l < kLevels; ++l) {
            const QByteArray t = kLevelTable[l];
            del[l] = Prep(("DELETE FROM " + t + " WHERE src = ?1 AND k >= ?2 AND k < ?3").constData());
            ins[l] = Prep(("INSERT INTO " + t + " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)").constData());
            for (int i = 0; i < 2; ++i)
                sel[l][i] = Prep(("SELECT k, n, sum, mn, mx, mxt, first, last, dose, cover, step FROM " + t +
                                  " WHERE src = ?1 AND k >= ?2 AND k < ?3 ORDER BY k")
                                     .constData());
        }
        getClean = Prep("SELECT clean FROM meta");
        liveMax = Prep("SELECT max(t) FROM live");
        setClean = Prep("UPDATE meta SET clean = ?1");
        // min and max over an empty table are NULL, which Range uses to leave a source out.
        range = Prep("SELECT (SELECT min(t) FROM live), (SELECT max(t) FROM live), "
                     "(SELECT min(t) FROM arch), (SELECT max(t) FROM arch)");
        expLive = Prep("SELECT t, rate FROM live WHERE t >= ?1 AND t < ?2 ORDER BY t");
        expArch = Prep("SELECT t, rate FROM arch WHERE t >= ?1 AND t < ?2 ORDER BY t");
        return std::all_of(statements.begin(), statements.end(), [](const auto& s) { return s->ok(); });
    }

    // ---------------------------------------------------------------- summaries

    void PutBucket(Stmt* st, Source src, qint64 key, const Bucket& b) {
        // Binds the twelve columns in table order. Without a dose, column 10 is left unbound and
        // so stored as NULL, since Reset cleared the bindings.
        st->Reset().Bind(1, static_cast<qint64>(src)).Bind(2, key).Bind(3, b.n).Bind(4, b.sum).Bind(5, b.min);
        st->Bind(6, b.max).Bind(7, b.maxTime).Bind(8, b.first).Bind(9, b.last);
        if (b.hasDose) st->Bind(10, b.dose);
        st->Bind(11, b.cover).Bind(12, static_cast<qint64>(b.step));
        st->Step();
        st->Reset();
    }

    // Builds the minute and hour summaries again for the hours that readings newly
    // added between `a` and `b` touch, and the one of the reading after them.
    // `appended`: readings a file added after every reading the database held (the
    // common case: the live log grows at its end), kept by the import so their hours
    // need not be read back.
    void Resummarize(Source src, qint64 a, qint64 b, const std::vector<LiveReading>* appended = nullptr) {
        const bool live = src == Source::LiveLog;
        qint64 end = b;
        // The next reading after b is summarized again too; with appended there is none, because
        // appended readings are later than every reading held.
        if (!appended) {
            Stmt* next = live ? nextLive : nextArch;
            next->Reset().Bind(1, b);
            if (next->Row()) end = std::max(end, next->Int(0));
            next->Reset();
        }
        // Whole hours around the change: a = 7265, b = 7300 and a next reading at 9000 give h0 =
        // 7200 and h1 = 10800, so the keys deleted are minutes 120-179, ten-minutes 12-17 and hour
        // 2. Both ends are whole hours and so whole buckets of every level.
        const qint64 h0 = FloorDiv(a, 3600) * 3600, h1 = FloorDiv(end, 3600) * 3600 + 3600;
        Walker walker(src);
        Stmt* prev = live ? prevLive : prevArch;
        // The last reading before h0 seeds the walker, so the first reading of the span is added
        // with the same predecessor it would have in a full build.
        prev->Reset().Bind(1, h0);
        if (prev->Row())
            walker.SetPrevious(prev->Int(0), !prev->Null(1), prev->Real(1), static_cast<int>(prev->Int(2)));
        prev->Reset();
        const qint64 s = static_cast<qint64>(src);
        for (int l = 0; l < kLevels; ++l)
            del[l]->Reset().Bind(1, s).Bind(2, h0 / kLevelLength[l]).Bind(3, h1 / kLevelLength[l]).Step();
        Bucket level[kLevels];
        qint64 key[kLevels] = {};
        // Each reading becomes a one-reading bucket that is merged into the running bucket of
        // every level; when a level's key changes, its finished bucket is written first. This
        // needs readings in time order, which the ORDER BY scan gives, and the appended list is
        // ascending because each of its readings was later than the one before.
        const auto add = [&](qint64 t, double rate, bool hasDose, double dose, int step) {
            Bucket one;
            walker.Add(one, t, rate, hasDose, dose, step);
            for (int l = 0; l < kLevels; ++l) {
                const qint64 k = FloorDiv(t, kLevelLength[l]);
                if (level[l].n > 0 && k != key[l]) {
                    PutBucket(ins[l], src, key[l], level[l]);
                    level[l] = {};
                }
                key[l] = k;
                Merge(level[l], one);
            }
        };
        {
            // The readings held before, from the first hour on (with `appended`: up to
            // its first reading only).
            Stmt* scan = live ? scanLive : scanArch;
            scan->Reset().Bind(1, h0).Bind(2, appended ? a : h1);
            Done scanDone(scan);
            while (scan->Row())
                add(scan->Int(0), scan->Real(1), !scan->Null(2), scan->Real(2), static_cast<int>(scan->Int(3)));
        }
        if (appended)
            for (const LiveReading& r : *appended) add(r.time, r.rate, r.hasDose, r.dose, 0);
        // The last open bucket of each level is written here.
        for (int l = 0; l < kLevels; ++l)
            if (level[l].n > 0) PutBucket(ins[l], src, key[l], level[l]);
    }

    // The latest live time, or the lowest qint64 for an empty table, so that every reading then
    // counts as later than all held.
    qint64 LiveEnd() {
        liveMax->Reset();
        const qint64 t = liveMax->Row() && !liveMax->Null(0) ? liveMax->Int(0) : std::numeric_limits<qint64>::min();
        liveMax->Reset();
        return t;
    }
};

namespace {

// What one file's reading added: its readings and the span of their times.
struct Added {
    qint64 count = 0, first = 0, last = 0;
    // Keeps the earliest and latest time noted; first and last only mean something once count is
    // above 0, which callers check.
    void Note(qint64 t) {
        if (count == 0 || t < first) first = t;
        if (count == 0 || t > last) last = t;
        ++count;
    }
};

// One absolute path per line, each a file or a folder.
QString SourcesListPath(const QString& dataDir) { return dataDir + QStringLiteral("/history-sources.txt"); }

// A missing list gives no sources; lines are trimmed and blank ones dropped.
QStringList ReadSourcesList(const QString& dataDir) {
    QFile f(SourcesListPath(dataDir));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QString p = QString::fromUtf8(line.trimmed());
        if (!p.isEmpty()) out << p;
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ the store

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const QString& dataDir, QString* error, bool mend) {
    auto db = std::make_unique<Database>();
    db->dataDir = dataDir;
    db->path = dataDir + QStringLiteral("/history.sqlite");
    db->mend = mend;
    if (!QDir().mkpath(dataDir)) {
        if (error) *error = QStringLiteral("cannot create %1").arg(dataDir);
        return nullptr;
    }
    if (!db->Open(error)) return nullptr;
    return std::unique_ptr<Store>(new Store(std::move(db)));
}

// A path already listed is accepted without rewriting. Otherwise the whole list is written again
// with the new absolute path at its end, and a non-empty text from SaveWhole is the error.
bool Store::AddSource(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (!info.exists()) {
        if (error) *error = QStringLiteral("%1: no such file or folder").arg(path);
        return false;
    }
    QStringList list = ReadSourcesList(db_->dataDir);
    const QString absolute = info.absoluteFilePath();
    if (list.contains(absolute)) return true;
    list << absolute;
    const QString failed = SaveWhole(SourcesListPath(db_->dataDir), (list.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    if (!failed.isEmpty()) {
        if (error) *error = failed;
        return false;
    }
    return true;
}

QStringList Store::AddedSources() const { return ReadSourcesList(db_->dataDir); }

namespace {

// The files the history reads: the kept downloads, the live log and what was added.
QStringList CandidateFiles(const QString& dataDir, const QStringList& added) {
    // Folders are read one level deep, for *.bin and *.csv files only, in name order. The seen set
    // keeps a file reached by two routes once, in its first place, and an added path that no
    // longer exists is passed over.
    QStringList out;
    std::set<QString> seen;
    const auto addFile = [&](const QFileInfo& fi) {
        const QString p = fi.absoluteFilePath();
        if (seen.insert(p).second) out << p;
    };
    const auto addFolder = [&](const QString& folder) {
        const QDir dir(folder);
        for (const QFileInfo& fi :
             dir.entryInfoList({QStringLiteral("*.bin"), QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
            addFile(fi);
    };
    addFolder(dataDir + QStringLiteral("/archives"));
    addFolder(dataDir + QStringLiteral("/log"));
    for (const QString& a : added) {
        const QFileInfo fi(a);
        if (fi.isDir())
            addFolder(a);
        else if (fi.exists())
            addFile(fi);
    }
    return out;
}

}  // namespace

namespace {

ImportReport ImportOnce(Database& d, const std::function<void(const ImportProgress&)>& progress,
                        const std::atomic<bool>* cancel) {
    ImportReport report;
    report.rebuilt = d.rebuiltPending;
    d.rebuiltPending = false;

    // Every files row is loaded before any write; filesDone resets the statement when the function
    // returns.
    std::map<QString, FileState> known;
    d.getFiles->Reset();
    Done filesDone(d.getFiles);
    while (d.getFiles->Row())
        known[d.getFiles->Text(0)] = {static_cast<int>(d.getFiles->Int(1)), d.getFiles->Int(2), d.getFiles->Int(3),
                                      d.getFiles->Int(4)};

    struct Todo {
        QString path;
        qint64 size, mtime;
        FileState state;
        bool isKnown;
    };
    std::vector<Todo> todo;
    qint64 total = 0;
    for (const QString& p : CandidateFiles(d.dataDir, ReadSourcesList(d.dataDir))) {
        const QFileInfo fi(p);
        const qint64 size = fi.size(), mtime = fi.lastModified().toMSecsSinceEpoch();
        const auto it = known.find(p);
        const bool isKnown = it != known.end();
        if (isKnown && it->second.size == size && it->second.mtime == mtime) continue;
        FileState st = isKnown ? it->second : FileState{};
        // A live log continues where the last import stopped; a file that shrank or any
        // other kind of file is read whole again (its readings are there already).
        if (!(isKnown && st.kind == KindLive && size >= st.done)) st.done = 0;
        todo.push_back({p, size, mtime, st, isKnown});
        // total counts the bytes still to read, for the progress report: a known live log done to
        // 5000 and now 6000 long adds 1000, while one that shrank to 4000 adds all 4000, read from
        // byte 0.
        total += size - st.done;
    }

    qint64 doneBytes = 0;
    const auto cancelled = [&] { return cancel && cancel->load(); };
    const auto tell = [&](const QString& file) {
        if (progress) progress({doneBytes, total, file});
    };
    // The file is recorded as skipped with its current size and mtime, and done set to its size,
    // so the next import passes it over until it changes.
    const auto skip = [&](const Todo& t, const QString& reason) {
        report.filesSkipped++;
        report.issues.push_back({t.path, reason});
        d.putFile->Reset().Bind(1, t.path).Bind(2, static_cast<qint64>(KindSkipped)).Bind(3, t.size);
        d.putFile->Bind(4, t.mtime).Bind(5, t.size).Step();
    };
    // The database could not be written: the import stops, and what the failed
    // transaction held is read again by the next one.
    const auto writeFailed = [&] {
        report.failed = true;
        report.issues.push_back({d.path, QStringLiteral("cannot be written: %1").arg(d.failure)});
    };

    for (const Todo& t : todo) {
        if (cancelled()) {
            report.cancelled = true;
            break;
        }
        tell(t.path);
        // An unreadable file is still recorded, in its own transaction, so it is reported once and
        // not retried on every import.
        QFile file(t.path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (!d.Begin()) {
                writeFailed();
                break;
            }
            skip(t, QStringLiteral("cannot be read: %1").arg(file.errorString()));
            if (!d.Commit()) {
                writeFailed();
                break;
            }
            doneBytes += t.size - t.state.done;
            continue;
        }
        std::vector<ExportRow> archiveRows;
        WallZone zone;
        bool isArchive = false;
        QString problem;
        if (t.path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive)) {
            // One byte more than an image is read, so a longer file also shows up as the wrong
            // size.
            const QByteArray bytes = file.read(kArchiveSize + 1);
            if (bytes.size() != kArchiveSize) {
                problem = QStringLiteral("not an archive image: %1 bytes, not %2").arg(bytes.size()).arg(kArchiveSize);
            } else {
                ArchiveImageT image;
                std::copy(bytes.begin(), bytes.end(), image.begin());
                archiveRows = ArchiveMeasurements(image);
                // The zone comes from the file name and its mtime in seconds; WallConverter uses
                // it below to turn the device's wall times into UTC.
                zone = ZoneOfDownload(QFileInfo(t.path).fileName(), t.mtime / 1000);
                isArchive = true;
            }
        } else if (t.state.done == 0) {
            const QByteArray header = file.readLine(4096);
            // An archive CSV larger than kLongestArchiveCsv is refused before readAll would load
            // it.
            if (IsArchiveCsvHeader(header) && t.size > kLongestArchiveCsv) {
                problem = QStringLiteral("not an archive export: %1 bytes, one memory's export is at most %2")
                              .arg(t.size)
                              .arg(kLongestArchiveCsv);
            } else if (IsArchiveCsvHeader(header)) {
                file.seek(0);
                archiveRows = ParseArchiveCsv(file.readAll(), &problem);
                // Rows that do not parse are reported, but the rows that did parse are still
                // imported.
                if (!problem.isEmpty()) report.issues.push_back({t.path, problem});
                problem.clear();
                isArchive = true;
            } else if (header.isEmpty() || (!header.endsWith('\n') && t.size < 4096)) {
                // An empty file, or a header still being written: nothing yet.
                d.putFile->Reset().Bind(1, t.path).Bind(2, static_cast<qint64>(KindLive)).Bind(3, t.size);
                d.putFile->Bind(4, t.mtime).Bind(5, qint64(0)).Step();
                // Its size and mtime are stored, so the file waits until it changes, and no bytes
                // are added to the progress.
                continue;
            } else if (!IsLiveLogHeader(header)) {
                problem = QStringLiteral("not a live log or archive export: unknown header");
            }
        }

        if (!problem.isEmpty()) {
            if (!d.Begin()) {
                writeFailed();
                break;
            }
            skip(t, problem);
            if (!d.Commit()) {
                writeFailed();
                break;
            }
            doneBytes += t.size - t.state.done;
            continue;
        }

        if (isArchive) {
            if (!d.Begin()) {
                writeFailed();
                break;
            }
            WallConverter conv(zone);
            Added added;
            for (const ArchiveReading& r : ArchiveReadings(archiveRows)) {
                const qint64 utc = conv.ToUtc(r.wall);
                d.insArch->Reset().Bind(1, r.wall).Bind(2, static_cast<qint64>(r.place)).Bind(3, r.rate);
                d.insArch->Bind(4, utc).Bind(5, static_cast<qint64>(r.step)).Step();
                // sqlite3_changes is 0 for a measurement already held, so only new measurements
                // widen the span to summarize.
                if (sqlite3_changes(d.db) > 0) added.Note(utc);
            }
            if (added.count > 0) d.Resummarize(Source::Archive, added.first, added.last);
            // The kind follows the extension, KindImage for .bin and KindArchiveCsv otherwise;
            // done is the whole size.
            d.putFile->Reset().Bind(1, t.path).Bind(2, static_cast<qint64>(t.path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive) ? KindImage : KindArchiveCsv));
            d.putFile->Bind(3, t.size).Bind(4, t.mtime).Bind(5, t.size).Step();
            if (!d.Commit()) {
                writeFailed();
                break;
            }
            report.filesRead++;
            report.readingsAdded += added.count;
            doneBytes += t.size;
            continue;
        }

        // The live log: complete records from where the last import stopped, up to the
        // size seen now (a record still being written waits for the next import).
        qint64 offset = t.state.done == 0 ? file.pos() : t.state.done;
        // Inside a record too long to be a reading: the last import stopped within one
        // (every other stop is just after a line end).
        bool skipping = false;
        if (offset > 0 && file.seek(offset - 1)) skipping = file.read(1) != "\n";
        // With done 0 the header line has just been read, so offset is where the first record
        // starts.
        file.seek(offset);
        const qint64 limit = t.size;
        QByteArray buffer;
        Added added;
        qint64 badRows = 0, firstBad = -1;
        bool stop = false;
        if (!d.Begin()) {
            writeFailed();
            break;
        }
        qint64 rowsInTransaction = 0;
        // A file read only in part so far (a long one between two transactions, or a
        // cancelled import) is remembered with no size, so the next import goes on.
        std::vector<LiveReading> appended;
        bool appending = true;
        // Each transaction starts from the latest live time held, which commitFile reads again
        // after every commit.
        qint64 liveEnd = d.LiveEnd();
        // Readings later than every one held are new: they go in kLiveBatch at a time.
        std::vector<LiveReading> pending;
        // A row the table ignored as a duplicate changes nothing. A new row that is not later than
        // all held ends appending, so the summaries of this transaction are read back from the
        // table.
        const auto insertOne = [&](const LiveReading& x, bool later) {
            d.insLive->Reset().Bind(1, x.time).Bind(2, x.rate);
            if (x.hasDose) d.insLive->Bind(3, x.dose);
            d.insLive->Step();
            if (sqlite3_changes(d.db) == 0) return;
            added.Note(x.time);
            if (appending && later)
                appended.push_back(x);
            else
                appending = false;
        };
        // A full batch goes in as one statement. If it inserted fewer than 64 rows, its first and
        // last times are noted (counted as 2) and the rest added as changes - 2, so 60 new rows
        // out of 64 give count += 60; the span then covers the whole batch.
        const auto flushPending = [&] {
            if (pending.size() == kLiveBatch) {
                Stmt* b = d.insLiveBatch;
                b->Reset();
                for (size_t i = 0; i < pending.size(); ++i) {
                    const int at = static_cast<int>(i) * 3;
                    b->Bind(at + 1, pending[i].time).Bind(at + 2, pending[i].rate);
                    if (pending[i].hasDose) b->Bind(at + 3, pending[i].dose);
                }
                b->Step();
                b->Reset();
                if (sqlite3_changes(d.db) == static_cast<int>(pending.size())) {
                    for (const LiveReading& x : pending) {
                        added.Note(x.time);
                        appended.push_back(x);
                    }
                } else {
                    // Not all new after all: the summaries are read back from the table.
                    appending = false;
                    added.Note(pending.front().time);
                    added.Note(pending.back().time);
                    added.count += sqlite3_changes(d.db) - 2;
                }
            } else {
                for (const LiveReading& x : pending) insertOne(x, true);
            }
            pending.clear();
        };
        // finished false stores size -1, which no file size matches, so the next import resumes
        // from done even if the file has not changed.
        const auto commitFile = [&](qint64 done, bool finished) {
            flushPending();
            if (added.count > 0) d.Resummarize(Source::LiveLog, added.first, added.last, appending ? &appended : nullptr);
            d.putFile->Reset().Bind(1, t.path).Bind(2, static_cast<qint64>(KindLive)).Bind(3, finished ? t.size : qint64(-1));
            d.putFile->Bind(4, t.mtime).Bind(5, done).Step();
            const bool kept = d.Commit();
            if (kept) report.readingsAdded += added.count;
            added = {};
            appended.clear();
            appending = true;
            liveEnd = d.LiveEnd();
            return kept;
        };
        bool failed = false;
        while (offset < limit) {
            // Reads at most 8 MiB at a time and never past the size seen when the file was listed:
            // offset is where the buffer starts, so the file position is offset + buffer.size().
            const qint64 want = std::min<qint64>(8 << 20, limit - offset - buffer.size());
            if (want <= 0) break;
            const QByteArray chunk = file.read(want);
            if (chunk.isEmpty()) break;
            buffer += chunk;
            const char* p = buffer.constData();
            const char* end = p + buffer.size();
            const char* lineStart = p;
            if (skipping) {
                // The rest of an over-long record, up to its line end.
                const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
                lineStart = nl ? nl + 1 : end;
                skipping = !nl;
            }
            LiveReading r;
            while (!skipping) {
                const char* nl = static_cast<const char*>(memchr(lineStart, '\n', static_cast<size_t>(end - lineStart)));
                if (!nl) break;
                // Skips empty lines, including a lone \r in a CRLF file.
                if (nl > lineStart + 1 || (nl == lineStart + 1 && *lineStart != '\r')) {
                    if (ParseLiveRow(lineStart, nl, r)) {
                        // Later than all known means later than the last pending reading, else the
                        // last appended one, else the table's latest time.
                        const qint64 after = !pending.empty() ? pending.back().time
                                             : !appended.empty() ? appended.back().time
                                                                 : liveEnd;
                        if (appending && r.time > after) {
                            pending.push_back(r);
                            if (pending.size() == kLiveBatch) flushPending();
                        } else {
                            flushPending();
                            insertOne(r, false);
                        }
                        ++rowsInTransaction;
                    } else {
                        // The byte offset in the file of the first bad record, for the report.
                        if (firstBad < 0) firstBad = offset + (lineStart - p);
                        ++badRows;
                    }
                }
                lineStart = nl + 1;
            }
            // An unfinished record longer than kLongestRecord counts as one bad row and is
            // dropped; skipping carries on into the next chunks up to its line end.
            if (!skipping && end - lineStart > kLongestRecord) {
                if (firstBad < 0) firstBad = offset + (lineStart - p);
                ++badRows;
                skipping = true;
                lineStart = end;
            }
            // Only whole lines are consumed: a partial last line stays in buffer and offset stays
            // at its start, so the next import reads it again from there.
            const qint64 used = lineStart - p;
            offset += used;
            doneBytes += used;
            buffer.remove(0, used);
            // Every 500000 rows the file's progress is committed and a new transaction begun, so
            // one large log does not become one huge transaction.
            if (rowsInTransaction >= 500000) {
                if (!commitFile(offset, false) || !d.Begin()) {
                    failed = true;
                    break;
                }
                rowsInTransaction = 0;
            }
            tell(t.path);
            if (cancelled()) {
                stop = true;
                break;
            }
        }
        // The last commit marks the file finished unless the import was cancelled.
        if (failed || !commitFile(offset, !stop)) {
            writeFailed();
            break;
        }
        // The bytes left unread, such as a partial last record, are added too so the progress
        // still reaches total: with size 6000, done 5000 and offset 5900 this adds 100.
        doneBytes += (t.size - t.state.done) - (offset - t.state.done);
        if (badRows > 0)
            report.issues.push_back(
                {t.path, QStringLiteral("%1 records are no readings (the first at byte %2)").arg(badRows).arg(firstBad)});
        report.filesRead++;
        if (stop) {
            report.cancelled = true;
            break;
        }
    }
    // A final report at total, except after a cancel.
    if (progress && !report.cancelled) progress({total, total, QString()});
    return report;
}

// meta.clean is 0 while an import writes and 1 once it has ended.
void SetClean(Database& d, bool clean) {
    d.setClean->Reset().Bind(1, static_cast<qint64>(clean ? 1 : 0)).Step();
    d.setClean->Reset();
}

}  // namespace

ImportReport Store::Import(const std::function<void(const ImportProgress&)>& progress,
                           const std::atomic<bool>* cancel) {
    Database& d = *db_;
    // An import that did not finish (the program ended or the machine stopped during
    // it) may have left the database damaged: the full check first.
    bool clean = true;
    // meta holds one row; without it the database is taken as clean.
    d.getClean->Reset();
    if (d.getClean->Row()) clean = d.getClean->Int(0) != 0;
    d.getClean->Reset();
    QString error;
    // A damaged flag from an earlier statement, or an unfinished import whose database fails the
    // integrity check, rebuilds the database empty; ImportOnce then reads every file again, since
    // the files table is gone too.
    if ((d.damaged || (!clean && !d.IntegrityOk())) && !d.Rebuild(&error)) {
        ImportReport failed;
        failed.failed = true;
        failed.issues.push_back({d.path, error});
        return failed;
    }
    // Set before any write, so an import cut off leaves 0 behind for the next one to check.
    SetClean(d, false);
    ImportReport report = ImportOnce(d, progress, cancel);
    // One rebuild and one second pass are tried at most.
    if (d.damaged) {
        // A statement met a damaged page: everything again from the files.
        if (!d.Rebuild(&error)) {
            report.failed = true;
            report.issues.push_back({d.path, error});
            return report;
        }
        SetClean(d, false);
        report = ImportOnce(d, progress, cancel);
        report.rebuilt = true;
    }
    // Marked clean at the end whatever the report holds.
    SetClean(d, true);
    return report;
}

// The row holds live min, live max, arch min and arch max. A source without readings gives NULL
// and is skipped, and the extent stays empty when both do.
Extent Store::Range() const {
    Stmt* r = db_->range;
    r->Reset();
    Done rangeDone(r);
    Extent e;
    if (!r->Row()) return e;
    for (int s = 0; s < 2; ++s) {
        if (r->Null(2 * s)) continue;
        const qint64 a = r->Int(2 * s), b = r->Int(2 * s + 1);
        e.first = e.empty ? a : std::min(e.first, a);
        e.last = e.empty ? b : std::max(e.last, b);
        e.empty = false;
    }
    return e;
}

std::vector<Envelope> Store::Columns(qint64 from, qint64 to, int columns) const {
    std::vector<Envelope> out;
    if (to <= from || columns <= 0) return out;
    const qint64 span = to - from;
    const double width = static_cast<double>(span) / columns;
    // The coarsest summary whose buckets are no wider than a column; the readings
    // themselves below a minute a column.
    int level = -1;
    // A day (86400 s) over 800 columns is 108 s a column, which picks minutes, and a year picks
    // hours; two minutes over 800 columns is 0.15 s, below a minute, so the raw readings are
    // scanned.
    for (int l = 0; l < kLevels; ++l)
        if (width >= static_cast<double>(kLevelLength[l])) level = l;
    for (Source src : {Source::Archive, Source::LiveLog}) {
        Stmt* q;
        qint64 len = 1;
        if (level < 0) {
            q = src == Source::LiveLog ? db_->scanLive : db_->scanArch;
            q->Reset().Bind(1, from).Bind(2, to);
        } else {
            len = kLevelLength[level];
            q = db_->sel[level][0];
            // Keys from the bucket holding from to the one holding to - 1, the upper key rounded
            // up: with len 60, from 0 and to 90, keys 0 and 1 are read.
            q->Reset().Bind(1, static_cast<qint64>(src)).Bind(2, FloorDiv(from, len)).Bind(3, FloorDiv(to + len - 1, len));
        }
        Done queryDone(q);
        std::vector<FoundColumn> found;
        while (q->Row()) {
            // A bucket goes to the column its start falls in (the first when it starts
            // before `from`).
            const qint64 start = q->Int(0) * len;
            // With from 0, span 86400 and 800 columns, a bucket starting at 3600 goes to column
            // 3600 * 800 / 86400 = 33; the index is clamped to the last column.
            const int c = start <= from ? 0 : static_cast<int>(std::min<qint64>(((start - from) * columns) / span, columns - 1));
            Bucket b;
            // A raw reading becomes a one-reading bucket at its own time; maxTime, dose and cover
            // keep their defaults.
            if (level < 0) {
                b.n = 1;
                b.sum = b.min = b.max = q->Real(1);
                b.first = b.last = start;
                b.step = static_cast<int>(q->Int(3));
            } else {
                b.n = q->Int(1);
                b.sum = q->Real(2);
                b.min = q->Real(3);
                b.max = q->Real(4);
                b.first = q->Int(6);
                b.last = q->Int(7);
                b.step = static_cast<int>(q->Int(10));
            }
            // Rows come in time order, so the buckets of one column arrive together and merge into
            // its last entry.
            if (found.empty() || found.back().index != c) found.push_back({c, b});
            else Merge(found.back().bucket, b);
        }
        if (!found.empty()) out.push_back(MakeEnvelope(src, found, from, to, columns));
    }
    return out;
}

std::vector<PeriodRow> Store::Periods(Period period, QDate from, QDate to) const {
    std::vector<PeriodRow> rows;
    const PeriodBounds bounds = LocalPeriods(period, from, to);
    if (bounds.starts.empty()) return rows;
    int level = 0;
    // The coarsest level whose length divides every period boundary: midnights at UTC+5:30 fall on
    // whole ten minutes but not on whole hours, so ten-minute buckets are used, and minutes remain
    // when no longer level fits.
    for (int l = 0; l < kLevels; ++l)
        if (std::all_of(bounds.instants.begin(), bounds.instants.end(),
                        [&](qint64 t) { return FloorDiv(t, kLevelLength[l]) * kLevelLength[l] == t; }))
            level = l;
    const qint64 len = kLevelLength[level];
    // Keys from the first boundary up to, but not including, the last; since no bucket at or past
    // the last boundary is read, p + 1 stays within instants.
    const qint64 k0 = FloorDiv(bounds.instants.front(), len), k1 = FloorDiv(bounds.instants.back(), len);
    // Two cursors, one a source, walked together in time order.
    Stmt* q[2] = {db_->sel[level][0], db_->sel[level][1]};
    bool have[2];
    qint64 key[2] = {0, 0};
    Bucket b[2];
    const auto fetch = [&](int s) {
        have[s] = q[s]->Row();
        if (!have[s]) return;
        key[s] = q[s]->Int(0);
        Bucket& x = b[s];
        x = {};
        x.n = q[s]->Int(1);
        x.sum = q[s]->Real(2);
        x.min = q[s]->Real(3);
        x.max = q[s]->Real(4);
        x.maxTime = q[s]->Int(5);
        x.first = q[s]->Int(6);
        x.last = q[s]->Int(7);
        x.hasDose = !q[s]->Null(8);
        x.dose = q[s]->Real(8);
        x.cover = q[s]->Real(9);
        x.step = static_cast<int>(q[s]->Int(10));
    };
    Done done0(q[0]), done1(q[1]);
    for (int s = 0; s < 2; ++s) {
        // src is bound as 0 and 1 directly, so cursor 0 reads the source numbered 0 and cursor 1
        // the source numbered 1.
        q[s]->Reset().Bind(1, static_cast<qint64>(s)).Bind(2, k0).Bind(3, k1);
        fetch(s);
    }
    size_t p = 0;
    PeriodAccumulator acc;
    const auto flush = [&] {
        PeriodRow row = acc.Row(bounds.starts[p]);
        if (row.readings > 0) rows.push_back(row);
        acc = {};
    };
    // Each step takes the smaller key. Periods that end at or before that bucket's start are
    // flushed first, and a period without readings is dropped. Buckets of both sources with the
    // same key reach the accumulator together.
    while (have[0] || have[1]) {
        const qint64 k = !have[0] ? key[1] : !have[1] ? key[0] : std::min(key[0], key[1]);
        while (k * len >= bounds.instants[p + 1]) {
            flush();
            ++p;
        }
        const bool a = have[0] && key[0] == k, l = have[1] && key[1] == k;
        acc.Add(a ? &b[0] : nullptr, l ? &b[1] : nullptr, len);
        if (a) fetch(0);
        if (l) fetch(1);
    }
    flush();
    return rows;
}

namespace {

// A rate that is exactly a float value is written as the shortest float text, so a reading stored
// from the float 0.15 prints as 0.15 rather than with the extra digits of its double.
QByteArray RateText(double rate) {
    const bool single = std::fabs(rate) <= static_cast<double>(std::numeric_limits<float>::max()) &&
                        static_cast<double>(static_cast<float>(rate)) == rate;
    return single ? ShortestFloatText(static_cast<float>(rate)) : ShortestDoubleText(rate);
}

}  // namespace

bool Store::ExportReadings(qint64 from, qint64 to, const QString& csvPath, QString* error) const {
    // QSaveFile writes to a temporary file and replaces csvPath only on commit; cancelWriting
    // leaves any earlier file as it was.
    QSaveFile out(csvPath);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error) *error = out.errorString();
        return false;
    }
    QByteArray buffer = CsvRecord({"time", "dose_rate_usv_h", "source"});
    qint64 quarterStart = 0;
    QByteArray quarterText;
    Stmt* q[2] = {db_->expArch, db_->expLive};
    Done done0(q[0]), done1(q[1]);
    db_->failed = SQLITE_OK;  // a read that fails ends the export without a file
    bool have[2];
    for (int s = 0; s < 2; ++s) {
        q[s]->Reset().Bind(1, from).Bind(2, to);
        have[s] = q[s]->Row();
    }
    while (have[0] || have[1]) {
        // Rows are merged by time from both cursors; on equal times the archive row comes first.
        const int s = !have[0] ? 1 : !have[1] ? 0 : (q[1]->Int(0) < q[0]->Int(0) ? 1 : 0);
        const qint64 t = q[s]->Int(0);
        // The local time text changes its offset at most on whole quarter hours: the
        // text of the quarter's start with the minutes and seconds put in.
        const qint64 quarter = FloorDiv(t, 900) * 900;
        if (quarter != quarterStart || quarterText.isEmpty()) {
            quarterStart = quarter;
            quarterText = LocalIsoTime(static_cast<std::time_t>(quarter));
        }
        // LocalIsoTime text has the minutes at bytes 14-15 and the seconds at 17-18: a quarter
        // text at minute 30 and a t 425 s into the quarter give 37:05.
        const int mm = quarterText.mid(14, 2).toInt() + static_cast<int>((t - quarter) / 60);
        const int ss = static_cast<int>((t - quarter) % 60);
        // Falls back to a full conversion when the quarter text's seconds are not 00 or the
        // minutes would pass 59.
        if (mm > 59 || quarterText.mid(17, 2) != "00") {
            buffer += LocalIsoTime(static_cast<std::time_t>(t));  // an offset with odd minutes
        } else {
            QByteArray text = quarterText;
            text[14] = char('0' + mm / 10);
            text[15] = char('0' + mm % 10);
            text[17] = char('0' + ss / 10);
            text[18] = char('0' + ss % 10);
            buffer += text;
        }
        buffer += ',';
        buffer += RateText(q[s]->Real(1));
        buffer += s == 0 ? ",archive\r\n" : ",live_log\r\n";
        have[s] = q[s]->Row();
        // The text is written out in pieces once it passes 1 MiB.
        if (buffer.size() > (1 << 20)) {
            out.write(buffer);
            buffer.clear();
        }
    }
    // The first read error is checked only after the loop, and the temporary file is dropped then.
    if (db_->failed != SQLITE_OK) {
        out.cancelWriting();
        if (error) *error = QString::fromUtf8(sqlite3_errstr(db_->failed));
        return false;
    }
    out.write(buffer);
    if (!out.commit()) {
        if (error) *error = out.errorString();
        return false;
    }
    return true;
}

// The dose columns are empty for a period without a dose; mean has six significant digits and
// hours_covered two decimals.
QByteArray PeriodsCsv(const std::vector<PeriodRow>& rows, Period period) {
    const QByteArray first = period == Period::Day ? "day" : period == Period::Week ? "week" : "month";
    QByteArray out = CsvRecord({first, "readings", "mean_usv_h", "min_usv_h", "max_usv_h", "max_time",
                                "hours_covered", "dose_usv", "dose_estimated"});
    for (const PeriodRow& r : rows) {
        out += CsvRecord({r.start.toString(Qt::ISODate).toLatin1(), QByteArray::number(r.readings),
                          QByteArray::number(r.mean, 'g', 6), RateText(r.min), RateText(r.max),
                          LocalIsoTime(static_cast<std::time_t>(r.maxTime)), QByteArray::number(r.hoursCovered, 'f', 2),
                          r.hasDose ? QByteArray::number(r.doseUsv, 'g', 6) : QByteArray(),
                          r.hasDose ? QByteArray(r.doseEstimated ? "1" : "0") : QByteArray()});
    }
    return out;
}

}  // namespace veresk::history
