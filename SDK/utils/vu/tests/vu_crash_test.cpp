// A committer of versioned updates killed with SIGKILL at random moments: each update
// gives two tables and a file the tag of its set version, so the next vu_init_1 must
// find every object and the version file at one version (the last committed one, or the
// one in flight), no copy nor any file set of one left behind, and the update in flight
// must apply again.
// VU_KILL_ROUNDS sets the number of kills (the soak script runs many more).
#include <signal.h>
#include <unistd.h>

#include <filesystem>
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
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(p[0]);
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

} // namespace
