// Crash safety of table writes and migrations: rmftool's table writer (an add, a field
// write or a migration per step, printing each step that returned) is killed with
// SIGKILL at random moments, and every state left is reopened and read by this process
// through the registry function interface alone. Each state is the one after the last
// step that returned or after the next one; a migration killed midway leaves the old
// table whole, and the next writer's migration succeeds.
//   RMF_CRASH_KILLS: the number of kills (30; tools/kill-soak runs more).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include <sr_api.h>

#include "rmf_test_tables.h"

namespace {

using Rows = std::map<long, long>;

// The writer's table after its first n steps: row 0 holds the last even step, row k
// each odd step; every seventh step migrates and changes no row.
Rows expected(long n)
{
    Rows rows{{0, 0}};
    for (long k = 1; k <= n; ++k) {
        if (k % 7 == 0)
            continue;
        if (k % 2)
            rows[k] = k;
        else
            rows[0] = k;
    }
    return rows;
}

// The table's rows read through the registry interface, Value of either width;
// *copyLeft tells whether a killed migration left its copy behind.
Rows readBack(const std::string &dir, bool *copyLeft)
{
    sr_opaque_handle_t tree = 0, table = 0;
    EXPECT_EQ(sr_open_tree(&tree, 0, 0), 0);
    EXPECT_EQ(sr_mount_local_tree(tree, "/Server", dir.c_str(), 1), 0);
    Rows rows;
    sr_opaque_handle_t copy = 0;
    *copyLeft = sr_open_table(tree, "/Server/T/W/Resources_tmp", 1, &copy) == 0;
    sr_close_table(copy);
    if (sr_open_table(tree, "/Server/T/W/Resources", 1, &table) == 0) {
        sr_table_metadata_t *m = nullptr;
        EXPECT_EQ(sr_get_table_metadata(table, 1, &m), 0);
        zt_data_type_t type = ZT_INT32;
        for (zt_uint32_t c = 0; c < m->number_of_columns; ++c)
            if (std::string(m->column_definitions[c].name) == "Value")
                type = m->column_definitions[c].type;
        for (zt_uint32_t r = 0; r < m->number_of_rows; ++r) {
            zt_value_t k{}, v{};
            zt_value_t *places[] = {&k, &v};
            char *names[] = {const_cast<char *>("Key"), const_cast<char *>("Value")};
            EXPECT_EQ(sr_get_fields_by_index(table, static_cast<int>(r), names, places, 2), 0);
            rows[k.val_int32] = type == ZT_INT64 ? static_cast<long>(v.val_int64) : v.val_int32;
        }
        sr_free_table_metadata(m);
        sr_close_table(table);
    }
    sr_unmount_directory(tree, "/Server");
    sr_close_tree(tree);
    return rows;
}

TEST(RMCrash, KilledWritersLeaveAStepBoundary)
{
    rmftest::TempDir dir;
    std::string path = dir.path + "/local_tree";
    std::string env = "ZT_TR_FILENAME=" + dir.path + "/trace ";
    // The table and its row 0 exist before the first writer.
    ASSERT_EQ(rmftest::run(env + RMFTOOL_PATH " table " + path +
                           " migrate /T/W/Resources Key:int32:key Value:int32 && " + env +
                           RMFTOOL_PATH " table " + path + " add /T/W/Resources Key=0 Value=0"),
              "");
    const char *k = getenv("RMF_CRASH_KILLS");
    int kills = k && *k ? atoi(k) : 30;
    std::mt19937 random(std::random_device{}());
    long last = 0; // the last step any writer reported
    int copiesLeft = 0;
    for (int round = 0; round < kills; ++round) {
        // Let it report between 1 and 12 steps, then kill it within the next one.
        const rmftest::Killed w = rmftest::killAfterLines(
            {RMFTOOL_PATH, "table", path, "writer", "/T/W/Resources"},
            std::uniform_int_distribution<int>(1, 12)(random), std::uniform_int_distribution<int>(0, 3000)(random),
            {"ZT_TR_FILENAME=" + dir.path + "/trace"});
        const std::string &text = w.output;
        const int status = w.status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": " << text;
        // The last complete line names the last step that returned.
        size_t end = text.rfind('\n');
        if (end != std::string::npos) {
            size_t start = text.rfind('\n', end - 1);
            std::string line = text.substr(start == std::string::npos ? 0 : start + 1,
                                           end - (start == std::string::npos ? 0 : start + 1));
            ASSERT_EQ(line.rfind("step ", 0), 0u) << line;
            last = std::max(last, atol(line.c_str() + 5));
        }
        bool copyLeft = false;
        Rows rows = readBack(path, &copyLeft);
        copiesLeft += copyLeft;
        EXPECT_TRUE(rows == expected(last) || rows == expected(last + 1))
            << "round " << round << " after step " << last << ": " << rows.size() << " rows";
    }
    EXPECT_GE(last, kills); // every round made progress, migrations included
    printf("%d kills, %ld steps, %d migrations killed with their copy left\n", kills, last,
           copiesLeft);
}

} // namespace
