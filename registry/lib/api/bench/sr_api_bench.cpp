// The function interface beside SQLite, the same work on both in one run, the sides
// alternating over seven rounds: single-row
// adds (each its own durable commit, against SQLite's autocommit INSERT in WAL mode with
// synchronous=FULL, both timed after untimed adds that bring SQLite's log to its size;
// and in memory against an in-memory database), key lookups of two
// fields, and a selection of about half of 10,000 rows.
//
//   sr_api_bench [DIRECTORY]   (default: a new directory under $TMPDIR or /var/tmp)
//
// The persistent files go to that directory, which should be on the disk the registry
// would use. Rows are (k uint64 key, name text of 16 bytes, n int32).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sr_api.h>

#include "sqlite_steady.h"
#include "sr_people.h"

namespace {

using Clock = std::chrono::steady_clock;

void die(const char *what, int rc)
{
    std::fprintf(stderr, "sr_api_bench: %s failed: %d\n", what, rc);
    std::exit(1);
}

std::string textFor(zt_uint64_t k)
{
    char s[24]; // 16 bytes for every key used here
    std::snprintf(s, sizeof s, "row%013llu", static_cast<unsigned long long>(k));
    return s;
}

// Operations per second of `run`, which performs `count` operations.
double rate(int count, const std::function<void()> &run)
{
    auto start = Clock::now();
    run();
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Seven rounds, the sides alternating, so that other work on the machine costs both
// alike; printed as min, median and max of each side and the ratio of the medians
// (above 1: the registry faster).
void compare(const char *what, int count, const std::function<void()> &ours, const std::function<void()> &theirs)
{
    std::vector<double> a, b;
    for (int round = 0; round < 7; ++round) {
        a.push_back(rate(count, ours));
        b.push_back(rate(count, theirs));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::printf("%-40s %9.0f %9.0f %9.0f | %9.0f %9.0f %9.0f | %6.2f\n", what, a[0], a[3], a[6], b[0], b[3], b[6],
                a[3] / b[3]);
    std::fflush(stdout);
}

std::string loadAverage()
{
    FILE *f = std::fopen("/proc/loadavg", "r");
    char line[128] = "";
    if (f) {
        if (!std::fgets(line, sizeof line, f))
            line[0] = 0;
        std::fclose(f);
    }
    std::string s = line;
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// ---- The registry, through the sr_* functions -------------------------------------------

char **const columnNames = srapi::peopleColumnNames;

sr_opaque_handle_t newTable(sr_opaque_handle_t tree, const std::string &path)
{
    sr_column_t c[3];
    srapi::peopleColumns(c);
    sr_opaque_handle_t table = 0;
    if (int rc = sr_create_table(tree, path.c_str(), c, 3, &table))
        die("sr_create_table", rc);
    return table;
}

void addRows(sr_opaque_handle_t table, zt_uint64_t first, int count)
{
    zt_data_type_t types[3] = {ZT_UINT64, ZT_CHAR_PTR, ZT_INT32};
    for (zt_uint64_t k = first; k < first + count; ++k) {
        std::string s = textFor(k);
        zt_value_t v[3] = {};
        v[0].val_uint64 = k;
        v[1].ptr_char = s.data();
        v[2].val_int32 = static_cast<zt_int32_t>(k % 1000);
        zt_value_t *p[3] = {&v[0], &v[1], &v[2]};
        if (int rc = sr_add_row(table, columnNames, p, types, 3))
            die("sr_add_row", rc);
    }
}

// ---- SQLite -----------------------------------------------------------------------------

struct Sqlite {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr, *lookup = nullptr, *select = nullptr;

    explicit Sqlite(const std::string &file)
    {
        if (file != ":memory:")
            std::filesystem::remove(file);
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
            die("sqlite3_open", 0);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE t(k INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
        insert = prepare("INSERT INTO t VALUES(?, ?, ?)");
        lookup = prepare("SELECT name, n FROM t WHERE k = ?");
        select = prepare("SELECT k, name, n FROM t WHERE n >= ?");
    }
    ~Sqlite()
    {
        sqlite3_finalize(insert);
        sqlite3_finalize(lookup);
        sqlite3_finalize(select);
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
    void addRows(zt_uint64_t first, int count)
    {
        for (zt_uint64_t k = first; k < first + count; ++k) {
            std::string s = textFor(k);
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(k));
            sqlite3_bind_text(insert, 2, s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(k % 1000));
            if (sqlite3_step(insert) != SQLITE_DONE)
                die("INSERT", 0);
            sqlite3_reset(insert);
        }
    }
};

// Both sides add `count` new rows per round, one commit each.
void compareAdds(const char *what, sr_opaque_handle_t table, Sqlite &sql, int count)
{
    zt_uint64_t ours = 1u << 30, theirs = 1u << 30;
    compare(
        what, count,
        [&] {
            addRows(table, ours, count);
            ours += count;
        },
        [&] {
            sql.addRows(theirs, count);
            theirs += count;
        });
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    bool made = false;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: sr_api_bench [DIRECTORY]\n");
        return 2;
    }
    if (argc > 1) {
        dir = argv[1];
        if (std::filesystem::exists(dir + "/registry") || std::filesystem::exists(dir + "/sqlite.db")) {
            std::fprintf(stderr, "sr_api_bench: %s holds an earlier run's files; give a new or empty directory\n",
                         dir.c_str());
            return 2;
        }
    } else {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/var/tmp") + "/sr_api_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            die("mkdtemp", errno);
        dir = tmpl;
        made = true;
    }
    sr_opaque_handle_t tree = 0;
    if (int rc = sr_open_tree(&tree, 0, 0))
        die("sr_open_tree", rc);
    if (int rc = sr_mount_persistent(tree, "/disk", (dir + "/registry").c_str()))
        die("sr_mount_persistent", rc);
    std::printf("files in %s; load average at the start %s\n", dir.c_str(), loadAverage().c_str());
    std::printf("%-40s %29s | %29s | %6s\n", "per second", "registry: min median max", "SQLite: min median max",
                "ratio");

    sr_opaque_handle_t disk = newTable(tree, "/disk/t"), memory = newTable(tree, "/t");
    Sqlite diskSql(dir + "/sqlite.db"), memorySql(":memory:");
    // Both sides' durable adds are timed in their steady state: SQLite's after untimed
    // adds until its log stopped growing, ours after as many untimed adds (keys below
    // the timed ones, so the timed adds still append).
    zt_uint64_t warmKey = 1u << 20;
    const long warm = zt_bench::warmUpLog(dir + "/sqlite.db", [&] { diskSql.addRows(warmKey++, 1); });
    addRows(disk, 1u << 20, static_cast<int>(warm));
    std::printf("(durable adds: %ld untimed adds on each side first)\n", warm);
    compareAdds("sr_add_row, durable, one commit each", disk, diskSql, 200);
    compareAdds("sr_add_row, in memory", memory, memorySql, 2000);

    // Lookups and selections over 10,000 rows in memory.
    constexpr int kRows = 10000;
    addRows(memory, 0, kRows);
    memorySql.addRows(0, kRows);
    std::mt19937 random(2024);
    std::uniform_int_distribution<zt_uint64_t> key(0, kRows - 1);
    long long sum = 0;
    constexpr int kLookups = 100000;
    compare(
        "sr_get_fields_by_key, two fields", kLookups,
        [&] {
            for (int i = 0; i < kLookups; ++i) {
                zt_value_t k{}, name{}, n{};
                k.val_uint64 = key(random);
                zt_value_t *outs[2] = {&name, &n};
                if (int rc = sr_get_fields_by_key(memory, k, ZT_UINT64, columnNames + 1, outs, 2))
                    die("sr_get_fields_by_key", rc);
                sum += n.val_int32 + name.ptr_char[0];
                std::free(name.ptr_char);
            }
        },
        [&] {
            for (int i = 0; i < kLookups; ++i) {
                sqlite3_bind_int64(memorySql.lookup, 1, static_cast<sqlite3_int64>(key(random)));
                if (sqlite3_step(memorySql.lookup) != SQLITE_ROW)
                    die("SELECT by key", 0);
                sum += sqlite3_column_int(memorySql.lookup, 1) + sqlite3_column_text(memorySql.lookup, 0)[0];
                sqlite3_reset(memorySql.lookup);
            }
        });

    // Rows examined per second by a selection of about half of them, the result built
    // (a new table, closed again; SQLite's rows read column by column).
    constexpr int kSelects = 50;
    compare(
        "sr_select of half the rows, rows examined", kRows * kSelects,
        [&] {
            for (int i = 0; i < kSelects; ++i) {
                sr_opaque_handle_t result = 0;
                if (int rc = sr_select(memory, nullptr, 0, &result, "n >= $I", 500))
                    die("sr_select", rc);
                sr_close_table(result);
            }
        },
        [&] {
            for (int i = 0; i < kSelects; ++i) {
                sqlite3_bind_int(memorySql.select, 1, 500);
                while (sqlite3_step(memorySql.select) == SQLITE_ROW)
                    sum += sqlite3_column_int64(memorySql.select, 0) + sqlite3_column_bytes(memorySql.select, 1) +
                           sqlite3_column_int(memorySql.select, 2);
                sqlite3_reset(memorySql.select);
            }
        });
    if (sum == 42)
        std::printf(" ");
    std::printf("ratio: how many times faster the registry is (medians)\nload average at the end %s\n",
                loadAverage().c_str());
    sr_close_tree(tree);
    if (made)
        std::filesystem::remove_all(dir);
    return 0;
}
