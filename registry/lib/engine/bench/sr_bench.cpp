// The registry engine beside SQLite (WAL, synchronous=FULL: both durable when a commit
// returns), the same rows on both sides, in one run, the sides alternating round by
// round (7 rounds), each figure as min / median / max over the rounds:
//   - one row updated in an N-row table (N = 1,000, 10,000, 100,000, 1,000,000), each
//     update its own durable commit (SQLite: an autocommitted UPDATE), with the bytes
//     written and the syscalls of writing per commit, counted by the engine's I/O layer.
//     Both sides are compared in their steady state: our first round brings the other
//     generation level (it is the slow one, the max, and is left out of the counts), and
//     SQLite first runs untimed updates until its log has reached its size and wrapped
//     (its length unchanged over 300 commits). While the log still grows each SQLite
//     commit extends the file, so its sync also commits metadata and costs about twice
//     its steady-state time;
//   - durable adds, one commit each (SQLite: an autocommitted INSERT);
//   - in-memory adds (a transient table; SQLite: an in-memory database);
//   - key lookups of one field (SQLite: a prepared SELECT by primary key);
//   - selections of half of 10,000 rows: the registry builds a result table, SQLite
//     steps its rows and reads every column.
//
//   sr_bench [--updates N]... [DIRECTORY]   (default: a new directory under $TMPDIR or /var/tmp)
//
// With --updates, only the one-row update in an N-row table (each N given), for a quick
// look while working on the commit.
//
// The files go to that directory, which should be on the disk the registry would use.
// Rows are (k uint32 key, v int64, s text of 16 bytes); keys are picked at random.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <SRRegistry.h>

#include "sr_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string textFor(zt_uint32_t k)
{
    char s[17];
    std::snprintf(s, sizeof s, "row%013u", k);
    return s;
}

zt_value_t u32(zt_uint32_t v)
{
    zt_value_t x{};
    x.val_uint32 = v;
    return x;
}

zt_value_t i64(zt_int64_t v)
{
    zt_value_t x{};
    x.val_int64 = v;
    return x;
}

void die(const char *what, int rc)
{
    std::fprintf(stderr, "sr_bench: %s failed: %d\n", what, rc);
    std::exit(1);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Counts what the engine writes: calls and bytes of pwrite, syncs, truncations.
struct Counter : sr_files::Observer {
    long writes = 0, bytes = 0, syncs = 0, writeBacks = 0, truncations = 0;
    int wrote(int, const void *, size_t length, off_t) override
    {
        ++writes;
        bytes += static_cast<long>(length);
        return 0;
    }
    int synced(int) override
    {
        ++syncs;
        return 0;
    }
    int truncated(int, off_t) override
    {
        ++truncations;
        return 0;
    }
    int wroteBack(int) override
    {
        ++writeBacks;
        return 0;
    }
};

// ---- The registry -------------------------------------------------------------------

sr_column_struct_t columns[3];
char *names[3];

void defineColumns()
{
    std::memset(columns, 0, sizeof columns);
    columns[0].name = const_cast<char *>("k");
    columns[0].type = ZT_UINT32;
    columns[0].qualifier = SR_PRIMARY_KEY;
    columns[1].name = const_cast<char *>("v");
    columns[1].type = ZT_INT64;
    columns[1].qualifier = SR_STANDARD;
    columns[2].name = const_cast<char *>("s");
    columns[2].type = ZT_CHAR_PTR;
    columns[2].qualifier = SR_STANDARD;
    columns[2].default_value.ptr_char = const_cast<char *>("");
    for (int i = 0; i < 3; ++i)
        names[i] = columns[i].name;
}

int addRow(SRTable &t, zt_uint32_t k, bool inOneChange)
{
    std::string s = textFor(k);
    zt_value_t v[3] = {u32(k), i64(k), {}};
    v[2].ptr_char = s.data();
    zt_value_t *p[3] = {&v[0], &v[1], &v[2]};
    return inOneChange ? t.addRowImplementation(names, p, 3, nullptr) : t.addRow(names, p, 3, nullptr);
}

SRReference<SRTable> registryTable(SRTree &tree, const std::string &path, zt_uint32_t rows)
{
    SRReference<SRTable> t = tree.createTable(path.c_str(), columns, 3);
    // Loaded in one change, as a transaction of that many rows would be.
    SRResource::WriteOperation change(t.object());
    for (zt_uint32_t k = 0; k < rows; ++k)
        if (int rc = addRow(*t, k, true))
            die("addRow", rc);
    return t;
}

// ---- SQLite -----------------------------------------------------------------------------

struct Sqlite {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr, *update = nullptr, *lookup = nullptr, *select = nullptr;
    explicit Sqlite(const std::string &file, zt_uint32_t rows)
    {
        if (file != ":memory:")
            std::filesystem::remove(file);
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
            die("sqlite3_open", 0);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
        insert = prepare("INSERT INTO t VALUES(?, ?, ?)");
        update = prepare("UPDATE t SET v = ? WHERE k = ?");
        lookup = prepare("SELECT v FROM t WHERE k = ?");
        select = prepare("SELECT k, v, s FROM t WHERE v >= ?");
        exec("BEGIN");
        for (zt_uint32_t k = 0; k < rows; ++k)
            add(k);
        exec("COMMIT");
    }
    ~Sqlite()
    {
        for (sqlite3_stmt *s : {insert, update, lookup, select})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    void exec(const char *sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            die(sql, 0);
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            die(sql, 0);
        return s;
    }
    void add(zt_uint32_t k)
    {
        std::string s = textFor(k);
        sqlite3_bind_int64(insert, 1, k);
        sqlite3_bind_int64(insert, 2, k);
        sqlite3_bind_text(insert, 3, s.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            die("INSERT", 0);
        sqlite3_reset(insert);
    }
    void set(zt_int64_t v, zt_uint32_t k)
    {
        sqlite3_bind_int64(update, 1, v);
        sqlite3_bind_int64(update, 2, k);
        if (sqlite3_step(update) != SQLITE_DONE)
            die("UPDATE", 0);
        sqlite3_reset(update);
    }
};

// Untimed updates until the log file's length has stayed the same over `still` commits
// in a row (it has reached its size and is being overwritten): the steady state every
// later commit sees. Returns the commits made.
long warmUp(Sqlite &sql, const std::string &file, const std::function<zt_uint32_t()> &key, long &n)
{
    const std::string wal = file + "-wal";
    constexpr long still = 300, most = 200000;
    unsigned long long last = 0;
    long made = 0, same = 0;
    while (same < still && made < most) {
        sql.set(++n, key());
        ++made;
        unsigned long long size = 0;
        sr_files::exists(wal.c_str(), &size);
        same = size == last ? same + 1 : 0;
        last = size;
    }
    return made;
}

// ---- Rounds -------------------------------------------------------------------------

struct Spread {
    double min, median, max;
};

Spread spreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Alternates the two sides for kRounds rounds; each side returns its figure for a round.
void compare(const char *what, const char *unit, bool lowerIsBetter, const std::function<double()> &ours,
             const std::function<double()> &theirs)
{
    std::vector<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        a.push_back(ours());
        b.push_back(theirs());
    }
    Spread x = spreadOf(a), y = spreadOf(b);
    double ratio = lowerIsBetter ? y.median / x.median : x.median / y.median;
    std::printf("%-38s %10.4g %10.4g %10.4g | %10.4g %10.4g %10.4g | %6.2f  %s\n", what, x.min, x.median, x.max,
                y.min, y.median, y.max, ratio, unit);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    bool made = false;
    std::vector<zt_uint32_t> only;
    int arg = 1;
    for (; arg + 1 < argc && std::string(argv[arg]) == "--updates"; arg += 2)
        only.push_back(static_cast<zt_uint32_t>(std::strtoul(argv[arg + 1], nullptr, 10)));
    if (arg < argc) {
        dir = argv[arg];
    } else {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/var/tmp") + "/sr_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            die("mkdtemp", errno);
        dir = tmpl;
        made = true;
    }
    defineColumns();
    std::mt19937 random(2024);
    SRRegistry registry("bench");
    SRReference<SRTree> tree = registry.persistentTreeReference((dir + "/registry").c_str(), 1);
    SRReference<SRTree> memory = registry.transientTreeReference("memory");
    std::printf("files in %s; load average at the start %s\n", dir.c_str(), loadAverage().c_str());
    std::printf("%-38s %32s | %32s | %6s\n", "", "registry: min median max", "SQLite: min median max", "ratio");

    Counter counter;
    struct Cost {
        zt_uint32_t rows;
        double writes, bytes, syncs, writeBacks;
        long sqliteWarmUp;
    };
    std::vector<Cost> costs;
    const std::vector<zt_uint32_t> sizes = only.empty() ? std::vector<zt_uint32_t>{1000, 10000, 100000, 1000000} : only;
    for (zt_uint32_t rows : sizes) {
        SRReference<SRTable> table = registryTable(*tree, "/t" + std::to_string(rows), rows);
        const std::string sqlFile = dir + "/sqlite" + std::to_string(rows) + ".db";
        Sqlite sql(sqlFile, rows);
        std::uniform_int_distribution<zt_uint32_t> key(0, rows - 1);
        const int updates = 40;
        long n = 0;
        const long warm = warmUp(sql, sqlFile, [&] { return key(random); }, n);
        char what[80];
        std::snprintf(what, sizeof what, "one row updated in a %u-row table", rows);
        counter = Counter{};
        int round = 0;
        compare(
            what, "ms per durable commit", true,
            [&] {
                // The first round also brings the other generation to the loaded size
                // (once per table): counted are the rounds after it.
                if (++round > 1)
                    sr_files::observer = &counter;
                auto start = Clock::now();
                for (int i = 0; i < updates; ++i) {
                    zt_value_t v = i64(++n);
                    if (int rc = table->setFieldByKey(u32(key(random)), "v", &v, ZT_UINT32, ZT_INT64))
                        die("setFieldByKey", rc);
                }
                double ms = seconds(start) / updates * 1000;
                sr_files::observer = nullptr;
                return ms;
            },
            [&] {
                auto start = Clock::now();
                for (int i = 0; i < updates; ++i)
                    sql.set(++n, key(random));
                return seconds(start) / updates * 1000;
            });
        const double commits = static_cast<double>(updates) * (kRounds - 1);
        costs.push_back({rows, counter.writes / commits, counter.bytes / commits, counter.syncs / commits,
                         counter.writeBacks / commits, warm});

        if (rows == 10000 && only.empty()) {
            const int lookups = 100000;
            long long sum = 0;
            compare(
                "key lookups, 10000 rows", "lookups per second", false,
                [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < lookups; ++i) {
                        zt_value_t v;
                        if (int rc = table->getFieldByKey(u32(key(random)), "v", &v, ZT_UINT32))
                            die("getFieldByKey", rc);
                        sum += v.val_int64;
                    }
                    return lookups / seconds(start);
                },
                [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < lookups; ++i) {
                        sqlite3_bind_int64(sql.lookup, 1, key(random));
                        if (sqlite3_step(sql.lookup) != SQLITE_ROW)
                            die("SELECT", 0);
                        sum += sqlite3_column_int64(sql.lookup, 0);
                        sqlite3_reset(sql.lookup);
                    }
                    return lookups / seconds(start);
                });
            const int repeats = 20;
            compare(
                "selection of half, 10000 rows", "rows examined per second", false,
                [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < repeats; ++i) {
                        SRReference<SRTable> result =
                            table->select(nullptr, 0, const_cast<char *>("v >= $L"), static_cast<long long>(rows));
                        sr_table_metadata_t *meta = nullptr;
                        result->getTableMetadata(0, &meta);
                        sum += meta->number_of_rows;
                        SRTable::FreeTableMetadata(meta);
                    }
                    return static_cast<double>(rows) * repeats / seconds(start);
                },
                [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < repeats; ++i) {
                        sqlite3_bind_int64(sql.select, 1, rows);
                        while (sqlite3_step(sql.select) == SQLITE_ROW)
                            sum += sqlite3_column_int64(sql.select, 0) + sqlite3_column_int64(sql.select, 1) +
                                   sqlite3_column_bytes(sql.select, 2);
                        sqlite3_reset(sql.select);
                    }
                    return static_cast<double>(rows) * repeats / seconds(start);
                });
            if (sum == 42)
                std::printf(" ");
        }
        if (rows == 1000 && only.empty()) {
            // Adds of new keys after the last, one commit each.
            zt_uint32_t ours = 1u << 30, theirs = 1u << 30;
            const int adds = 40;
            compare(
                "durable adds, one commit each", "ms per durable commit", true,
                [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < adds; ++i)
                        if (int rc = addRow(*table, ours++, false))
                            die("addRow", rc);
                    return seconds(start) / adds * 1000;
                },
                [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < adds; ++i)
                        sql.add(theirs++);
                    return seconds(start) / adds * 1000;
                });
        }
    }
    if (only.empty()) {
        SRReference<SRTable> table = memory->createTable("/m", columns, 3);
        Sqlite sql(":memory:", 0);
        zt_uint32_t ours = 0, theirs = 0;
        const int adds = 20000;
        compare(
            "in-memory adds", "adds per second", false,
            [&] {
                auto start = Clock::now();
                for (int i = 0; i < adds; ++i)
                    if (int rc = addRow(*table, ours++, false))
                        die("addRow", rc);
                return adds / seconds(start);
            },
            [&] {
                auto start = Clock::now();
                for (int i = 0; i < adds; ++i)
                    sql.add(theirs++);
                return adds / seconds(start);
            });
    }
    std::printf("\nWhat one durable one-row update writes, per commit, after the first round (the engine's "
                "I/O layer; SQLite WAL: one frame and one sync):\n");
    std::printf("%12s %12s %12s %12s %12s %16s\n", "rows", "pwrites", "bytes", "fdatasyncs", "write-backs",
                "SQLite warm-up");
    for (const Cost &c : costs)
        std::printf("%12u %12.1f %12.0f %12.1f %12.1f %16ld\n", c.rows, c.writes, c.bytes, c.syncs, c.writeBacks,
                    c.sqliteWarmUp);
    std::printf("(SQLite warm-up: untimed updates before its first round, until its log stopped growing)\n");
    std::printf("\nratio: how many times better the registry does (above 1: better), medians\n");
    std::printf("load average at the end %s\n", loadAverage().c_str());
    if (made)
        std::filesystem::remove_all(dir);
    return 0;
}
