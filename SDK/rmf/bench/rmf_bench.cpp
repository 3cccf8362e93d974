// The framework beside its peers, in alternating rounds (never run by tests):
//   rmf_bench tables [--rounds N] [--rows N]
//   rmf_bench sched [--rounds N] [--seconds S]
//   rmf_bench verupd [--rounds N] [--seconds S] [--dir DIR]   (in the harness)
//   rmf_bench query [--rounds N] [--seconds S]   (under tools/run's master)
// tables:
// key reads through an RMCachedTable and through an RMTable against a prepared SELECT by
// key on a warm database; one field written through the cached table (durable when it
// returns: the registry syncs every change) against one UPDATE a transaction at
// synchronous=FULL in WAL mode; the migration of a table of 100,000 rows with one column
// widened (INT32 to INT64) against INSERT INTO new SELECT CAST(...) FROM old in one
// transaction. Both sides work in one temporary directory (TMPDIR, else /tmp).
// sched: the operation scheduler against a timerfd loop (the kernel's periodic timer read
// by one thread, the floor of any user-space timer), in rmf_bench_sched.cpp.
// verupd: one row a durable versioned update through RMVerUpd, through the library's own
// calls and as one SQLite INSERT a transaction, on the build's file system (or DIR) and
// on tmpfs, in rmf_bench_verupd.cpp.
// query: one query by selection through resmond to rmftestd beside the same to testrm (the
// resource manager library alone) and one GET from net-snmp's snmpd, in rmf_bench_query.cpp.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <zt_bench.h>

#include <rmf.h>
#include <sr_api_deferred.h>

using namespace kestiv_rmf;
namespace bench = zt::bench;

namespace {

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: rmf_bench tables [--rounds N] [--rows N]\n"
                    "       rmf_bench sched [--rounds N] [--seconds S]\n"
                    "       rmf_bench verupd [--rounds N] [--seconds S] [--dir DIR]\n"
                    "       rmf_bench query [--rounds N] [--seconds S]\n");
    exit(2);
}

void sqlOk(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "rmf_bench: %s: %s\n", what, sqlite3_errmsg(db));
        exit(1);
    }
}

void exec(sqlite3 *db, const char *sql)
{
    sqlOk(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

struct Dir {
    std::string path;
    Dir()
    {
        const char *t = getenv("TMPDIR");
        std::string p = std::string(t && *t ? t : "/tmp") + "/rmf_bench.XXXXXX";
        std::vector<char> b(p.begin(), p.end());
        b.push_back(0);
        if (!mkdtemp(b.data()))
            exit(1);
        path = b.data();
    }
    ~Dir()
    {
        if (system(("rm -rf '" + path + "'").c_str()) != 0) {
        }
    }
};

RMColumn cols[] = {{const_cast<char *>("Key"), ZT_INT32, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                   {const_cast<char *>("Value"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr}};

// A table of rows keys 0..rows-1 (Value = key) on both sides.
void fill(RMTree &tree, const char *name, sqlite3 *db, const char *sqlName, int rows)
{
    tree.closeTable(tree.createServerTable(name, cols, 2));
    // Set-up only: all rows in one held commit of the registry (outside every figure).
    tree.mountTree();
    sr_opaque_handle_t h = 0;
    std::string path = std::string(pRegistryMountPoint) + name;
    if (sr_open_table(tree.getRegistryTree(), path.c_str(), 3, &h) != 0)
        exit(1);
    struct Fill {
        sr_opaque_handle_t h;
        int rows;
    } f{h, rows};
    int rc = zt_sr_run_held(
        [](void *arg) {
            Fill &f = *static_cast<Fill *>(arg);
            if (zt_sr_hold_table(f.h) != 0)
                return 1;
            char *names[] = {const_cast<char *>("Key"), const_cast<char *>("Value")};
            zt_data_type_t types[] = {ZT_INT32, ZT_INT32};
            for (int k = 0; k < f.rows; ++k) {
                zt_value_t key{}, v{};
                key.val_int32 = k;
                v.val_int32 = k;
                zt_value_t *values[] = {&key, &v};
                if (sr_add_row(f.h, names, values, types, 2) != 0)
                    return 1;
            }
            return 0;
        },
        &f);
    sr_close_table(h);
    tree.unmountTree();
    if (rc != 0) {
        fprintf(stderr, "rmf_bench: filling %s failed (%d)\n", name, rc);
        exit(1);
    }
    exec(db, ("CREATE TABLE " + std::string(sqlName) + "(Key INTEGER PRIMARY KEY, Value INTEGER)")
                 .c_str());
    exec(db, "BEGIN");
    sqlite3_stmt *ins;
    sqlOk(sqlite3_prepare_v2(db, ("INSERT INTO " + std::string(sqlName) + " VALUES(?, ?)").c_str(),
                             -1, &ins, nullptr),
          db, "prepare insert");
    for (int k = 0; k < rows; ++k) {
        sqlite3_bind_int(ins, 1, k);
        sqlite3_bind_int(ins, 2, k);
        sqlOk(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT");
}

int tables(int rounds, int migrateRows)
{
    Dir dir;
    RMTree tree((dir.path + "/local_tree").c_str());
    sqlite3 *db = nullptr;
    sqlOk(sqlite3_open((dir.path + "/bench.db").c_str(), &db), db, "open");
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=FULL");
    const int keys = 1000;
    fill(tree, "/B/Keys", db, "keys", keys);
    RMCachedTable *cached = tree.openCachedTable("/B/Keys", 3, nullptr);
    RMTable *plain = tree.openServerTable("/B/Keys", 3);
    sqlite3_stmt *get, *upd;
    sqlOk(sqlite3_prepare_v2(db, "SELECT Value FROM keys WHERE Key = ?", -1, &get, nullptr), db,
          "prepare");
    sqlOk(sqlite3_prepare_v2(db, "UPDATE keys SET Value = ? WHERE Key = ?", -1, &upd, nullptr), db,
          "prepare");
    std::mt19937 random(1);
    std::uniform_int_distribution<int> any(0, keys - 1);
    auto sqlRead = [&] {
        sqlite3_bind_int(get, 1, any(random));
        sqlOk(sqlite3_step(get), db, "select");
        (void)sqlite3_column_int(get, 0);
        sqlite3_reset(get);
    };
    auto readThrough = [&](RMBaseTable *t) {
        return [&, t] {
            zt_value_t k{}, v{};
            k.val_int32 = any(random);
            t->getFieldByKey(k, ZT_INT32, "Value", &v);
        };
    };
    int n = 0;
    auto cachedWrite = [&] {
        zt_value_t k{}, v{};
        k.val_int32 = any(random);
        v.val_int32 = ++n;
        cached->setFieldByKey(k, ZT_INT32, "Value", &v, ZT_INT32);
    };
    auto sqlWrite = [&] {
        exec(db, "BEGIN");
        sqlite3_bind_int(upd, 1, ++n);
        sqlite3_bind_int(upd, 2, any(random));
        sqlOk(sqlite3_step(upd), db, "update");
        sqlite3_reset(upd);
        exec(db, "COMMIT");
    };
    for (int i = 0; i < 1000; ++i) // warm both sides
        sqlRead();

    bench::print_header("framework", "SQLite", rounds);
    bench::print_row("key read, cached table",
                     bench::alternate_ops(readThrough(cached), sqlRead, rounds), "reads/s");
    bench::print_row("key read, server table",
                     bench::alternate_ops(readThrough(plain), sqlRead, rounds), "reads/s");
    bench::print_row("durable one-field write",
                     bench::alternate_ops(cachedWrite, sqlWrite, rounds, 0.5), "writes/s");
    tree.closeTable(cached);
    tree.closeTable(plain);
    sqlite3_finalize(get);
    sqlite3_finalize(upd);

    // The migration of migrateRows rows, one column widened; rebuilt before each round.
    fill(tree, "/B/Big", db, "big", migrateRows);
    RMPersAttrDefs defs[2] = {};
    defs[0].pName = const_cast<char *>("Key");
    defs[0].dataType = ZT_INT32;
    defs[1].pName = const_cast<char *>("Value");
    int width = 0; // the width the table has now: 0 INT32, 1 INT64
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        auto oursOnce = [&] {
            width = 1 - width;
            defs[1].dataType = width ? ZT_INT64 : ZT_INT32;
            ours.push_back(bench::seconds([&] {
                tree.closeTable(RMCreateResourceTable(&tree, "/B/Big", defs, 2, "Key", nullptr, 1));
            }));
        };
        auto theirsOnce = [&] {
            theirs.push_back(bench::seconds([&] {
                exec(db, "BEGIN");
                exec(db, "CREATE TABLE big2(Key INTEGER PRIMARY KEY, Value BIGINT)");
                exec(db, "INSERT INTO big2 SELECT Key, CAST(Value AS BIGINT) FROM big");
                exec(db, "DROP TABLE big");
                exec(db, "ALTER TABLE big2 RENAME TO big");
                exec(db, "COMMIT");
            }));
        };
        if (r % 2) {
            theirsOnce();
            oursOnce();
        } else {
            oursOnce();
            theirsOnce();
        }
    }
    bench::Pair p{bench::stats(ours), bench::stats(theirs)};
    char name[64];
    snprintf(name, sizeof name, "migrate %d rows (seconds)", migrateRows);
    printf("%-32s %28s %28s %7.2f  s\n", name,
           (std::to_string(p.ours.min) + "/" + std::to_string(p.ours.median) + "/" +
            std::to_string(p.ours.max))
               .c_str(),
           (std::to_string(p.theirs.min) + "/" + std::to_string(p.theirs.median) + "/" +
            std::to_string(p.theirs.max))
               .c_str(),
           p.ratio());
    bench::print_footer();
    sqlite3_close(db);
    return 0;
}

} // namespace

int sched(int rounds, int seconds);
int verupd(int rounds, double seconds, const char *buildDir);
int query(int rounds, double seconds);

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "query") == 0) {
        int rounds = 5;
        double secs = 1;
        for (int i = 2; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--rounds") == 0)
                rounds = atoi(argv[i + 1]);
            else if (strcmp(argv[i], "--seconds") == 0)
                secs = atof(argv[i + 1]);
            else
                usage();
        }
        if (rounds < 5 || secs <= 0 || argc % 2)
            usage();
        return query(rounds, secs);
    }
    if (argc >= 2 && strcmp(argv[1], "verupd") == 0) {
        int rounds = 5;
        double secs = 2;
        const char *dir = "";
        for (int i = 2; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--rounds") == 0)
                rounds = atoi(argv[i + 1]);
            else if (strcmp(argv[i], "--seconds") == 0)
                secs = atof(argv[i + 1]);
            else if (strcmp(argv[i], "--dir") == 0)
                dir = argv[i + 1];
            else
                usage();
        }
        if (rounds < 5 || secs <= 0 || argc % 2)
            usage();
        return verupd(rounds, secs, dir);
    }
    if (argc >= 2 && strcmp(argv[1], "sched") == 0) {
        int rounds = 5, secs = 60;
        for (int i = 2; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--rounds") == 0)
                rounds = atoi(argv[i + 1]);
            else if (strcmp(argv[i], "--seconds") == 0)
                secs = atoi(argv[i + 1]);
            else
                usage();
        }
        if (rounds < 1 || secs < 1)
            usage();
        return sched(rounds, secs);
    }
    if (argc < 2 || strcmp(argv[1], "tables") != 0)
        usage();
    int rounds = 5, rows = 100000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--rows") == 0)
            rows = atoi(argv[i + 1]);
        else
            usage();
    }
    if (rounds < 1 || rows < 1)
        usage();
    return tables(rounds, rows);
}
