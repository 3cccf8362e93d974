// The audit log file beside SQLite (libsqlite3), in process on both sides, over files in
// one directory of a real disk:
//   add     one record of about 1 KB (a 1000-character text and a count) a call, written
//           back before the next: the log's placeRecord and its sync (msync of the map,
//           as AddRecord does) beside one INSERT a transaction with synchronous=FULL;
//   walk    a GetRecords walk over 100,000 such records with a selection (Count % 100 == 7
//           && Text =? "%k%", one record in a hundred matches) evaluated on each record
//           where it lies, the matching records' fields read for the answer, beside the
//           same SELECT ... WHERE count % 100 = 7 AND text LIKE '%k%' stepping every row;
//   check   the start-up check of the 100 MB log (every link, checksum and field), beside
//           SQLite's PRAGMA quick_check of its table of the same rows;
//   rebuild the rebuild of that log with one record damaged (scan, copy into a new map,
//           write back, rename), beside SQLite's VACUUM of its table.
// Alternating rounds (ours first in the odd ones), min/median/max of each side, the ratio
// of the medians, the processor time each side spends an operation, and the load average.
//   build/default/rm/AuditRM/bench/auditlog_bench [--rounds N] [--seconds S] [--dir DIR]
//                                                 [--records N] [--cpus LIST]
// (--cpus: the processors the run may use, as taskset -c takes them.)
#include <sched.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <cu_expr.h>
#include <zt_bench.h>

#include "AuditLogFile.h"

using namespace auditrm;

namespace {

// What the walks read goes here, so that no reading is optimised away.
volatile size_t g_sink = 0;

// Knows a single shape, template 1 of subsystem 0, and ignores the counting and time callbacks, as
// the bench keeps no totals. The logs are given its address, so each Schema is declared ahead of
// its log and outlives it.
class Schema : public LogSchema {
public:
    RecordShape shape;
    // The order fixes the field positions used further down: values[0] and readField(..., 0) are
    // the text, 1 is the count.
    Schema() { shape.types = {ZT_CHAR_PTR, ZT_UINT32}; }
    const RecordShape *shapeOf(uint32_t ss, uint32_t t) override { return ss == 0 && t == 1 ? &shape : nullptr; }
    void resetCounts() override {}
    void countRecord(uint32_t, int64_t, uint32_t) override {}
    void resetTimes(int64_t) override {}
    void updateTimes(uint32_t, int64_t) override {}
    void note(const char *) override {}
};

void sqlOk(int rc, sqlite3 *db, const char *what)
{
    // Takes results of sqlite3_step as well as of the other calls, hence DONE and ROW beside OK.
    // Anything else ends the whole run.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "auditlog_bench: %s: %s\n", what, sqlite3_errmsg(db));
        exit(1);
    }
}

// User and system time of the whole process, so work on other threads counts, while that of child
// processes such as the cp runs does not.
double cpuSeconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One measurement: operations a second and processor seconds an operation.
struct Figure {
    double rate = 0, cpu = 0;
};

// Runs op at least once, so neither division sees a zero count. The time is looked at after each
// operation and the last one is never cut short: at 0.4 s an operation and seconds = 1 it runs
// three times in 1.2 s, a rate of 2.5.
template <class Op>
Figure timed(Op &&op, double seconds)
{
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        op();
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < seconds);
    return {n / elapsed, (cpuSeconds() - c0) / n};
}

// A time taken once (seconds), as a figure of 1/time operations a second.
template <class Op>
Figure once(Op &&op)
{
    const double c0 = cpuSeconds();
    const double s = zt::bench::seconds(op);
    // A run of 0.25 s becomes a rate of 4. The processor time needs no division, as there was one
    // operation.
    return {1 / s, cpuSeconds() - c0};
}

// One Figure a round is added to each side, so entry r of both vectors comes from the same round.
struct Row {
    const char *name;
    const char *unit;
    std::vector<Figure> ours, theirs;
};

// scale divides the rates; cpuScale turns seconds of processor time into cpuUnit, 1e6 for
// microseconds and 1e3 for milliseconds. Both must agree with the unit strings passed in.
void print(const Row &r, double scale, const char *cpuUnit, double cpuScale)
{
    std::vector<double> a, b, ca, cb;
    for (const Figure &f : r.ours) {
        a.push_back(f.rate / scale);
        ca.push_back(f.cpu * cpuScale);
    }
    for (const Figure &f : r.theirs) {
        b.push_back(f.rate / scale);
        cb.push_back(f.cpu * cpuScale);
    }
    const zt::bench::Stats sa = zt::bench::stats(a), sb = zt::bench::stats(b);
    // Both sides are rates, so a ratio above 1 means ours was faster. It is the ratio of the two
    // medians, not the median of each round's ratio, and prints 0 if the other side's median is 0.
    printf("%-9s %-22s ours %10.1f/%10.1f/%10.1f   sqlite %10.1f/%10.1f/%10.1f   ratio %5.2f\n", r.name, r.unit,
           sa.min, sa.median, sa.max, sb.min, sb.median, sb.max, sb.median > 0 ? sa.median / sb.median : 0);
    printf("%-9s %-22s ours %10.1f                         sqlite %10.1f\n", "", cpuUnit,
           zt::bench::stats(ca).median, zt::bench::stats(cb).median);
    fflush(stdout);
}

// The text is all 'j' but for one 'k', whose place moves with i: 7 puts it at 7, 1000 at 3. Each
// text therefore matches %k%, after a varying stretch of text, and the condition on the count
// alone decides which records are selected.
std::string text1000(long i)
{
    std::string t(1000, 'j');
    t[static_cast<size_t>(i % 997)] = 'k';
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 1.0;
    long records = 100000;
    std::string dir = std::string(getenv("ZT_BINARY_DIR") ? getenv("ZT_BINARY_DIR") : ".") + "/auditlog_bench.d";
    // Options come in pairs of name and value; the bound keeps argv[i + 1] a real argument.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        if (o == "--rounds")
            rounds = atoi(argv[i + 1]);
        else if (o == "--seconds")
            seconds = atof(argv[i + 1]);
        else if (o == "--dir")
            dir = argv[i + 1];
        else if (o == "--records")
            records = atol(argv[i + 1]);
        else if (o == "--cpus") {
            cpu_set_t set;
            CPU_ZERO(&set);
            // strtol moves p past each number. For "0-3,6" the first pass reads 0, sees the dash,
            // reads 3 and sets 0 to 3; the comma is skipped and the second pass sets 6 alone, as b
            // starts out equal to a.
            for (char *p = argv[i + 1]; *p;) {
                const long a = strtol(p, &p, 10);
                long b = a;
                if (*p == '-')
                    b = strtol(p + 1, &p, 10);
                for (long c = a; c <= b; ++c)
                    CPU_SET(static_cast<int>(c), &set);
                if (*p == ',')
                    ++p;
            }
            if (sched_setaffinity(0, sizeof set, &set) != 0) {
                perror("sched_setaffinity");
                return 2;
            }
        } else {
            fprintf(stderr, "usage: auditlog_bench [--rounds N] [--seconds S] [--dir DIR] [--records N] [--cpus LIST]\n");
            return 2;
        }
    }
    mkdir(dir.c_str(), 0700);
    const std::string logPath = dir + "/auditlog", bakPath = logPath + ".bak", dbPath = dir + "/audit.db";
    const std::string addLog = dir + "/add.log", addDb = dir + "/add.db";
    // Leftovers of an earlier run must go: CREATE TABLE would fail on an existing table, and old
    // records would add to the log's count.
    for (const std::string &p : {logPath, bakPath, dbPath, addLog, addLog + ".bak", addDb, addDb + "-journal"})
        unlink(p.c_str());
    printf("auditlog_bench: %d alternating rounds, %.1f s a rate round, %ld records in %s; load average %s\n", rounds,
           seconds, records, dir.c_str(), zt::bench::load_average().c_str());

    Schema schema;
    // ---- add ----
    Row add{"add", "records/s", {}, {}};
    {
        AuditLog log(addLog, addLog + ".bak", &schema);
        log.prepare();
        sqlite3 *db = nullptr;
        sqlOk(sqlite3_open(addDb.c_str(), &db), db, "open");
        sqlOk(sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE records(time INTEGER, subsystem INTEGER, "
                               "seq INTEGER PRIMARY KEY, category INTEGER, template INTEGER, text TEXT, count INTEGER)",
                           nullptr, nullptr, nullptr),
              db, "create");
        sqlite3_stmt *ins = nullptr;
        sqlOk(sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, 0, ?, 0, 1, ?, ?)", -1, &ins, nullptr), db,
              "prepare");
        // These run on through all the rounds. SQLite's seq is the primary key, so starting again
        // at each round would make the INSERT fail.
        long oursN = 0, theirsN = 0;
        const std::string text = text1000(7);
        zt_value_t values[2];
        values[0].ptr_char = const_cast<char *>(text.c_str());
        // Clears all eight bytes of the union first, since the later writes through val_uint32 set
        // only four of them.
        values[1].val_uint64 = 0;
        // Computed once for all the adds: the text stays the same, and a changing count does not
        // alter the size.
        const uint32_t size = static_cast<uint32_t>(recordSize(schema.shape, values));
        auto ours = [&] {
            values[1].val_uint32 = static_cast<zt_uint32_t>(oursN);
            const uint32_t at = log.allocRecord(size, true);
            CommonValues c;
            c.time = ++oursN;
            c.templateId = 1;
            log.placeRecord(at, size, c, schema.shape, values);
            // Inside the timed operation, so that each record is written back before the next, as
            // each INSERT commits on its own on the other side.
            log.sync();
        };
        auto theirs = [&] {
            ++theirsN;
            sqlite3_bind_int64(ins, 1, theirsN);
            sqlite3_bind_int64(ins, 2, theirsN);
            // SQLITE_STATIC makes SQLite use the text without copying it, which is right here
            // because text outlives the statement.
            sqlite3_bind_text(ins, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_int64(ins, 4, theirsN);
            sqlOk(sqlite3_step(ins), db, "insert"); // its own transaction: autocommit
            // Ends the finished step, so that the next round of binds is accepted; the bound
            // values themselves stay.
            sqlite3_reset(ins);
        };
        for (int r = 0; r < rounds; ++r) {
            // Taking turns at going first keeps a drift in the machine's load, or what one side
            // leaves in the caches, from always falling on the same side.
            if (r % 2 == 0) {
                add.ours.push_back(timed(ours, seconds));
                add.theirs.push_back(timed(theirs, seconds));
            } else {
                add.theirs.push_back(timed(theirs, seconds));
                add.ours.push_back(timed(ours, seconds));
            }
        }
        // The statement goes before the connection: sqlite3_close refuses with SQLITE_BUSY while
        // one is still open.
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }
    unlink(addLog.c_str());
    unlink(addDb.c_str());
    print(add, 1, "CPU us/record", 1e6);

    // ---- the 100,000 records on both sides ----
    {
        AuditLog log(logPath, bakPath, &schema);
        log.prepare();
        sqlite3 *db = nullptr;
        sqlOk(sqlite3_open(dbPath.c_str(), &db), db, "open");
        sqlOk(sqlite3_exec(db, "CREATE TABLE records(time INTEGER, subsystem INTEGER, seq INTEGER PRIMARY KEY, "
                               "category INTEGER, template INTEGER, text TEXT, count INTEGER); BEGIN",
                           nullptr, nullptr, nullptr),
              db, "create");
        sqlite3_stmt *ins = nullptr;
        sqlOk(sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, 0, ?, 0, 1, ?, ?)", -1, &ins, nullptr), db,
              "prepare");
        // The load is not timed, so SQLite gets one transaction for all the rows and the log a
        // single sync after the loop. Time, sequence and count all equal i on SQLite's side.
        for (long i = 1; i <= records; ++i) {
            const std::string text = text1000(i);
            zt_value_t values[2];
            values[0].ptr_char = const_cast<char *>(text.c_str());
            values[1].val_uint64 = 0;
            values[1].val_uint32 = static_cast<zt_uint32_t>(i);
            const uint32_t size = static_cast<uint32_t>(recordSize(schema.shape, values));
            CommonValues c;
            c.time = i;
            c.templateId = 1;
            log.placeRecord(log.allocRecord(size, true), size, c, schema.shape, values);
            sqlite3_bind_int64(ins, 1, i);
            sqlite3_bind_int64(ins, 2, i);
            // Copied here, unlike in the add round, because text dies at the end of each pass
            // while the binding lasts until the next.
            sqlite3_bind_text(ins, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 4, i);
            sqlOk(sqlite3_step(ins), db, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlOk(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        log.sync();
        struct stat st;
        stat(logPath.c_str(), &st);
        printf("the log: %.1f MB of %ld records\n", st.st_size / 1048576.0, records);

        // ---- walk ----
        Row walk{"walk", "walks/s", {}, {}};
        // The id given out is the index into n, and so also the index into the vector map below.
        // The order of the names, the types and the map entries must stay the same. A name with a
        // structured-data element fails the loop's condition at once and is refused.
        auto resolve = [](void *, char *name, unsigned int, unsigned int structId, cu_validate_data_t *out) -> int {
            static const char *const n[] = {"Time", "Subsystem", "SequenceNumber", "Category", "TemplateId", "Text",
                                            "Count"};
            static const zt_data_type_t t[] = {ZT_INT64,  ZT_CHAR_PTR, ZT_INT64, ZT_UINT32,
                                               ZT_UINT32, ZT_CHAR_PTR, ZT_UINT32};
            for (unsigned int i = 0; structId == 0xFFFFFFFFu && i < 7; ++i)
                if (strcmp(n[i], name) == 0) {
                    out->type = t[i];
                    out->id = i;
                    return 0;
                }
            return -1;
        };
        void *selection = nullptr;
        if (cu_comp_expr_1("Count % 100 == 7 && Text =? \"%k%\"", 0, resolve, nullptr, &selection) != 0) {
            fprintf(stderr, "auditlog_bench: the selection does not compile\n");
            return 1;
        }
        static const char subsystemName[] = "S1";
        // Entry i serves variable id i. Subsystem is the exception: it has slot -1 and points to a
        // fixed text, since the record has no such string to read. The other entries lead to the
        // slot of their own number.
        std::vector<cu_variable_override_t> map = {{0, 0, nullptr}, {-1, 0, subsystemName}, {2, 0, nullptr},
                                                   {3, 0, nullptr}, {4, 0, nullptr},        {5, 0, nullptr},
                                                   {6, 0, nullptr}};
        long matchedOurs = 0, matchedTheirs = 0;
        auto ours = [&] {
            Scratch scratch;
            long matched = 0;
            size_t bytes = 0;
            log.scanAllRecords(0, [&](uint32_t off, const CommonValues &c) {
                const RecordShape *shape = schema.shapeOf(c.subsystem, c.templateId);
                const RecordHeader h = log.record(off);
                // As in the real walk, the fields are checked before the expression runs, because
                // the evaluator follows the offsets stored in the record. This check is part of
                // the time measured.
                if (!shape || !fieldsSound(log.base(), off, off + kRecHeaderSize + h.bodyLength, *shape))
                    return false;
                int truth = 0;
                // The count of 7 must match the ids of resolve and the entries of map.
                if (cu_exec_expr_1(selection, CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES, log.base() + off + kRecHeaderSize,
                                   7, &truth, static_cast<const void *>(log.base()), map.data()) != 0 ||
                    !truth)
                    return false;
                ++matched;
                bytes += strlen(readField(log.base(), off, 0, ZT_CHAR_PTR, scratch).ptr_char) +
                         readField(log.base(), off, 1, ZT_UINT32, scratch).val_uint32 + static_cast<size_t>(c.seq);
                return false;
            });
            // Overwritten by every walk, so the figure printed after the rounds is that of one
            // walk, not a sum.
            matchedOurs = matched;
            g_sink = g_sink + bytes;
        };
        sqlite3_stmt *sel = nullptr;
        sqlOk(sqlite3_prepare_v2(db,
                                 "SELECT time, subsystem, seq, category, template, text, count FROM records "
                                 "WHERE count % 100 = 7 AND text LIKE '%k%'",
                                 -1, &sel, nullptr),
              db, "prepare select");
        auto theirs = [&] {
            long matched = 0;
            size_t bytes = 0;
            // Each row's text and numbers are fetched, as on our side, so that both pay for
            // reading the answer.
            while (sqlite3_step(sel) == SQLITE_ROW) {
                ++matched;
                bytes += strlen(reinterpret_cast<const char *>(sqlite3_column_text(sel, 5))) +
                         static_cast<size_t>(sqlite3_column_int64(sel, 6) + sqlite3_column_int64(sel, 2));
            }
            // Without the reset the next walk would not start cleanly from the first row.
            sqlite3_reset(sel);
            matchedTheirs = matched;
            g_sink = g_sink + bytes;
        };
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                walk.ours.push_back(timed(ours, seconds));
                walk.theirs.push_back(timed(theirs, seconds));
            } else {
                walk.theirs.push_back(timed(theirs, seconds));
                walk.ours.push_back(timed(ours, seconds));
            }
        }
        sqlite3_finalize(sel);
        cu_free_expr_1(selection, 0);
        // Equal counts show that both sides answered the same question. With 100,000 records the
        // matches are 7, 107, up to 99,907, which makes 1000.
        printf("walk: %ld records match on our side, %ld on SQLite's\n", matchedOurs, matchedTheirs);
        print(walk, 1, "CPU ms/walk", 1e3);
        sqlite3_close(db);
    }

    // ---- check and rebuild ----
    Row check{"check", "checks/s", {}, {}}, rebuild{"rebuild", "rebuilds/s", {}, {}};
    // Taken once the log has been synced and its object destroyed with the block above. Every
    // damaged or restored log in the rounds starts from this copy; --sparse=never has cp write
    // zero runs out instead of leaving holes.
    const std::string copy = "cp --sparse=never " + logPath + " " + logPath + ".copy";
    if (system(copy.c_str()) != 0)
        return 1;
    for (int r = 0; r < rounds; ++r) {
        // Opening and closing the log are inside the time, as they are for SQLite. An unexpected
        // result is only reported; the round still counts.
        auto oursCheck = [&] {
            Schema s;
            AuditLog log(logPath, bakPath, &s);
            if (log.prepare() != Opened::Sound)
                fprintf(stderr, "auditlog_bench: the log is not sound\n");
        };
        auto theirsCheck = [&] {
            sqlite3 *db = nullptr;
            sqlOk(sqlite3_open(dbPath.c_str(), &db), db, "open");
            sqlOk(sqlite3_exec(db, "PRAGMA quick_check", nullptr, nullptr, nullptr), db, "quick_check");
            sqlite3_close(db);
        };
        // The same prepare as in the check; only the file differs. It must find the damage to do
        // the work being measured, hence the test for Rebuilt.
        auto oursRebuild = [&] {
            Schema s;
            AuditLog log(logPath, bakPath, &s);
            if (log.prepare() != Opened::Rebuilt)
                fprintf(stderr, "auditlog_bench: the damaged log was not rebuilt\n");
        };
        auto theirsRebuild = [&] {
            sqlite3 *db = nullptr;
            sqlOk(sqlite3_open(dbPath.c_str(), &db), db, "open");
            sqlOk(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), db, "vacuum");
            sqlite3_close(db);
        };
        // The damaged log of each round: the sound one again, one body byte of a record
        // in the middle changed (not timed).
        auto damage = [&] {
            const std::string back = "cp --sparse=never " + logPath + ".copy " + logPath;
            if (system(back.c_str()) != 0)
                exit(1);
            FILE *f = fopen(logPath.c_str(), "r+b");
            fseek(f, 0, SEEK_END);
            // Half the file size, rounded down to a multiple of 4: 1,000,003 bytes give 500,001
            // and then 500,000.
            const long middle = ftell(f) / 2 / 4 * 4;
            fseek(f, middle, SEEK_SET);
            const int c = fgetc(f);
            // Goes back to the byte just read, and C also requires a repositioning between reading
            // and writing on one stream. The XOR with a nonzero constant changes the byte whatever
            // its value.
            fseek(f, middle, SEEK_SET);
            fputc(c ^ 0x5a, f);
            fclose(f);
        };
        if (r % 2 == 0) {
            check.ours.push_back(once(oursCheck));
            check.theirs.push_back(once(theirsCheck));
            // After both checks, which need the sound log, and directly before the rebuilds. Only
            // our log is damaged; VACUUM rewrites its table in any case.
            damage();
            rebuild.ours.push_back(once(oursRebuild));
            rebuild.theirs.push_back(once(theirsRebuild));
        } else {
            check.theirs.push_back(once(theirsCheck));
            check.ours.push_back(once(oursCheck));
            damage();
            rebuild.theirs.push_back(once(theirsRebuild));
            rebuild.ours.push_back(once(oursRebuild));
        }
        // The rebuild has replaced the log, so the sound copy is put back for the next round's
        // check.
        const std::string back = "cp --sparse=never " + logPath + ".copy " + logPath;
        if (system(back.c_str()) != 0)
            return 1;
    }
    print(check, 1, "CPU ms/check", 1e3);
    print(rebuild, 1, "CPU ms/rebuild", 1e3);
    for (const std::string &p : {logPath, bakPath, logPath + ".copy", dbPath})
        unlink(p.c_str());
    // rmdir removes only an empty directory, so the files have to go first, and a directory that
    // holds anything else stays.
    rmdir(dir.c_str());
    printf("load average at the end %s\n", zt::bench::load_average().c_str());
    return 0;
}
