// The registry engine beside SQLite (WAL, synchronous=FULL), the same rows in both, in
// one run: the latency of a durable single-row update for tables of 100, 10,000 and
// 1,000,000 rows, key lookups per second and rows selected per second.
//
//   sr_bench [DIRECTORY]   (default: a new directory under $TMPDIR or /var/tmp)
//
// The files go to that directory, which should be on the disk the registry would use:
// an update's cost is mostly its syncs. Every row is (k uint32 key, v int64, s text of
// 16 bytes); updates and lookups pick keys at random.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <SRRegistry.h>

namespace {

using Clock = std::chrono::steady_clock;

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

// ---- The registry -------------------------------------------------------------------

SRReference<SRTable> registryTable(SRTree &tree, const std::string &path, zt_uint32_t rows)
{
    sr_column_struct_t c[3] = {};
    c[0].name = const_cast<char *>("k");
    c[0].type = ZT_UINT32;
    c[0].qualifier = SR_PRIMARY_KEY;
    c[1].name = const_cast<char *>("v");
    c[1].type = ZT_INT64;
    c[1].qualifier = SR_STANDARD;
    c[2].name = const_cast<char *>("s");
    c[2].type = ZT_CHAR_PTR;
    c[2].qualifier = SR_STANDARD;
    c[2].default_value.ptr_char = const_cast<char *>("");
    SRReference<SRTable> t = tree.createTable(path.c_str(), c, 3);
    // Loaded in one change, as a transaction of that many rows would be.
    SRResource::WriteOperation change(t.object());
    char *names[3] = {c[0].name, c[1].name, c[2].name};
    for (zt_uint32_t k = 0; k < rows; ++k) {
        std::string s = textFor(k);
        zt_value_t v[3] = {u32(k), i64(k), {}};
        v[2].ptr_char = s.data();
        zt_value_t *p[3] = {&v[0], &v[1], &v[2]};
        if (int rc = t->addRowImplementation(names, p, 3, nullptr))
            die("addRow", rc);
    }
    return t;
}

// ---- SQLite -----------------------------------------------------------------------------

struct Sqlite {
    sqlite3 *db = nullptr;
    explicit Sqlite(const std::string &file, zt_uint32_t rows)
    {
        std::filesystem::remove(file);
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
            die("sqlite3_open", 0);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
        exec("BEGIN");
        sqlite3_stmt *insert = prepare("INSERT INTO t VALUES(?, ?, ?)");
        for (zt_uint32_t k = 0; k < rows; ++k) {
            std::string s = textFor(k);
            sqlite3_bind_int64(insert, 1, k);
            sqlite3_bind_int64(insert, 2, k);
            sqlite3_bind_text(insert, 3, s.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                die("INSERT", 0);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
            die(sql, 0);
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            die(sql, 0);
        return s;
    }
};

// ---- The measurements ---------------------------------------------------------------

struct Figure {
    double registry, sqlite;
};

// The best of three rounds of each side, the sides alternating: other work on the
// machine then costs both alike.
template <typename Measure> Figure best(bool lowerIsBetter, Measure measure)
{
    Figure f = measure();
    for (int round = 1; round < 3; ++round) {
        Figure g = measure();
        f.registry = lowerIsBetter ? std::min(f.registry, g.registry) : std::max(f.registry, g.registry);
        f.sqlite = lowerIsBetter ? std::min(f.sqlite, g.sqlite) : std::max(f.sqlite, g.sqlite);
    }
    return f;
}

void print(const char *what, const char *unit, Figure f, bool lowerIsBetter)
{
    // The ratio says how many times better the registry does.
    double ratio = lowerIsBetter ? f.sqlite / f.registry : f.registry / f.sqlite;
    std::printf("%-34s %14.3f %14.3f %8.2f   %s\n", what, f.registry, f.sqlite, ratio, unit);
}

Figure updateLatency(SRTable &table, Sqlite &sql, zt_uint32_t rows, int updates, std::mt19937 &random)
{
    std::uniform_int_distribution<zt_uint32_t> key(0, rows - 1);
    auto start = Clock::now();
    for (int i = 0; i < updates; ++i) {
        zt_value_t v = i64(i);
        if (int rc = table.setFieldByKey(u32(key(random)), "v", &v, ZT_UINT32, ZT_INT64))
            die("setFieldByKey", rc);
    }
    double ours = seconds(start) / updates * 1000;
    sqlite3_stmt *update = sql.prepare("UPDATE t SET v = ? WHERE k = ?");
    start = Clock::now();
    for (int i = 0; i < updates; ++i) {
        sqlite3_bind_int64(update, 1, i);
        sqlite3_bind_int64(update, 2, key(random));
        if (sqlite3_step(update) != SQLITE_DONE)
            die("UPDATE", 0);
        sqlite3_reset(update);
    }
    double theirs = seconds(start) / updates * 1000;
    sqlite3_finalize(update);
    return {ours, theirs};
}

Figure lookups(SRTable &table, Sqlite &sql, zt_uint32_t rows, int count, std::mt19937 &random)
{
    std::uniform_int_distribution<zt_uint32_t> key(0, rows - 1);
    long long sum = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        zt_value_t v;
        if (int rc = table.getFieldByKey(u32(key(random)), "v", &v, ZT_UINT32))
            die("getFieldByKey", rc);
        sum += v.val_int64;
    }
    double ours = count / seconds(start);
    sqlite3_stmt *select = sql.prepare("SELECT v FROM t WHERE k = ?");
    start = Clock::now();
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_int64(select, 1, key(random));
        if (sqlite3_step(select) != SQLITE_ROW)
            die("SELECT", 0);
        sum += sqlite3_column_int64(select, 0);
        sqlite3_reset(select);
    }
    double theirs = count / seconds(start);
    sqlite3_finalize(select);
    if (sum == 42)
        std::printf(" ");
    return {ours, theirs};
}

// Rows examined per second by a selection of about half of them, the result built (a
// new table, or SQLite's rows read column by column).
Figure selections(SRTable &table, Sqlite &sql, zt_uint32_t rows, int repeats)
{
    long long threshold = rows / 2;
    size_t found = 0;
    auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        SRReference<SRTable> result = table.select(nullptr, 0, const_cast<char *>("v >= $L"), threshold);
        sr_table_metadata_t *meta = nullptr;
        result->getTableMetadata(0, &meta);
        found += meta->number_of_rows;
        SRTable::FreeTableMetadata(meta);
    }
    double ours = static_cast<double>(rows) * repeats / seconds(start);
    sqlite3_stmt *select = sql.prepare("SELECT k, v, s FROM t WHERE v >= ?");
    start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        sqlite3_bind_int64(select, 1, threshold);
        while (sqlite3_step(select) == SQLITE_ROW) {
            found += static_cast<size_t>(sqlite3_column_int64(select, 0) >= 0);
            found += sqlite3_column_bytes(select, 2) > 0;
        }
        sqlite3_reset(select);
    }
    double theirs = static_cast<double>(rows) * repeats / seconds(start);
    sqlite3_finalize(select);
    if (found == 1)
        std::printf(" ");
    return {ours, theirs};
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    bool made = false;
    if (argc > 1) {
        dir = argv[1];
    } else {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/var/tmp") + "/sr_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            die("mkdtemp", errno);
        dir = tmpl;
        made = true;
    }
    std::mt19937 random(2024);
    SRRegistry registry("bench");
    SRReference<SRTree> tree = registry.persistentTreeReference((dir + "/registry").c_str(), 1);
    std::printf("files in %s\n", dir.c_str());
    std::printf("%-34s %14s %14s %8s\n", "", "registry", "SQLite", "ratio");
    struct Size {
        zt_uint32_t rows;
        int updates;
    } sizes[] = {{100, 100}, {10000, 100}, {1000000, 10}};
    for (const Size &size : sizes) {
        std::string name = "/t" + std::to_string(size.rows);
        SRReference<SRTable> table = registryTable(*tree, name, size.rows);
        Sqlite sql(dir + "/sqlite" + std::to_string(size.rows) + ".db", size.rows);
        char what[64];
        std::snprintf(what, sizeof what, "update, %u rows", size.rows);
        print(what, "ms per durable update",
              best(true, [&] { return updateLatency(*table, sql, size.rows, size.updates, random); }), true);
        if (size.rows >= 10000) {
            std::snprintf(what, sizeof what, "key lookups, %u rows", size.rows);
            print(what, "lookups per second", best(false, [&] { return lookups(*table, sql, size.rows, 100000, random); }),
                  false);
            std::snprintf(what, sizeof what, "select half, %u rows", size.rows);
            int repeats = size.rows == 10000 ? 100 : 2;
            print(what, "rows per second", best(false, [&] { return selections(*table, sql, size.rows, repeats); }),
                  false);
        }
    }
    std::printf("ratio: how many times better the registry does (above 1: faster)\n");
    if (made)
        std::filesystem::remove_all(dir);
    return 0;
}
