// rmf_bench verupd: one resource row recorded and carried out as a durable versioned
// update through RMVerUpd (addRow, then doUpdates: get, apply, commit, clear) against
// the same row through the library's own calls (vu_add_row_1, vu_get_updates_1,
// vu_apply_updates_1, vu_commit_updates_1, vu_clear_updates_1) and one SQLite INSERT a
// transaction at synchronous=FULL in WAL mode; every side is durable when its call
// returns. Each round runs every side for the same time, in turn (the order rotating),
// on the build's file system and on a tmpfs: rows per second and the 99th percentile of
// one row's time. The framework's object keeps its tree mounted between cycles as a
// manager's open class tables do. Runs in the harness only (it writes the system's
// version-file directory): testhost/zt-testhost --stage build/default/stage --
// build/default/SDK/rmf/bench/rmf_bench verupd.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zt_bench.h>

#include <rmf.h>
#include <sr_api.h>
#include <vu_api.h>

using namespace kestiv_rmf;
namespace bench = zt::bench;

namespace {

void fail(const char *what, int rc)
{
    fprintf(stderr, "rmf_bench verupd: %s failed: %d\n", what, rc);
    exit(1);
}

RMColumn rowColumns[] = {{const_cast<char *>("Key"), ZT_INT32, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                         {const_cast<char *>("Value"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr}};

// The row both versioned sides record: Key = Value = k.
struct OneRow {
    zt_value_t key{}, value{};
    char *names[2] = {rowColumns[0].name, rowColumns[1].name};
    zt_value_t *values[2] = {&key, &value};
    zt_data_type_t types[2] = {ZT_INT32, ZT_INT32};
    explicit OneRow(int k)
    {
        key.val_int32 = k;
        value.val_int32 = k;
    }
    OneRow(const OneRow &) = delete;
};

// One side: a durable row a call; rows per second and the p99 of one row, in ms.
struct Side {
    std::string name;
    std::function<void(int)> row;
    std::vector<double> rates, p99s;
    int next = 0;
    void measure(double seconds)
    {
        std::vector<double> times;
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        while (elapsed < seconds) {
            const auto t0 = std::chrono::steady_clock::now();
            row(++next);
            const auto t1 = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            elapsed = std::chrono::duration<double>(t1 - start).count();
        }
        rates.push_back(static_cast<double>(times.size()) / elapsed);
        std::sort(times.begin(), times.end());
        p99s.push_back(times[std::min(times.size() - 1, times.size() * 99 / 100)]);
    }
};

class BenchRmcp final : public RMRmcp {
public:
    BenchRmcp() : RMRmcp("RMFBench", 1, nullptr, 0, 3) {}
};

struct Framework {
    std::unique_ptr<RMVerUpd> vu;
    RMTableDef def{const_cast<char *>("/B/Rows"), rowColumns, 2};
    RMTable *held = nullptr;
    Framework(RMRmcp *rmcp, const std::string &cluster)
    {
        RMVuObject objects[] = {{2, 1, &def}};
        vu = std::make_unique<RMVerUpd>(objects, 1, rmcp, cluster.c_str(), nullptr);
        held = vu->getTree()->openServerTable("/B/Rows", 1);
    }
    ~Framework() { vu->getTree()->closeTable(held); }
    void row(int k)
    {
        OneRow r(k);
        vu->addRow(1, r.names, r.values, r.types, 2, nullptr);
        vu->doUpdates();
    }
};

struct Direct {
    sr_opaque_handle_t tree = 0;
    vu_handle_t h = nullptr;
    explicit Direct(const std::string &dir)
    {
        if (int rc = sr_open_tree(&tree, 0, 0))
            fail("sr_open_tree", rc);
        if (int rc = sr_mount_local_tree(tree, "/Server", (dir + "/local_tree").c_str(), 1))
            fail("sr_mount_local_tree", rc);
        sr_column_t cols[2] = {};
        cols[0].name = rowColumns[0].name;
        cols[0].type = ZT_INT32;
        cols[0].qualifier = SR_PRIMARY_KEY;
        cols[1].name = rowColumns[1].name;
        cols[1].type = ZT_INT32;
        cols[1].qualifier = SR_STANDARD;
        sr_create_directory(tree, "/Server/B", SR_PERSISTENT, 1);
        sr_opaque_handle_t t = 0;
        if (int rc = sr_create_table(tree, "/Server/B/Rows", cols, 2, &t))
            fail("sr_create_table", rc);
        sr_close_table(t);
        vu_object_t objects[] = {{VU_OBJ_TABLE, 1, "/Server/B/Rows"}};
        if (int rc = vu_init_1(objects, 1, "%s/versions.vu", tree, &h, dir.c_str()))
            fail("vu_init_1", rc);
    }
    ~Direct()
    {
        vu_term_1(h);
        sr_unmount_directory(tree, "/Server");
        sr_close_tree(tree);
    }
    void row(int k)
    {
        OneRow r(k);
        if (int rc = vu_add_row_1(h, 1, r.names, r.values, r.types, 2, nullptr))
            fail("vu_add_row_1", rc);
        void *buffer = nullptr;
        zt_uint32_t length = 0;
        if (int rc = vu_get_updates_1(h, &buffer, &length))
            fail("vu_get_updates_1", rc);
        if (int rc = vu_apply_updates_1(h, buffer, tree))
            fail("vu_apply_updates_1", rc);
        if (int rc = vu_commit_updates_1(h, tree))
            fail("vu_commit_updates_1", rc);
        vu_clear_updates_1(h);
    }
};

struct Sqlite {
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr;
    void exec(const char *sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fprintf(stderr, "rmf_bench verupd: %s: %s\n", sql, sqlite3_errmsg(db));
            exit(1);
        }
    }
    explicit Sqlite(const std::string &dir)
    {
        if (sqlite3_open((dir + "/bench.db").c_str(), &db) != SQLITE_OK)
            fail("sqlite3_open", 1);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE rows(Key INTEGER PRIMARY KEY, Value INTEGER)");
        sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?, ?)", -1, &ins, nullptr);
    }
    ~Sqlite()
    {
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }
    void row(int k)
    {
        exec("BEGIN");
        sqlite3_bind_int(ins, 1, k);
        sqlite3_bind_int(ins, 2, k);
        if (sqlite3_step(ins) != SQLITE_DONE)
            fail("INSERT", 1);
        sqlite3_reset(ins);
        exec("COMMIT");
    }
};

std::string makeDir(const std::string &base)
{
    std::string t = base + "/rmf_bench_verupd.XXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (!mkdtemp(b.data()))
        fail(("mkdtemp in " + base).c_str(), errno);
    return b.data();
}

// Node files the control point reads, when the harness's node has none yet.
void nodeFiles()
{
    for (const char *d : {"/var/zt", "/var/zt/cfg", "/var/zt/lck", "/var/zt/IW", "/var/zt/IW/cfg"})
        mkdir(d, 0755);
    if (access("/var/zt/cfg/current_cluster", F_OK) != 0)
        std::ofstream("/var/zt/cfg/current_cluster") << "IW\n";
    if (access("/var/zt/IW/cfg/nodedef.cfg", F_OK) != 0)
        std::ofstream("/var/zt/IW/cfg/nodedef.cfg") << "1 node1 node1 IW IW\n";
    for (const char *id : {"/var/zt/cfg/zt_node_id", "/etc/zt_node_id"})
        if (access(id, F_OK) != 0)
            std::ofstream(id) << "0123456789abcdef\n";
}

// The three sides' directories on one file system: /var/zt/<cluster>, where the
// framework's set lives, is a bind mount of a new directory below base, or a tmpfs of
// its own (the registry follows no symbolic link, so a link would not do).
void onFileSystem(RMRmcp *rmcp, const std::string &label, const std::string &base, const std::string &cluster,
                  int rounds, double seconds)
{
    const std::string clusterDir = "/var/zt/" + cluster;
    mkdir(clusterDir.c_str(), 0755);
    std::string dir;
    if (base.empty()) {
        if (mount("tmpfs", clusterDir.c_str(), "tmpfs", 0, "mode=0755") != 0)
            fail(("mount tmpfs on " + clusterDir).c_str(), errno);
        dir = "(a tmpfs)";
    } else {
        dir = makeDir(base);
        if (mount(dir.c_str(), clusterDir.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail(("bind mount on " + clusterDir).c_str(), errno);
    }
    for (const char *sub : {"/registry", "/vu", "/sqlite"})
        mkdir((clusterDir + sub).c_str(), 0755);
    printf("%s: %s\n", label.c_str(), dir.c_str());
    {
        Framework fw(rmcp, cluster);
        Direct direct(clusterDir + "/vu");
        Sqlite sql(clusterDir + "/sqlite");
        std::vector<Side> sides = {{"RMVerUpd addRow + doUpdates", [&](int k) { fw.row(k); }, {}, {}},
                                   {"vu_ calls, one row an update", [&](int k) { direct.row(k); }, {}, {}},
                                   {"SQLite INSERT, FULL, WAL", [&](int k) { sql.row(k); }, {}, {}}};
        for (Side &s : sides) // warm-up, outside the figures
            for (int i = 0; i < 20; ++i)
                s.row(++s.next);
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < sides.size(); ++i)
                sides[(i + static_cast<size_t>(r)) % sides.size()].measure(seconds);
        const int w = 32;
        printf("  %-*s %10s %10s %10s   %s\n", w, "rows per second", "min", "median", "max", "p99 ms min/median/max");
        for (const Side &s : sides) {
            const bench::Stats rate = bench::stats(s.rates), p99 = bench::stats(s.p99s);
            printf("  %-*s %10.0f %10.0f %10.0f   %.2f/%.2f/%.2f\n", w, s.name.c_str(), rate.min, rate.median,
                   rate.max, p99.min, p99.median, p99.max);
        }
        std::vector<double> cost;
        for (size_t i = 0; i < sides[0].rates.size(); ++i)
            cost.push_back((sides[1].rates[i] / sides[0].rates[i] - 1) * 100);
        const bench::Stats c = bench::stats(cost);
        printf("  framework's added time per row, round by round: %.1f %% / %.1f %% / %.1f %% (floor: at most 10 %%: %s)\n",
               c.min, c.median, c.max, c.median <= 10 ? "met" : "NOT met");
    }
    if (system(("rm -rf '" + clusterDir + "'/*").c_str()) != 0) {
    }
    umount(clusterDir.c_str());
    if (!base.empty())
        rmdir(dir.c_str());
}

} // namespace

int verupd(int rounds, double seconds, const char *buildDir)
{
    if (!getenv("ZT_TESTHOST")) {
        fprintf(stderr, "rmf_bench verupd: run it in the harness: testhost/zt-testhost --stage "
                        "build/default/stage -- build/default/SDK/rmf/bench/rmf_bench verupd\n");
        return 2;
    }
    nodeFiles();
    std::string disk = buildDir;
    if (disk.empty()) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            fail("readlink /proc/self/exe", errno);
        self[n] = 0;
        disk = self;
        disk.erase(disk.rfind('/'));
    }
    const std::string loadBefore = bench::load_average();
    printf("rmf_bench verupd: %d rounds of %.1f s a side, the sides in turn; load average %s\n", rounds, seconds,
           loadBefore.c_str());
    try {
        BenchRmcp rmcp;
        onFileSystem(&rmcp, "build's file system", disk, "BENCHDISK", rounds, seconds);
        onFileSystem(&rmcp, "tmpfs", "", "BENCHTMPFS", rounds, seconds);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        char *text = nullptr;
        cu_get_errmsg_1(err, &text);
        fprintf(stderr, "rmf_bench verupd: %s\n", text);
        cu_rel_errmsg_1(text);
        cu_rel_error_1(err);
        return 1;
    }
    printf("load average %s at the start, %s at the end\n", loadBefore.c_str(), bench::load_average().c_str());
    return 0;
}
