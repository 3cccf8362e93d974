// Two nodes as two processes, each with its own directory, registry tree and version
// file over the same objects (one table, one file). Node A records the changes and
// saves its update buffer; both apply and commit it. The parent then compares the rows
// through sr_select, the files with cmp(1), reads both version files with Perl and the
// saved buffer with the Python reader.
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "vu_test_util.h"

using namespace vutest;

namespace {

constexpr const char *kTable = "/vu/people";

// The body of one node; returns its exit code (0 when everything worked).
int node(const std::string &dir, const std::string &buffer_path, bool records)
{
    sr_opaque_handle_t tree = 0;
    if (sr_open_tree(&tree, 0, 0) || sr_mount_persistent(tree, "/vu", (dir + "/registry").c_str()))
        return 2;
    int rc = createPeople(tree, kTable);
    if (rc != 0 && rc != SR_TABLE_EXISTS)
        return 3;
    vu_object_t objects[] = {{VU_OBJ_TABLE, 1, "/vu/people"}, {VU_OBJ_FILE, 2, "%s/obj"}};
    vu_handle_t h = nullptr;
    if (vu_init_1(objects, 2, "%s/versions", tree, &h, dir.c_str()))
        return 4;
    if (records) {
        PersonRow r1(1, "ann", 10), r2(2, "bob", 20), r3(3, "cy", 30);
        zt_value_t key{}, n{};
        key.val_uint64 = 1;
        n.val_int32 = 11;
        char *nname[] = {const_cast<char *>("n")};
        zt_value_t *nval[] = {&n};
        zt_data_type_t ntype[] = {ZT_INT32};
        writeFile(dir + "/contents", std::string("file\0contents\n", 14));
        if (vu_add_row_1(h, 1, r1.names, r1.values, r1.types, 3, nullptr) ||
            vu_add_row_1(h, 1, r2.names, r2.values, r2.types, 3, nullptr) ||
            vu_add_row_1(h, 1, r3.names, r3.values, r3.types, 3, nullptr) ||
            vu_set_fields_by_key_1(h, 1, key, ZT_UINT64, nname, nval, ntype, 1, nullptr) ||
            vu_delete_rows_1(h, 1, "k == 2", nullptr) ||
            vu_replace_file_1(h, 2, (dir + "/contents").c_str(), nullptr))
            return 5;
        void *buf = nullptr;
        zt_uint32_t len = 0;
        if (vu_get_updates_1(h, &buf, &len) || !buf)
            return 6;
        writeFile(buffer_path, std::string(static_cast<char *>(buf), len));
    }
    std::string saved = readFile(buffer_path);
    std::vector<uint32_t> buffer((saved.size() + 3) / 4);
    memcpy(buffer.data(), saved.data(), saved.size());
    if (vu_apply_updates_1(h, buffer.data(), tree))
        return 7;
    if (vu_commit_updates_1(h, tree))
        return 8;
    vu_term_1(h);
    sr_close_tree(tree);
    return 0;
}

int runNode(const std::string &dir, const std::string &buffer_path, bool records)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(node(dir, buffer_path, records));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Nodes, TwoProcessesApplyTheSameBufferAndAgree)
{
    TempDir a, b, shared;
    const std::string buffer = shared / "buffer";
    ASSERT_EQ(runNode(a.path(), buffer, true), 0);
    ASSERT_EQ(runNode(b.path(), buffer, false), 0);

    Tree ta(a / "registry"), tb(b / "registry");
    EXPECT_EQ(rowsOf(*ta, kTable), "1:ann:11;3:cy:30;");
    EXPECT_EQ(rowsOf(*tb, kTable), rowsOf(*ta, kTable));
    int status = -1;
    run("cmp '" + a / "obj" + "' '" + b / "obj" + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(b / "obj"), std::string("file\0contents\n", 14));

    const uint64_t now = static_cast<uint64_t>(std::stoll(run("date +%s")));
    for (const std::string &dir : {a.path(), b.path()}) {
        std::istringstream perl(perlVersionFile(dir + "/versions"));
        uint64_t set = 0, n = 0;
        perl >> set >> n;
        EXPECT_EQ(set >> 32, 1u) << dir;
        const uint64_t when = set & 0xFFFFFFFFu;
        EXPECT_LE(when, now) << dir;
        EXPECT_GE(when + 2, now) << dir;
        ASSERT_EQ(n, 2u);
        for (int i = 0; i < 2; ++i) {
            uint64_t id, type, offset, version;
            perl >> id >> type >> offset >> version;
            EXPECT_EQ(version, set) << dir << " object " << id;
        }
    }

    // The Python reader walks the buffer to its total length and ends on a version
    // header of 28 + 12 * 2 bytes (two objects changed).
    std::string walk = pythonReader(buffer);
    EXPECT_NE(walk.find("\"kind\": 7, \"id\": 0, \"set\""), std::string::npos) << walk;
    EXPECT_NE(walk.find("\"length\": 52, \"kind\": 7"), std::string::npos) << walk;
    EXPECT_NE(walk.find("{\"end\": " + std::to_string(readFile(buffer).size()) + "}"), std::string::npos) << walk;
}

} // namespace
