// Versioned updates over the registry beside SQLite (WAL, synchronous=FULL), in one
// run on the same directory: durable single-row inserts (sr_add_row against one
// autocommitted INSERT each), key lookups (sr_get_fields_by_key against a prepared
// SELECT), rows selected (sr_select against a SELECT stepped to its end), and 100 rows
// changed as one versioned update (vu_apply_updates_1 and vu_commit_updates_1) against
// one WAL transaction of 100 UPDATEs and its COMMIT, the two alternating over 7 rounds,
// with the syncs each side makes for it.
//
// Each round of either side opens its store (the tree and a vu handle; the database) and
// closes it again, outside the timing. Timed on our side: the apply (the table copied to
// its temporary, the 100 changes made to it in memory, the copy made durable) and the
// commit (intent record, the copy installed in one topology commit, the version file);
// durable when it returns. Timed on SQLite's: BEGIN, the 100 UPDATEs (the first one opens
// the WAL, which the last close removed) and the COMMIT, which writes the WAL frames and
// syncs them (synchronous=FULL); durable when it returns. SQLite's checkpoint into the
// database runs at its close, outside the timing (the WAL made it durable). After each
// round the directory is synced, outside the timing, so that neither side's next sync
// pays for what the other left (the -wal file's removal).
//
//   vu_bench [DIRECTORY]   (default: a new directory under $TMPDIR or /var/tmp)
//
// Rows are (k uint32 key, v int64, s text of 16 bytes); lookups and changes pick keys
// at random.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <vu_api.h>

// The syncs of both sides, counted: this executable's definitions take the place of the
// C library's for every library it loads.
namespace {
std::atomic<long> syncs{0}, writeBacks{0};
template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }
} // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    static auto f = real<int (*)(int)>("fdatasync");
    ++syncs;
    return f(fd);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static auto f = real<int (*)(int)>("fsync");
    ++syncs;
    return f(fd);
}

extern "C" __attribute__((visibility("default"))) int sync_file_range(int fd, off64_t offset, off64_t nbytes,
                                                                      unsigned int flags)
{
    static auto f = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    ++writeBacks;
    return f(fd, offset, nbytes, flags);
}

namespace {

using Clock = std::chrono::steady_clock;

// The syncs and write-backs of the last update measured on each side.
struct Counted {
    long syncs = 0, writeBacks = 0;
} registrySyncs, sqliteSyncs;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr zt_uint32_t kRows = 2000;
constexpr int kLookups = 100000;
constexpr int kSelects = 200;
constexpr int kChanged = 100;

std::string textFor(zt_uint32_t k)
{
    char s[17];
    std::snprintf(s, sizeof s, "row%013u", k);
    return s;
}

void check(const char *what, int rc)
{
    if (rc != 0) {
        std::fprintf(stderr, "vu_bench: %s failed: %d\n", what, rc);
        std::exit(1);
    }
}

struct Registry {
    sr_opaque_handle_t tree = 0, table = 0;
    double insert_rate = 0, lookup_rate = 0, select_rows_rate = 0;
};

void runRegistry(const std::string &dir, Registry &r)
{
    check("sr_open_tree", sr_open_tree(&r.tree, 0, 0));
    std::filesystem::create_directories(dir + "/registry");
    check("sr_mount_persistent", sr_mount_persistent(r.tree, "/b", (dir + "/registry").c_str()));
    sr_column_t columns[3] = {};
    columns[0].name = const_cast<char *>("k");
    columns[0].type = ZT_UINT32;
    columns[0].qualifier = SR_PRIMARY_KEY;
    columns[1].name = const_cast<char *>("v");
    columns[1].type = ZT_INT64;
    columns[1].qualifier = SR_STANDARD;
    columns[2].name = const_cast<char *>("s");
    columns[2].type = ZT_CHAR_PTR;
    columns[2].qualifier = SR_STANDARD;
    check("sr_create_table", sr_create_table(r.tree, "/b/t", columns, 3, &r.table));
    char *names[] = {const_cast<char *>("k"), const_cast<char *>("v"), const_cast<char *>("s")};
    zt_data_type_t types[] = {ZT_UINT32, ZT_INT64, ZT_CHAR_PTR};

    auto start = Clock::now();
    for (zt_uint32_t k = 0; k < kRows; ++k) {
        std::string s = textFor(k);
        zt_value_t key{}, v{}, text{};
        key.val_uint32 = k;
        v.val_int64 = k * 10;
        text.ptr_char = s.data();
        zt_value_t *values[] = {&key, &v, &text};
        check("sr_add_row", sr_add_row(r.table, names, values, types, 3));
    }
    r.insert_rate = kRows / seconds(start);

    std::mt19937 random(1);
    start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        zt_value_t key{}, v{}, text{};
        key.val_uint32 = random() % kRows;
        zt_value_t *out[] = {&v, &text};
        check("sr_get_fields_by_key", sr_get_fields_by_key(r.table, key, ZT_UINT32, names + 1, out, 2));
        std::free(text.ptr_char);
    }
    r.lookup_rate = kLookups / seconds(start);

    long selected = 0;
    start = Clock::now();
    for (int i = 0; i < kSelects; ++i) {
        sr_opaque_handle_t result = 0;
        check("sr_select", sr_select(r.table, names, 3, &result, "v >= 10000"));
        sr_table_metadata_t *md = nullptr;
        check("sr_get_table_metadata", sr_get_table_metadata(result, 0, &md));
        selected += md->number_of_rows;
        sr_free_table_metadata(md);
        sr_close_table(result);
    }
    r.select_rows_rate = selected / seconds(start);

    sr_close_table(r.table);
    check("sr_close_tree", sr_close_tree(r.tree));
}

// What a side leaves undurable after its timed part (SQLite's removal of the -wal file
// at its close) is made durable before the other side runs: otherwise the other side's
// first sync would pay for it.
void settle(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// One versioned update of kChanged rows, applied and committed: its milliseconds.
double registryUpdate(const std::string &dir, std::mt19937 &random, int round)
{
    sr_opaque_handle_t tree = 0;
    check("sr_open_tree", sr_open_tree(&tree, 0, 0));
    check("sr_mount_persistent", sr_mount_persistent(tree, "/b", (dir + "/registry").c_str()));
    vu_object_t objects[] = {{VU_OBJ_TABLE, 1, "/b/t"}};
    vu_handle_t h = nullptr;
    check("vu_init_1", vu_init_1(objects, 1, "%s/versions", tree, &h, dir.c_str()));
    char *vname[] = {const_cast<char *>("v")};
    zt_data_type_t vtype[] = {ZT_INT64};
    for (int i = 0; i < kChanged; ++i) {
        zt_value_t key{}, v{};
        key.val_uint32 = random() % kRows;
        v.val_int64 = -i - 1000 * round;
        zt_value_t *values[] = {&v};
        check("vu_set_fields_by_key_1", vu_set_fields_by_key_1(h, 1, key, ZT_UINT32, vname, values, vtype, 1, nullptr));
    }
    void *buffer = nullptr;
    zt_uint32_t length = 0;
    check("vu_get_updates_1", vu_get_updates_1(h, &buffer, &length));
    const long syncsBefore = syncs, writeBacksBefore = writeBacks;
    auto start = Clock::now();
    check("vu_apply_updates_1", vu_apply_updates_1(h, buffer, tree));
    check("vu_commit_updates_1", vu_commit_updates_1(h, tree));
    double ms = seconds(start) * 1000;
    registrySyncs = {syncs - syncsBefore, writeBacks - writeBacksBefore};
    vu_term_1(h);
    sr_close_tree(tree);
    settle(dir);
    return ms;
}

struct Lite {
    double insert_rate = 0, lookup_rate = 0, select_rows_rate = 0;
};

void exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "vu_bench: sqlite: %s: %s\n", sql, err ? err : "?");
        std::exit(1);
    }
}

void runSqlite(const std::string &dir, Lite &l)
{
    sqlite3 *db = nullptr;
    check("sqlite3_open", sqlite3_open((dir + "/bench.sqlite").c_str(), &db));
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
    sqlite3_stmt *insert = nullptr, *lookup = nullptr, *select = nullptr, *update = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT v, s FROM t WHERE k = ?", -1, &lookup, nullptr);
    sqlite3_prepare_v2(db, "SELECT k, v, s FROM t WHERE v >= 10000", -1, &select, nullptr);
    sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE k = ?", -1, &update, nullptr);

    auto start = Clock::now();
    for (zt_uint32_t k = 0; k < kRows; ++k) {
        std::string s = textFor(k);
        sqlite3_bind_int64(insert, 1, k);
        sqlite3_bind_int64(insert, 2, k * 10);
        sqlite3_bind_text(insert, 3, s.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            check("sqlite insert", 1);
        sqlite3_reset(insert);
    }
    l.insert_rate = kRows / seconds(start);

    std::mt19937 random(1);
    start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        sqlite3_bind_int64(lookup, 1, random() % kRows);
        if (sqlite3_step(lookup) != SQLITE_ROW)
            check("sqlite lookup", 1);
        std::string s = reinterpret_cast<const char *>(sqlite3_column_text(lookup, 1));
        sqlite3_reset(lookup);
    }
    l.lookup_rate = kLookups / seconds(start);

    long selected = 0;
    start = Clock::now();
    for (int i = 0; i < kSelects; ++i) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string s = reinterpret_cast<const char *>(sqlite3_column_text(select, 2));
            ++selected;
        }
        sqlite3_reset(select);
    }
    l.select_rows_rate = selected / seconds(start);

    for (sqlite3_stmt *s : {insert, lookup, select, update})
        sqlite3_finalize(s);
    sqlite3_close(db);
}

// One transaction of kChanged UPDATEs and its COMMIT: its milliseconds.
double sqliteUpdate(const std::string &dir, std::mt19937 &random, int round)
{
    sqlite3 *db = nullptr;
    check("sqlite3_open", sqlite3_open((dir + "/bench.sqlite").c_str(), &db));
    exec(db, "PRAGMA synchronous=FULL");
    sqlite3_stmt *update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE k = ?", -1, &update, nullptr);
    const long syncsBefore = syncs, writeBacksBefore = writeBacks;
    auto start = Clock::now();
    exec(db, "BEGIN");
    for (int i = 0; i < kChanged; ++i) {
        sqlite3_bind_int64(update, 1, -i - 1000 * round);
        sqlite3_bind_int64(update, 2, random() % kRows);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
    exec(db, "COMMIT");
    double ms = seconds(start) * 1000;
    sqliteSyncs = {syncs - syncsBefore, writeBacks - writeBacksBefore};
    sqlite3_finalize(update);
    sqlite3_close(db);
    settle(dir);
    return ms;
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

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
        std::filesystem::create_directories(dir);
    } else {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/var/tmp") + "/vu_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return 1;
        dir = tmpl;
    }
    Registry r;
    Lite l;
    runRegistry(dir, r);
    runSqlite(dir, l);
    std::printf("directory %s, %u rows\n", dir.c_str(), kRows);
    std::printf("%-34s %14s %14s\n", "", "registry", "sqlite");
    std::printf("%-34s %14.0f %14.0f\n", "durable inserts per second", r.insert_rate, l.insert_rate);
    std::printf("%-34s %14.0f %14.0f\n", "key lookups per second", r.lookup_rate, l.lookup_rate);
    std::printf("%-34s %14.0f %14.0f\n", "rows selected per second", r.select_rows_rate, l.select_rows_rate);
    // The versioned update beside a transaction, the sides alternating.
    std::mt19937 random(7);
    std::vector<double> ours, theirs;
    for (int round = 0; round < 7; ++round) {
        ours.push_back(registryUpdate(dir, random, round));
        theirs.push_back(sqliteUpdate(dir, random, round));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("\n%u rows changed, ms, 7 rounds:           min     median        max\n", kChanged);
    std::printf("%-34s %10.2f %10.2f %10.2f\n", "vu apply + commit", ours.front(), ours[3], ours.back());
    std::printf("%-34s %10.2f %10.2f %10.2f\n", "SQLite BEGIN, UPDATEs, COMMIT", theirs.front(), theirs[3],
                theirs.back());
    std::printf("%-34s %10.2f\n", "median ratio (registry / SQLite)", ours[3] / theirs[3]);
    std::printf("syncs (fsync, fdatasync) and write-backs (sync_file_range) of the last one: vu %ld and %ld, "
                "SQLite %ld and %ld\n",
                registrySyncs.syncs, registrySyncs.writeBacks, sqliteSyncs.syncs, sqliteSyncs.writeBacks);
    std::printf("load average %s\n", loadAverage().c_str());
    if (argc <= 1)
        std::filesystem::remove_all(dir);
    return 0;
}
