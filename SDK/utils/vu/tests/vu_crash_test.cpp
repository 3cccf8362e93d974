// A committer of versioned updates killed with SIGKILL at random moments: each update
// gives two tables and a file the tag of its set version, so the next vu_init_1 must
// find every object and the version file at one version (the last committed one, or the
// one in flight), no copy nor any file set of one left behind, and the update in flight
// must apply again.
// VU_KILL_ROUNDS sets the number of kills (the soak script runs many more). A writer of a
// table installed by an update is killed in its own commits too.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "vu_test_util.h"

using namespace vutest;

namespace {

int rounds()
{
    const char *n = getenv("VU_KILL_ROUNDS");
    return n && atoi(n) > 0 ? atoi(n) : 40;
}

// Kills the child with SIGKILL, reaps it and closes the read end of its pipe: its status.
int killAndReap(pid_t pid, int pipeEnd)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeEnd);
    return status;
}

class Committer {
public:
    explicit Committer(const TempDir &dir) : dir_(dir) {}

    int open(vu_handle_t *h, sr_opaque_handle_t tree) const
    {
        vu_object_t objects[] = {{VU_OBJ_TABLE, 1, "/vu/one"}, {VU_OBJ_TABLE, 2, "/vu/two"}, {VU_OBJ_FILE, 3, "%s/three"}};
        return vu_init_1(objects, 3, "%s/versions", tree, h, dir_.path().c_str());
    }

    // The tag (n of row 1) of a table, or -1.
    static long tableTag(sr_opaque_handle_t tree, const char *table)
    {
        std::string rows = rowsOf(tree, table);
        if (rows.rfind("1:row:", 0) != 0 || std::count(rows.begin(), rows.end(), ';') != 1)
            return -1;
        return std::stol(rows.substr(6));
    }

    // Records the update that gives every object `tag` and returns its buffer.
    std::vector<uint32_t> record(vu_handle_t h, long tag) const
    {
        PersonRow row(1, "row", static_cast<zt_int32_t>(tag));
        zt_value_t key{};
        key.val_uint64 = 1;
        char *names[] = {row.names[2]};
        zt_value_t *values[] = {row.values[2]};
        zt_data_type_t types[] = {ZT_INT32};
        std::vector<uint32_t> none;
        writeFile(dir_ / "scratch", std::to_string(tag));
        if (vu_set_fields_by_key_1(h, 1, key, ZT_UINT64, names, values, types, 1, nullptr) != 0 ||
            vu_set_fields_by_key_1(h, 2, key, ZT_UINT64, names, values, types, 1, nullptr) != 0 ||
            vu_replace_file_1(h, 3, (dir_ / "scratch").c_str(), nullptr) != 0)
            return none;
        void *buffer = nullptr;
        zt_uint32_t length = 0;
        if (vu_get_updates_1(h, &buffer, &length) != 0 || length == 0)
            return none;
        std::vector<uint32_t> words((length + 3) / 4);
        memcpy(words.data(), buffer, length);
        vu_clear_updates_1(h);
        return words;
    }

    // Applies and commits updates without end, from the committed version on; the
    // buffer in flight is kept whole in "inflight" before it is applied. Writes "a"
    // when an apply begins and "c" when a commit does.
    [[noreturn]] void run(int fd) const
    {
        Tree tree(dir_ / "registry");
        vu_handle_t h = nullptr;
        if (open(&h, *tree) != 0)
            _exit(20);
        for (;;) {
            vu_version_t set = 0;
            vu_get_committed_version_1(h, &set);
            const long tag = static_cast<long>(set >> 32) + 1;
            std::vector<uint32_t> buffer = record(h, tag);
            if (buffer.empty())
                _exit(21);
            const std::string bytes(reinterpret_cast<const char *>(buffer.data()), buffer[0]);
            writeFile(dir_ / "inflight.new", bytes);
            if (rename((dir_ / "inflight.new").c_str(), (dir_ / "inflight").c_str()) != 0)
                _exit(22);
            if (write(fd, "a", 1) != 1)
                _exit(23);
            if (int rc = vu_apply_updates_1(h, buffer.data(), *tree))
                _exit(30 + rc);
            if (write(fd, "c", 1) != 1)
                _exit(23);
            if (int rc = vu_commit_updates_1(h, *tree))
                _exit(60 + rc);
        }
    }

    // What a restarted process finds: every object at the committed set version's tag,
    // and each object's version with it; "" or what differs.
    // With files, no file set is left but the tables' own.
    std::string settled(vu_handle_t h, sr_opaque_handle_t tree, long &tag, bool files) const
    {
        vu_version_t set = 0;
        vu_get_committed_version_1(h, &set);
        tag = static_cast<long>(set >> 32);
        std::string found = "set " + std::to_string(tag) + ", one " + std::to_string(tableTag(tree, "/vu/one")) +
                            ", two " + std::to_string(tableTag(tree, "/vu/two")) + ", three " +
                            readFile(dir_ / "three");
        const std::string want = "set " + std::to_string(tag) + ", one " + std::to_string(tag) + ", two " +
                                 std::to_string(tag) + ", three " + std::to_string(tag);
        if (found != want)
            return found;
        for (uint32_t id : {1u, 2u, 3u}) {
            vu_version_t v = 0;
            vu_get_object_version_1(h, id, &v);
            if (static_cast<long>(v >> 32) != tag)
                return "object " + std::to_string(id) + " at " + std::to_string(v >> 32) + ", the set at " +
                       std::to_string(tag);
        }
        for (const char *copy : {"/vu/one__tmp", "/vu/two__tmp"})
            if (rowsOf(tree, copy) != "<no table>")
                return std::string(copy) + " left";
        for (const char *file : {"three.tmp", "versions.tmp"})
            if (exists(dir_ / file))
                return std::string(file) + " left";
        return files ? leftFileSets() : "";
    }

    // The file sets beyond the two tables' own (those of a copy, or of a table replaced,
    // that the kill left): "" or what is left.
    std::string leftFileSets() const
    {
        std::set<std::string> bases;
        for (const auto &file : std::filesystem::directory_iterator(dir_ / "registry/Data")) {
            // A set's files are named by five numbers and a suffix: "a.b.c.d.e.rows.0".
            const std::string name = file.path().filename();
            size_t end = 0;
            for (int dots = 0; dots < 5 && end != std::string::npos; ++dots)
                end = name.find('.', end + (dots > 0));
            bases.insert(name.substr(0, end));
        }
        if (bases.size() == 2)
            return "";
        std::string left = std::to_string(bases.size()) + " file sets:";
        for (const std::string &b : bases)
            left += " " + b;
        return left;
    }

private:
    const TempDir &dir_;
};

TEST(Crash, ACommitterKilledAtAnyMomentLeavesOneVersionAndTheUpdateAppliesAgain)
{
    TempDir dir;
    Committer committer(dir);
    {
        Tree tree(dir / "registry");
        for (const char *table : {"/vu/one", "/vu/two"}) {
            ASSERT_EQ(createPeople(*tree, table), 0);
            sr_opaque_handle_t t = 0;
            ASSERT_EQ(sr_open_table(*tree, table, 2, &t), 0);
            PersonRow row(1, "row", 0);
            ASSERT_EQ(sr_add_row(t, row.names, row.values, row.types, 3), 0);
            sr_close_table(t);
        }
        writeFile(dir / "three", "0");
    }
    std::mt19937 random(2908);
    long progress = 0;
    for (int run = 0; run < rounds(); ++run) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            committer.run(p[1]);
        }
        close(p[1]);
        // A random moment after an apply or a commit begins (an apply copies the tables
        // and takes much longer than a commit).
        const char from = random() % 2 ? 'a' : 'c';
        for (char event = 0; event != from;)
            ASSERT_EQ(read(p[0], &event, 1), 1) << "run " << run << ": the committer failed";
        usleep(std::uniform_int_distribution<unsigned>(0, from == 'a' ? 30000 : 6000)(random));
        const int status = killAndReap(pid, p[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << ": the committer ended with " << WEXITSTATUS(status);

        Tree tree(dir / "registry");
        vu_handle_t h = nullptr;
        ASSERT_EQ(committer.open(&h, *tree), 0) << "run " << run << ": " << errorText();
        long tag = 0;
        EXPECT_EQ(committer.settled(h, *tree, tag, true), "") << "run " << run;
        // The update in flight, as a peer would send it again.
        std::string inflight = readFile(dir / "inflight");
        std::vector<uint32_t> buffer((inflight.size() + 3) / 4);
        memcpy(buffer.data(), inflight.data(), inflight.size());
        EXPECT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0) << "run " << run << ": " << errorText();
        EXPECT_EQ(vu_commit_updates_1(h, *tree), 0) << "run " << run << ": " << errorText();
        long again = 0;
        EXPECT_EQ(committer.settled(h, *tree, again, false), "") << "run " << run << " after the update again";
        EXPECT_TRUE(again == tag || again == tag + 1) << "run " << run;
        progress = again;
        vu_term_1(h);
        if (HasFailure())
            break;
    }
    EXPECT_GE(progress, rounds()); // every run ends one update further on
}


// The rows of a people table as k -> n, from rowsOf's "k:name:n;" text.
std::map<long, long> numbersOf(const std::string &rows)
{
    std::map<long, long> found;
    for (size_t at = 0; at < rows.size();) {
        const size_t end = rows.find(';', at), name = rows.find(':', at), n = rows.rfind(':', end);
        if (end == std::string::npos || name == std::string::npos || n == std::string::npos || n <= name)
            break;
        found[std::stol(rows.substr(at, name - at))] = std::stol(rows.substr(n + 1, end - n - 1));
        at = end + 1;
    }
    return found;
}

// A table installed by a versioned update (its copy's changes written in place) takes
// commits of its own the usual way: a writer of it killed with SIGKILL at a random
// moment, in the first commit after the install or a later one, leaves every row the
// update gave it and the last commit it made or the one in flight.
TEST(Crash, AWriterOfAnInstalledTableKilledInACommitLeavesTheUpdateAndItsLastCommit)
{
    TempDir dir;
    constexpr long kRows = 300, kWritten = kRows; // the writer changes the last row only
    std::map<long, long> want;
    {
        Tree tree(dir / "registry");
        ASSERT_EQ(createPeople(*tree, "/vu/one"), 0);
        sr_opaque_handle_t t = 0;
        ASSERT_EQ(sr_open_table(*tree, "/vu/one", 2, &t), 0);
        for (long k = 1; k <= kRows; ++k) {
            PersonRow row(static_cast<zt_uint64_t>(k), "row", static_cast<zt_int32_t>(k));
            ASSERT_EQ(sr_add_row(t, row.names, row.values, row.types, 3), 0);
            want[k] = k;
        }
        sr_close_table(t);
    }
    std::mt19937 random(3001);
    const int runs = std::max(10, rounds() / 4);
    for (int run = 0; run < runs; ++run) {
        {
            Tree tree(dir / "registry");
            vu_object_t objects[] = {{VU_OBJ_TABLE, 1, "/vu/one"}};
            vu_handle_t h = nullptr;
            ASSERT_EQ(vu_init_1(objects, 1, "%s/versions", *tree, &h, dir.path().c_str()), 0) << errorText();
            for (long j = 0; j < 30; ++j) {
                const long k = (run * 7 + j * 10) % (kRows - 1) + 1;
                zt_value_t key{}, n{};
                key.val_uint64 = static_cast<zt_uint64_t>(k);
                n.val_int32 = static_cast<zt_int32_t>(-(run * 1000 + j));
                char *names[] = {const_cast<char *>("n")};
                zt_value_t *values[] = {&n};
                zt_data_type_t types[] = {ZT_INT32};
                ASSERT_EQ(vu_set_fields_by_key_1(h, 1, key, ZT_UINT64, names, values, types, 1, nullptr), 0);
                want[k] = n.val_int32;
            }
            std::vector<uint32_t> words = takeUpdates(h);
            ASSERT_FALSE(words.empty());
            ASSERT_EQ(vu_apply_updates_1(h, words.data(), *tree), 0) << "run " << run << ": " << errorText();
            ASSERT_EQ(vu_commit_updates_1(h, *tree), 0) << "run " << run << ": " << errorText();
            vu_term_1(h);
        }
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const long first = 1000000 + run * 1000L;
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            Tree tree(dir / "registry");
            sr_opaque_handle_t t = 0;
            if (sr_open_table(*tree, "/vu/one", 2, &t) != 0)
                _exit(20);
            for (long i = first;; ++i) {
                zt_value_t key{}, n{};
                key.val_uint64 = kWritten;
                n.val_int32 = static_cast<zt_int32_t>(i);
                char *names[] = {const_cast<char *>("n")};
                zt_value_t *values[] = {&n};
                zt_data_type_t types[] = {ZT_INT32};
                if (sr_set_fields_by_key(t, key, ZT_UINT64, names, values, types, 1) != 0)
                    _exit(21);
                if (write(p[1], "x", 1) != 1)
                    _exit(22);
            }
        }
        close(p[1]);
        // Killed in the first commit after the install, or in a later one.
        const int seen = std::uniform_int_distribution<int>(0, 3)(random);
        for (int i = 0; i < seen; ++i) {
            char event = 0;
            ASSERT_EQ(read(p[0], &event, 1), 1) << "run " << run << ": the writer failed";
        }
        usleep(std::uniform_int_distribution<unsigned>(0, 1500)(random));
        const int status = killAndReap(pid, p[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << ": the writer ended with " << WEXITSTATUS(status);

        Tree tree(dir / "registry");
        std::map<long, long> found = numbersOf(rowsOf(*tree, "/vu/one"));
        ASSERT_EQ(found.size(), want.size()) << "run " << run;
        const long last = found[kWritten];
        // Its last commit seen, or one after it; with none seen, also the row as it was.
        const bool kept = seen == 0 ? last == want[kWritten] || last >= first : last >= first + seen - 1;
        EXPECT_TRUE(kept) << "run " << run << ": the written row holds " << last << " after " << seen << " commits";
        want[kWritten] = last;
        EXPECT_TRUE(found == want) << "run " << run << ": rows of the update lost";
        if (HasFailure())
            break;
    }
}
} // namespace
