// A writer committing numbered changes to a persistent tree (adds, updates, deletes,
// column adds, copies of one table over another) is killed with SIGKILL at random
// moments; after each kill every table opens and holds exactly the changes up to the
// last one the writer reported, or one more (the one in flight), and srtool, another
// process, reads what the engine reads. The number of kills is SR_KILLS (30 by default;
// tools/kill-soak runs more).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::i64;
using srtest::text;
using srtest::u32;

constexpr zt_uint32_t kKeys = 60;

// What the tree holds after step n: table /m and its copy /c, rows k -> (v, s) and the
// added columns (an integer with the step's number as default, never written after).
struct Model {
    struct Row {
        zt_int64_t v;
        std::string s;
        bool operator==(const Row &o) const { return v == o.v && s == o.s; }
    };
    struct Table {
        std::map<zt_uint32_t, Row> rows;
        std::vector<std::pair<std::string, zt_int32_t>> added;
        bool operator==(const Table &o) const { return rows == o.rows && added == o.added; }
    };
    Table m, c;

    static Model initial()
    {
        Model model;
        for (zt_uint32_t k = 0; k < kKeys; ++k)
            model.m.rows[k] = {0, "row " + std::to_string(k)};
        model.c = model.m;
        return model;
    }
    // Step i, as the writer makes it.
    void step(long i)
    {
        if (i % 10 == 0) {
            c = m;
        } else if (i % 10 == 5) {
            m.added.push_back({"x" + std::to_string(i), static_cast<zt_int32_t>(i)});
        } else if (i % 3 == 0) {
            m.rows.erase(static_cast<zt_uint32_t>((i / 3) % kKeys));
        } else if (i % 3 == 1) {
            m.rows[static_cast<zt_uint32_t>(1000 + i)] = {i, "added " + std::to_string(i)};
        } else if (auto it = m.rows.find(static_cast<zt_uint32_t>(i % kKeys)); it != m.rows.end()) {
            it->second.v = i;
        }
    }
    static Model after(long n)
    {
        Model model = initial();
        for (long i = 1; i <= n; ++i)
            model.step(i);
        return model;
    }
};

// Step i on the tree: 0, or the code of the failure.
int makeStep(SRTree &tree, SRTable &m, long i)
{
    if (i % 10 == 0) {
        SRReference<SRTable> table = tree.tableReference("/m");
        return tree.copyTable(table, "/c", 0, 1);
    }
    if (i % 10 == 5) {
        std::string name = "x" + std::to_string(i);
        sr_column_struct_t c;
        std::memset(&c, 0, sizeof c);
        c.name = name.data();
        c.type = ZT_INT32;
        c.qualifier = SR_STANDARD;
        c.default_value.val_int32 = static_cast<zt_int32_t>(i);
        return m.addColumns(&c, 1);
    }
    if (i % 3 == 0) {
        std::string selection = "k == " + std::to_string((i / 3) % kKeys);
        int rc = m.deleteRows(selection.data());
        return rc == SR_NO_DATA ? 0 : rc;
    }
    if (i % 3 == 1) {
        std::string s = "added " + std::to_string(i);
        return srtest::addKvs(m, static_cast<zt_uint32_t>(1000 + i), i, s.c_str());
    }
    int rc = srtest::setV(m, static_cast<zt_uint32_t>(i % kKeys), i);
    return rc == SR_KEY_NOT_FOUND ? 0 : rc;
}

// Runs steps from `from` on until killed, writing each committed step number to fd.
[[noreturn]] void writer(const std::string &root, long from, int fd)
{
    try {
        SRRegistry registry("writer");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        SRReference<SRTable> m = tree->tableReference("/m");
        for (long i = from;; ++i) {
            if (makeStep(*tree, *m, i) != 0)
                _exit(10);
            std::string line = std::to_string(i) + "\n";
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                _exit(11);
        }
    } catch (...) {
        _exit(12);
    }
}

// The table as the model describes one.
Model::Table read(SRTable &t)
{
    Model::Table table;
    sr_table_metadata_t *meta = nullptr;
    if (t.getTableMetadata(1, &meta) != 0)
        return table;
    const zt_uint32_t rows = meta->number_of_rows, columns = meta->number_of_columns;
    for (zt_uint32_t c = 4; c < columns; ++c)
        table.added.push_back(
            {meta->column_definitions[c].name, meta->column_definitions[c].default_value.val_int32});
    SRTable::FreeTableMetadata(meta);
    for (zt_uint32_t r = 0; r < rows; ++r) {
        zt_value_t k, v, s;
        t.getFieldByIndex(static_cast<int>(r), "k", &k);
        t.getFieldByIndex(static_cast<int>(r), "v", &v);
        t.getFieldByIndex(static_cast<int>(r), "s", &s);
        table.rows[k.val_uint32] = {v.val_int64, s.ptr_char};
        std::free(s.ptr_char);
        for (const auto &[name, def] : table.added) {
            zt_value_t x;
            if (t.getFieldByIndex(static_cast<int>(r), name.c_str(), &x) != 0 || x.val_int32 != def)
                table.added.back().first += "?"; // a field that is not its column's default
        }
    }
    return table;
}

// What a command prints on its standard output.
std::string outputOf(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::string dumpOf(SRTable &t)
{
    auto *local = dynamic_cast<SRLocalTable *>(&t);
    if (!local)
        return "";
    SRResource::ReadOperation read(&t);
    std::ostringstream out;
    local->tableData()->dump(out);
    return out.str();
}

TEST(KilledWriters, EveryTableHoldsTheReportedChangesOrOneMore)
{
    const char *count = getenv("SR_KILLS");
    const int kills = count && *count ? std::atoi(count) : 30;
    srtest::TempDir dir;
    const std::string root = dir / "r";
    {
        SRRegistry registry("setup");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        SRReference<SRTable> m = srtest::kvsTable(*tree, "/m");
        for (zt_uint32_t k = 0; k < kKeys; ++k)
            ASSERT_EQ(srtest::addKvs(*m, k, 0, ("row " + std::to_string(k)).c_str()), 0);
        ASSERT_EQ(tree->copyTable(m, "/c", 0, 0), 0);
    }
    std::mt19937 random(4242);
    long state = 0; // the step the tree is known to hold
    int inFlight = 0;
    for (int run = 0; run < kills; ++run) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            writer(root, state + 1, p[1]);
        }
        close(p[1]);
        usleep(std::uniform_int_distribution<unsigned>(2000, 40000)(random));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        std::string reported;
        char buffer[4096];
        for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;)
            reported.append(buffer, static_cast<size_t>(n));
        close(p[0]);
        long committed = state;
        if (size_t end = reported.rfind('\n'); end != std::string::npos) {
            size_t start = end == 0 ? std::string::npos : reported.rfind('\n', end - 1);
            committed = std::stol(reported.substr(start == std::string::npos ? 0 : start + 1));
        }
        SRRegistry registry("check");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        SRReference<SRTable> m = tree->tableReference("/m"), c = tree->tableReference("/c");
        Model::Table foundM = read(*m), foundC = read(*c);
        const Model reportedState = Model::after(committed), next = Model::after(committed + 1);
        if (foundM == reportedState.m && foundC == reportedState.c) {
            state = committed;
        } else if (foundM == next.m && foundC == next.c) {
            state = committed + 1;
            ++inFlight;
        } else {
            ADD_FAILURE() << "run " << run << ": the tree holds neither step " << committed << " nor the next";
            break;
        }
        // Another process reads each table as this one does.
        for (const char *name : {"/m", "/c"}) {
            std::string theirs = outputOf(std::string(SRTOOL) + " -p '" + root + "' dump " + name);
            EXPECT_EQ(theirs, dumpOf(*tree->tableReference(name))) << "run " << run << " " << name;
        }
        if (HasFailure())
            break;
    }
    std::printf("%d kills, %ld steps committed, %d found committed though not reported\n", kills, state, inFlight);
    EXPECT_GT(state, 0);
}

} // namespace
