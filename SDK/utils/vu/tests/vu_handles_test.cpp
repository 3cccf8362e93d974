// Table handles that other processes keep open across versioned-update commits: the
// commit puts a new file set in place of the table's, and a process holding the table
// must go on reading and writing the table its entry names, never the set put aside.
// The holders are processes of their own; srtool and a late opener read back.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "vu_test_util.h"

using namespace vutest;

namespace {

constexpr const char *kTable = "/vu/people";

// A process that opens the tree itself and keeps one write handle on the table, running
// the commands it is sent (one a line) and answering each with one line. Made before the
// test's process opens anything of the registry, so that it inherits none of it.
class Holder {
public:
    explicit Holder(const std::string &fsDir)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            serve(fsDir, fds[1]);
            _exit(0);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Holder()
    {
        ask("quit");
        close(fd_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    std::string ask(const std::string &command)
    {
        const std::string line = command + "\n";
        if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "<gone>";
        std::string answer;
        char c;
        while (read(fd_, &c, 1) == 1 && c != '\n')
            answer += c;
        return answer;
    }

private:
    [[noreturn]] static void serve(const std::string &fsDir, int fd)
    {
        FILE *in = fdopen(fd, "r");
        sr_opaque_handle_t tree = 0, table = 0;
        char buf[256];
        while (in && fgets(buf, sizeof buf, in)) {
            std::istringstream words(buf);
            std::string verb, answer = "ok";
            words >> verb;
            int rc = 0;
            if (verb == "open") {
                rc = sr_open_tree(&tree, 0, 0);
                if (rc == 0)
                    rc = sr_mount_persistent(tree, "/vu", fsDir.c_str());
                if (rc == 0)
                    rc = sr_open_table(tree, kTable, 2, &table);
            } else if (verb == "rows") {
                answer = rowsOfTable(table);
            } else if (verb == "add") {
                unsigned long long k = 0;
                std::string name;
                int n = 0;
                words >> k >> name >> n;
                PersonRow row(k, name.c_str(), n);
                rc = sr_add_row(table, row.names, row.values, row.types, 3);
            } else if (verb == "set") {
                unsigned long long k = 0;
                int n = 0;
                words >> k >> n;
                PersonRow row(k, "", n);
                rc = sr_set_fields_by_key(table, row.k, ZT_UINT64, &row.names[2], &row.values[2], &row.types[2], 1);
            } else if (verb == "quit") {
                break;
            }
            if (rc != 0)
                answer = "error " + std::to_string(rc);
            answer += "\n";
            if (write(fd, answer.data(), answer.size()) < 0)
                break;
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

std::set<std::string> keyFiles(const std::string &dataDir)
{
    std::set<std::string> keys;
    for (const auto &e : std::filesystem::directory_iterator(dataDir))
        if (e.path().extension() == ".key")
            keys.insert(e.path().string());
    return keys;
}

// The second byte of a key file: what an installer killed between its mark and its
// commit leaves behind (the mark goes to the page cache, which every process shares).
void setMark(const std::string &keyFile, char mark)
{
    int fd = ::open(keyFile.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << keyFile;
    ASSERT_EQ(pwrite(fd, &mark, 1, 1), 1);
    close(fd);
}

std::string markOf(const std::string &keyFile)
{
    const std::string bytes = readFile(keyFile);
    return bytes.size() < 2 ? "none" : bytes[1] ? "set" : "clear";
}

// The table's rows as srtool, a program of its own, reads them from the tree's files.
std::string srtoolRows(const std::string &fsDir)
{
    int status = -1;
    std::string out = run(std::string(SRTOOL) + " -p '" + fsDir + "' rows /people 2>&1", &status);
    return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

class Committer {
public:
    explicit Committer(sr_opaque_handle_t tree, const std::string &dir) : tree_(tree)
    {
        vu_object_t objects[] = {{VU_OBJ_TABLE, 7, kTable}};
        EXPECT_EQ(vu_init_1(objects, 1, "%s/versions", tree, &h_, dir.c_str()), 0) << errorText();
    }
    ~Committer() { vu_term_1(h_); }

    // Sets n of row k and adds a row, applies and commits: 0 or the failing call's code.
    int update(zt_uint64_t k, zt_int32_t n, zt_uint64_t added)
    {
        PersonRow change(k, "", n), row(added, "new", static_cast<zt_int32_t>(added));
        if (int rc = vu_set_fields_by_key_1(h_, 7, change.k, ZT_UINT64, &change.names[2], &change.values[2],
                                            &change.types[2], 1, nullptr))
            return rc;
        if (int rc = vu_add_row_1(h_, 7, row.names, row.values, row.types, 3, nullptr))
            return rc;
        void *buf = nullptr;
        zt_uint32_t len = 0;
        if (int rc = vu_get_updates_1(h_, &buf, &len))
            return rc;
        std::vector<uint32_t> words((len + 3) / 4);
        memcpy(words.data(), buf, len);
        vu_clear_updates_1(h_);
        if (int rc = vu_apply_updates_1(h_, words.data(), tree_))
            return rc;
        return vu_commit_updates_1(h_, tree_);
    }

private:
    sr_opaque_handle_t tree_;
    vu_handle_t h_ = nullptr;
};

TEST(Handles, ATableHeldOpenElsewhereFollowsEveryCommitAndItsWritesLandInTheNamedTable)
{
    TempDir dir;
    const std::string fsDir = dir / "registry";
    Holder holder(fsDir), late(fsDir);
    Tree tree(fsDir);
    ASSERT_EQ(createPeople(*tree, kTable), 0);
    {
        sr_opaque_handle_t t = 0;
        ASSERT_EQ(sr_open_table(*tree, kTable, 2, &t), 0);
        PersonRow rows[] = {{1, "ann", 10}, {2, "bob", 20}};
        for (PersonRow &r : rows)
            ASSERT_EQ(sr_add_row(t, r.names, r.values, r.types, 3), 0);
        sr_close_table(t);
    }
    ASSERT_EQ(holder.ask("open"), "ok");
    ASSERT_EQ(holder.ask("rows"), "1:ann:10;2:bob:20;");
    Committer committer(*tree, dir.path());

    // Read, write and read again across the first commit.
    ASSERT_EQ(committer.update(2, 21, 3), 0) << errorText();
    EXPECT_EQ(holder.ask("rows"), "1:ann:10;2:bob:21;3:new:3;");
    EXPECT_EQ(holder.ask("add 100 held 1"), "ok");
    const std::string afterWrite = "1:ann:10;2:bob:21;3:new:3;100:held:1;";
    EXPECT_EQ(holder.ask("rows"), afterWrite);
    EXPECT_EQ(rowsOf(*tree, kTable), afterWrite) << "the committer's own view";
    ASSERT_EQ(late.ask("open"), "ok");
    EXPECT_EQ(late.ask("rows"), afterWrite) << "a process opening the table after the commit";
    EXPECT_NE(srtoolRows(fsDir).find("k=100 name=held n=1"), std::string::npos) << srtoolRows(fsDir);

    // The next commit starts from the table the entry names, the held write included,
    // and both holders follow it.
    const std::set<std::string> before = keyFiles(fsDir + "/Data");
    ASSERT_EQ(committer.update(1, 11, 4), 0) << errorText();
    const std::string second = "1:ann:11;2:bob:21;3:new:3;4:new:4;100:held:1;";
    EXPECT_EQ(holder.ask("rows"), second);
    EXPECT_EQ(late.ask("rows"), second);
    std::vector<std::string> fresh;
    for (const std::string &k : keyFiles(fsDir + "/Data"))
        if (!before.count(k))
            fresh.push_back(k);
    ASSERT_EQ(fresh.size(), 1u) << "the set installed by the second commit";
    const std::string key = fresh[0];
    EXPECT_EQ(markOf(key), "none");

    // A mark left by an installer killed before its commit: the entry still names the
    // set, so a writer writes on and clears it, and a reader reads on.
    setMark(key, 1);
    EXPECT_EQ(holder.ask("set 100 2"), "ok");
    EXPECT_EQ(markOf(key), "clear");
    const std::string third = "1:ann:11;2:bob:21;3:new:3;4:new:4;100:held:2;";
    setMark(key, 1);
    EXPECT_EQ(late.ask("rows"), third);
    EXPECT_EQ(holder.ask("rows"), third);
    EXPECT_EQ(rowsOf(*tree, kTable), third);
    const std::string tool = srtoolRows(fsDir);
    EXPECT_NE(tool.find("k=100 name=held n=2"), std::string::npos) << tool;
    EXPECT_NE(tool.find("k=4 name=new n=4"), std::string::npos) << tool;
    EXPECT_EQ(tool.find("error"), std::string::npos) << tool;
}

} // namespace
