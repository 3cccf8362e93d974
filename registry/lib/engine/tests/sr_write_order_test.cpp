// Every order in which a commit's writes can reach the disk. The engine's file writes,
// syncs, write-backs and truncations of one change are recorded (through the engine's
// I/O layer); the recording is replayed onto a copy of the file set as it was before the
// change, cut before every sync and at the end, with every subset (or, where they are
// many, 200 random subsets) of the page writes not yet durable: a write is durable once
// its file is synced, or once its file is written back and then any file is synced (the
// sync flushes the device's cache). Each resulting file set must open with exactly the
// old or exactly the new contents. Commits whose syncs are deferred must give the new
// contents once the set is synced.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include <SRTableDat.h>

#include "sr_crash_replay.h"
#include "sr_files.h"
#include "sr_test_util.h"
#include "sr_tree_util.h"
#include "sr_values_util.h"

namespace {

using srtest::column;
using srtest::i32;

const unsigned int kPage = SRMap::PageSize;
const char *const kFiles[] = {".key", ".lock", ".state.0", ".state.1", ".columns.0", ".columns.1",
                              ".rows.0", ".rows.1", ".variable.0", ".variable.1"};

struct Op {
    enum Kind { kWrite, kSync, kTruncate, kWriteBack } kind;
    std::string file; // the suffix after the base
    off_t offset;     // write: where; truncate: the new length
    std::string data;
};

// Records what the engine does to the files of one set.
class Recorder : public sr_files::Observer {
public:
    explicit Recorder(const std::string &base) : base_(base) { sr_files::observer = this; }
    ~Recorder() override { sr_files::observer = nullptr; }
    int wrote(int fd, const void *data, size_t length, off_t offset) override
    {
        if (std::string f = file(fd); !f.empty())
            ops.push_back({Op::kWrite, f, offset, std::string(static_cast<const char *>(data), length)});
        return 0;
    }
    int synced(int fd) override
    {
        if (std::string f = file(fd); !f.empty())
            ops.push_back({Op::kSync, f, 0, {}});
        return 0;
    }
    int truncated(int fd, off_t length) override
    {
        if (std::string f = file(fd); !f.empty())
            ops.push_back({Op::kTruncate, f, length, {}});
        return 0;
    }
    int wroteBack(int fd) override
    {
        if (std::string f = file(fd); !f.empty())
            ops.push_back({Op::kWriteBack, f, 0, {}});
        return 0;
    }
    std::vector<Op> ops;

private:
    std::string file(int fd) const
    {
        char link[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n <= 0)
            return "";
        std::string path(link, static_cast<size_t>(n));
        return path.rfind(base_, 0) == 0 ? path.substr(base_.size()) : "";
    }
    std::string base_;
};

using Files = std::map<std::string, std::string>;

Files readSet(const std::string &base)
{
    Files files;
    for (const char *f : kFiles)
        files[f] = srtest::readFile(base + f);
    return files;
}

void applyOp(Files &files, const Op &op)
{
    std::string &bytes = files[op.file];
    if (op.kind == Op::kTruncate) {
        bytes.resize(static_cast<size_t>(op.offset), '\0');
    } else if (op.kind == Op::kWrite) {
        size_t end = static_cast<size_t>(op.offset) + op.data.size();
        if (bytes.size() < end)
            bytes.resize(end, '\0');
        bytes.replace(static_cast<size_t>(op.offset), op.data.size(), op.data);
    }
}

// A write split into the pieces that reach the disk independently: its pages.
std::vector<Op> pagesOf(const Op &op)
{
    if (op.kind != Op::kWrite)
        return {op};
    std::vector<Op> pieces;
    size_t at = 0;
    while (at < op.data.size()) {
        off_t offset = op.offset + static_cast<off_t>(at);
        size_t room = kPage - static_cast<size_t>(offset % kPage);
        size_t n = std::min(room, op.data.size() - at);
        pieces.push_back({Op::kWrite, op.file, offset, op.data.substr(at, n)});
        at += n;
    }
    return pieces;
}

// The table's whole contents in its flat form, or "" when the set cannot be opened.
std::string contentsOf(const std::string &base)
{
    try {
        SRTableDat t(base.c_str(), nullptr, nullptr);
        std::string flat(SRTableDat::Sizeof(&t), '\0');
        SRTableDat::Flatten(&t, flat.data());
        return flat;
    } catch (const SRException &e) {
        return "";
    }
}

struct Outcome {
    int states = 0, old = 0, fresh = 0;
};

// Replays `ops` onto `before` in every crash order and checks each set that results
// (with lastOnly, only the orders of a crash after the last operation), as `read` finds
// it.
Outcome replay(const Files &before, const std::vector<Op> &ops, const std::string &oldContents,
               const std::string &newContents, const std::string &where, bool lastOnly = false,
               const std::function<std::string(const std::string &)> &read = contentsOf)
{
    Outcome outcome;
    // A write-back leaves the file's metadata behind: a file grown or cut by the change
    // must be synced itself.
    std::map<std::string, size_t> size;
    std::map<std::string, bool> resized;
    for (const auto &[suffix, bytes] : before)
        size[suffix] = bytes.size();
    for (const Op &op : ops) {
        if (op.kind == Op::kTruncate || (op.kind == Op::kWrite && op.offset + op.data.size() > size[op.file]))
            resized[op.file] = true;
        if (op.kind == Op::kTruncate)
            size[op.file] = static_cast<size_t>(op.offset);
        else if (op.kind == Op::kWrite)
            size[op.file] = std::max(size[op.file], static_cast<size_t>(op.offset) + op.data.size());
        else if (op.kind == Op::kWriteBack) {
            EXPECT_FALSE(resized[op.file]) << where << ": " << op.file << " was resized, then only written back";
        }
    }
    srtest::TempDir scratch(true);
    const std::string base = scratch / "T";
    std::mt19937 random(17);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind == Op::kSync)
            cuts.push_back(i);
    cuts.push_back(ops.size());
    if (lastOnly)
        cuts.assign(1, ops.size());
    // Whether the write or truncation at i is durable in a crash before op `cut`.
    auto durableBefore = [&](size_t i, size_t cut) {
        for (size_t j = i + 1; j < cut; ++j) {
            if (ops[j].file != ops[i].file)
                continue;
            if (ops[j].kind == Op::kSync)
                return true;
            if (ops[j].kind == Op::kWriteBack)
                for (size_t k = j + 1; k < cut; ++k)
                    if (ops[k].kind == Op::kSync)
                        return true;
        }
        return false;
    };
    for (size_t cut : cuts) {
        // What the syncs before the cut made durable, and what is pending.
        Files durable = before;
        std::vector<Op> pending;
        for (size_t i = 0; i < cut; ++i) {
            if (ops[i].kind == Op::kSync || ops[i].kind == Op::kWriteBack)
                continue;
            if (durableBefore(i, cut))
                applyOp(durable, ops[i]);
            else
                for (Op &piece : pagesOf(ops[i]))
                    pending.push_back(piece);
        }
        std::vector<std::vector<bool>> subsets;
        if (pending.size() <= 8) {
            for (unsigned long mask = 0; mask < (1ul << pending.size()); ++mask) {
                std::vector<bool> chosen(pending.size());
                for (size_t k = 0; k < pending.size(); ++k)
                    chosen[k] = mask >> k & 1;
                subsets.push_back(chosen);
            }
        } else {
            subsets.push_back(std::vector<bool>(pending.size(), false));
            subsets.push_back(std::vector<bool>(pending.size(), true));
            std::bernoulli_distribution coin(0.5);
            for (int s = 0; s < 200; ++s) {
                std::vector<bool> chosen(pending.size());
                for (size_t k = 0; k < pending.size(); ++k)
                    chosen[k] = coin(random);
                subsets.push_back(chosen);
            }
        }
        for (const std::vector<bool> &chosen : subsets) {
            Files state = durable;
            for (size_t k = 0; k < pending.size(); ++k)
                if (chosen[k])
                    applyOp(state, pending[k]);
            for (const auto &[suffix, bytes] : state) {
                std::filesystem::create_directories(std::filesystem::path(base + suffix).parent_path());
                srtest::writeFile(base + suffix, bytes);
            }
            std::string found = read(base);
            ++outcome.states;
            if (found == oldContents) {
                ++outcome.old;
            } else if (found == newContents) {
                ++outcome.fresh;
            } else {
                ADD_FAILURE() << where << ": cut before op " << cut << " of " << ops.size() << " with "
                              << pending.size() << " pending pieces gives "
                              << (found.empty() ? "a set that does not open" : "a mix");
                return outcome;
            }
        }
    }
    return outcome;
}

// A table with a key, an integer and a text column and `rows` rows, committed twice so
// that the writer knows which pages its other generation lacks.
struct Table {
    explicit Table(const std::string &base, int rows) : data("t", SR_PERSISTENT, base.c_str(), nullptr, nullptr, 0)
    {
        EXPECT_EQ(data.checkpoint(1, 0), 0);
        sr_column_struct_t defs[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("n", ZT_INT32),
                                     column("s", ZT_CHAR_PTR)};
        EXPECT_EQ(data.addColumns(defs, 3, 1), 0);
        EXPECT_EQ(data.synchronize(), 0);
        add(0, rows);
        set(0, 1);
    }
    void add(int from, int count)
    {
        EXPECT_EQ(data.checkpoint(1, 0), 0);
        for (int k = from; k < from + count; ++k) {
            std::string s = "text of row " + std::to_string(k);
            zt_value_t key = i32(k), n = i32(k * 3), text = srtest::ptr(s.c_str());
            char *names[] = {const_cast<char *>("k"), const_cast<char *>("n"), const_cast<char *>("s")};
            zt_value_t *values[] = {&key, &n, &text};
            EXPECT_EQ(data.addRow(names, values, 3, 0, 0), 0);
        }
        EXPECT_EQ(data.synchronize(), 0);
    }
    void set(int key, int n)
    {
        EXPECT_EQ(data.checkpoint(1, 0), 0);
        zt_value_t v = i32(n);
        EXPECT_EQ(data.setFieldByKey(i32(key), SRString("n"), &v, 0, 0), 0);
        EXPECT_EQ(data.synchronize(), 0);
    }
    SRTableDat data;
};

struct Scenario {
    const char *what;
    int rows;
    std::function<void(Table &, const std::string &dir)> change;
    size_t maxSyncs = 0; // 0: any number
};

TEST(SRWriteOrder, EveryCrashOrderOfACommitOpensAsTheOldOrTheNewTable)
{
    srtest::Values values;
    const Scenario scenarios[] = {
        // The state and one page of rows overwritten: one sync of the data, one of the key.
        {"a one-field update", 3000, [](Table &t, const std::string &) { t.set(1500, -7); }, 2},
        {"an add that grows every area", 20, [](Table &t, const std::string &) { t.add(1000, 400); }},
        {"a column added to a table with rows", 400,
         [&](Table &t, const std::string &) {
             ASSERT_EQ(t.data.checkpoint(1, 0), 0);
             zt_value_t def = srtest::ptr(values.text("a default"));
             sr_column_struct_t c = column("added", ZT_CHAR_PTR, SR_STANDARD, def);
             ASSERT_EQ(t.data.addColumns(&c, 1, 1), 0);
             ASSERT_EQ(t.data.synchronize(), 0);
         }},
        {"a change that compacts the variable area", 300,
         [&](Table &t, const std::string &) {
             ASSERT_EQ(t.data.checkpoint(1, 0), 0);
             // Longer texts replace every row's: the old ones become dead, half and more.
             for (int k = 0; k < 300; ++k) {
                 zt_value_t v = srtest::ptr(values.text(std::string(40, 'a' + k % 26)));
                 ASSERT_EQ(t.data.setFieldByKey(i32(k), SRString("s"), &v, 0, 0), 0);
             }
             ASSERT_EQ(t.data.synchronize(), 0);
         }},
        {"a copy of another table over it", 40,
         [&](Table &t, const std::string &dir) {
             Table source(dir + "/S", 600);
             std::string flat(SRTableDat::Sizeof(&source.data), '\0');
             SRTableDat::Flatten(&source.data, flat.data());
             SRTableDat::Unflatten(&t.data, flat.data(), "t");
         }},
    };
    for (const Scenario &s : scenarios) {
        srtest::TempDir dir(true);
        const std::string base = dir / "T";
        Table table(base, s.rows);
        const Files before = readSet(base);
        const std::string oldContents = contentsOf(base);
        std::vector<Op> ops;
        {
            Recorder recorder(base);
            s.change(table, dir.path());
            ops = recorder.ops;
        }
        const std::string newContents = contentsOf(base);
        ASSERT_FALSE(oldContents.empty()) << s.what;
        ASSERT_NE(newContents, oldContents) << s.what;
        size_t syncs = 0;
        for (const Op &op : ops)
            syncs += op.kind == Op::kSync;
        if (s.maxSyncs) {
            EXPECT_LE(syncs, s.maxSyncs) << s.what;
        }
        Outcome o = replay(before, ops, oldContents, newContents, s.what);
        EXPECT_GT(o.old, 0) << s.what;
        EXPECT_GT(o.fresh, 0) << s.what;
        std::printf("%-44s %3zu writes and syncs, %zu syncs, %5d crash states: %5d old, %5d new\n", s.what,
                    ops.size(), syncs, o.states, o.old, o.fresh);
    }
}

// The same for a writer that knows nothing of the set (another process's change came
// last): it compares the generations page by page, and still writes only what differs.
TEST(SRWriteOrder, AWriterNewToTheSetWritesOnlyWhatDiffers)
{
    srtest::TempDir dir(true);
    const std::string base = dir / "T";
    { Table table(base, 2000); }
    SRTableDat writer(base.c_str(), nullptr, nullptr);
    const Files before = readSet(base);
    const std::string oldContents = contentsOf(base);
    std::vector<Op> ops;
    {
        Recorder recorder(base);
        ASSERT_EQ(writer.checkpoint(1, 0), 0);
        zt_value_t v = i32(99);
        ASSERT_EQ(writer.setFieldByKey(i32(1999), SRString("n"), &v, 0, 0), 0);
        ASSERT_EQ(writer.synchronize(), 0);
        ops = recorder.ops;
    }
    size_t written = 0, writeBacks = 0;
    for (const Op &op : ops) {
        if (op.kind == Op::kWrite && op.file != ".key")
            written += op.data.size();
        writeBacks += op.kind == Op::kWriteBack;
    }
    // Nor does it know whether the files' blocks are durable: each is synced itself.
    EXPECT_EQ(writeBacks, 0u);
    // The last commit before changed the state and one page of rows; this one changes
    // the state and the last page of rows.
    EXPECT_LE(written, 4 * kPage);
    Outcome o = replay(before, ops, oldContents, contentsOf(base), "a writer new to the set");
    EXPECT_GT(o.old, 0);
    EXPECT_GT(o.fresh, 0);
}

// A writer that wrote its pages but never synced them (killed, or its sync failed) leaves
// them in the page cache only; one of them may hold just what the next writer would put
// there (a page copied to bring the generation level). The next writer, which cannot know
// what is durable, finds that page as it should be and does not write it: it must still
// sync that file before the key turns to it. Both the same writer's next commit and a
// writer new to the set are replayed, the unsynced writes pending throughout.
TEST(SRWriteOrder, PagesLeftUnsyncedByAWriterAreDurableBeforeTheKeyTurnsToThem)
{
    // Syncs fail without doing anything and are not recorded: the writes stay pending.
    struct SyncsFail : Recorder {
        using Recorder::Recorder;
        int synced(int) override { return EIO; }
    };
    // A commit that changes nothing but the state (its change counter).
    auto counterOnly = [](SRTableDat &t) {
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        ASSERT_EQ(t.synchronize(), 0);
    };
    for (const bool sameWriter : {true, false}) {
        const char *what = sameWriter ? "the same writer again" : "a writer new to the set";
        srtest::TempDir dir(true);
        const std::string base = dir / "T";
        // The last commit changed a page of rows: the other generation lacks it.
        Table table(base, 300);
        const Files before = readSet(base);
        const std::string oldContents = contentsOf(base);
        std::vector<Op> ops;
        {
            SyncsFail failing(base);
            ASSERT_EQ(table.data.checkpoint(1, 0), 0);
            EXPECT_NE(table.data.synchronize(), 0) << what;
            ops = failing.ops;
        }
        ASSERT_TRUE(std::any_of(ops.begin(), ops.end(), [](const Op &op) { return op.file == ".rows.0" || op.file == ".rows.1"; }))
            << what << ": the lagging page of rows was written";
        std::unique_ptr<SRTableDat> other;
        if (!sameWriter)
            other = std::make_unique<SRTableDat>(base.c_str(), nullptr, nullptr);
        SRTableDat &writer = sameWriter ? table.data : *other;
        {
            Recorder recorder(base);
            counterOnly(writer);
            ops.insert(ops.end(), recorder.ops.begin(), recorder.ops.end());
        }
        const std::string newContents = contentsOf(base);
        Outcome o = replay(before, ops, oldContents, newContents, what);
        EXPECT_GT(o.old, 0) << what;
        EXPECT_GT(o.fresh, 0) << what;
    }
}

// Commits whose syncs are deferred, then one sync of the set: a crash after it leaves the
// last commit whatever became of the writes the sync did not cover.
TEST(SRWriteOrder, DeferredCommitsAreDurableOnceTheSetIsSynced)
{
    srtest::TempDir dir(true);
    const std::string base = dir / "T";
    Table table(base, 200);
    const Files before = readSet(base);
    std::vector<Op> ops;
    {
        Recorder recorder(base);
        table.data.tableMaps()->deferSyncs(true);
        for (int k = 0; k < 30; ++k)
            table.set(k * 5, 1000 + k);
        table.add(5000, 100);
        ASSERT_EQ(table.data.tableMaps()->syncDeferred(), 0);
        table.data.tableMaps()->deferSyncs(false);
        ops = recorder.ops;
    }
    size_t syncs = 0;
    for (const Op &op : ops)
        syncs += op.kind == Op::kSync;
    EXPECT_LE(syncs, 6u) << "each area's file, the key and their directory, once";
    Outcome o = replay(before, ops, "", contentsOf(base), "deferred commits, then a sync", true);
    EXPECT_EQ(o.fresh, o.states);
    EXPECT_GT(o.states, 1);
}

// A file set made under a DeferredCreation (a copy filled and changed, then made durable
// once), the copy made from the flat form or straight from the source's areas (whose
// pages go to the file as they are copied), its changes written the usual way or in
// place: nothing is synced before the one sync of the set, after which the set opens
// with its last commit whatever became of the rest; before it, the set may be anything
// (the names of its files are durable, so it is there to be deleted).
TEST(SRWriteOrder, ASetCreatedWithDeferredSyncsIsDurableOnceSynced)
{
    srtest::TempDir dir(true);
    Table source(dir / "S", 500);
    std::string flat(SRTableDat::Sizeof(&source.data), '\0');
    SRTableDat::Flatten(&source.data, flat.data());
    const struct {
        const char *what, *name;
        bool direct, inPlace;
    } ways[] = {{"copied from the flat form", "T", false, false},
                {"copied from the areas", "D", true, false},
                {"copied from the areas, changed in place", "P", true, true}};
    for (const auto &way : ways) {
        const bool direct = way.direct;
        SCOPED_TRACE(way.what);
        const std::string base = dir / way.name;
        Files before;
        for (const char *f : kFiles)
            before[f] = "";
        std::vector<Op> ops;
        {
            Recorder recorder(base);
            SRTableMaps::DeferredCreation deferred;
            Table copy(base, 1);
            if (direct) {
                ASSERT_EQ(copy.data.checkpoint(1, 0), 0);
                SRTableDat::ReplaceWith(&copy.data, &source.data, "t");
                ASSERT_EQ(copy.data.synchronize(), 0);
            } else {
                SRTableDat::Unflatten(&copy.data, flat.data(), "t");
            }
            if (way.inPlace) {
                ASSERT_TRUE(copy.data.tableMaps()->writeInPlace());
            }
            for (int k = 0; k < 20; ++k)
                copy.set(k * 7, 2000 + k);
            copy.add(9000, 50);
            ASSERT_EQ(copy.data.tableMaps()->syncDeferred(), 0);
            copy.data.tableMaps()->deferSyncs(false);
            ops = recorder.ops;
        }
        size_t syncs = 0, firstSync = ops.size();
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == Op::kSync || ops[i].kind == Op::kWriteBack) {
                syncs += ops[i].kind == Op::kSync;
                firstSync = std::min(firstSync, i);
            }
        EXPECT_LE(syncs, 6u) << "each area's file, the key and their directory, once";
        for (size_t i = firstSync; i < ops.size(); ++i)
            EXPECT_NE(ops[i].kind, Op::kWrite) << "op " << i << ": a write among the final syncs";
        const std::string made = contentsOf(base);
        ASSERT_FALSE(made.empty());
        Outcome o = replay(before, ops, "", made, "a set created with deferred syncs", true);
        EXPECT_EQ(o.fresh, o.states);
        EXPECT_GT(o.states, 1);
    }
}

// A copy of source at base made under a DeferredCreation straight from its areas, as
// libverupd makes a temporary: nothing synced yet, its commits' syncs deferred.
std::unique_ptr<Table> deferredCopy(const std::string &base, Table &source)
{
    SRTableMaps::DeferredCreation deferred;
    auto copy = std::make_unique<Table>(base, 1);
    EXPECT_EQ(copy->data.checkpoint(1, 0), 0);
    SRTableDat::ReplaceWith(&copy->data, &source.data, "t");
    EXPECT_EQ(copy->data.synchronize(), 0);
    return copy;
}

// A copy whose changes were written in place, then made durable (as a temporary is before
// it is installed): the next commit the usual way, by the copy's own object or by one
// opened anew, is the old or the new table in every crash order, and the new one is what
// the same commit makes of a copy changed the usual way. That commit finds the other
// generation holding nothing of the copy: it must bring all of it level.
TEST(SRWriteOrder, TheCommitAfterChangesWrittenInPlaceIsTheOldOrTheNewInEveryCrashOrder)
{
    srtest::TempDir dir(true);
    Table source(dir / "S", 500);
    auto change = [](SRTableDat &t) {
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        for (int k = 0; k < 500; k += 11) {
            zt_value_t v = i32(-k);
            ASSERT_EQ(t.setFieldByKey(i32(k), SRString("n"), &v, 0, 0), 0);
        }
        for (int k = 9100; k < 9400; ++k) {
            zt_value_t key = i32(k), n = i32(k), text = srtest::ptr("a row added after the install");
            char *names[] = {const_cast<char *>("k"), const_cast<char *>("n"), const_cast<char *>("s")};
            zt_value_t *values[] = {&key, &n, &text};
            ASSERT_EQ(t.addRow(names, values, 3, 0, 0), 0);
        }
        ASSERT_EQ(t.synchronize(), 0);
    };
    for (bool sameWriter : {true, false}) {
        SCOPED_TRACE(sameWriter ? "by the copy's own object" : "by an object opened anew");
        std::string oldOf[2], newOf[2];
        for (bool inPlace : {false, true}) {
            const std::string base = dir / (std::string(sameWriter ? "same" : "new") + (inPlace ? "P" : "U"));
            std::unique_ptr<Table> copy = deferredCopy(base, source);
            if (inPlace) {
                ASSERT_TRUE(copy->data.tableMaps()->writeInPlace());
            }
            for (int k = 0; k < 20; ++k)
                copy->set(k * 7, 2000 + k);
            copy->add(9000, 50);
            ASSERT_EQ(copy->data.tableMaps()->syncDeferred(), 0);
            copy->data.tableMaps()->deferSyncs(false);
            std::unique_ptr<SRTableDat> other;
            if (!sameWriter)
                other = std::make_unique<SRTableDat>(base.c_str(), nullptr, nullptr);
            SRTableDat &writer = sameWriter ? copy->data : *other;
            oldOf[inPlace] = contentsOf(base);
            const Files before = readSet(base);
            std::vector<Op> ops;
            {
                Recorder recorder(base);
                change(writer);
                ops = recorder.ops;
            }
            newOf[inPlace] = contentsOf(base);
            if (!inPlace)
                continue;
            Outcome o = replay(before, ops, oldOf[1], newOf[1], "the commit after changes written in place");
            EXPECT_GT(o.old, 0);
            EXPECT_GT(o.fresh, 0);
        }
        ASSERT_FALSE(oldOf[0].empty());
        EXPECT_TRUE(oldOf[1] == oldOf[0]) << "the copy changed in place holds another table";
        EXPECT_TRUE(newOf[1] == newOf[0]) << "the commit after it makes another table";
    }
}

// A set made under a DeferredCreation (copied, changed, its syncs deferred), made durable
// by one sync of the set, then committed the usual way twice by the same writer, which
// knows what the other generation lacks: that generation's files were written without a
// sync, and those the commits leave unchanged must be synced too before the key turns to
// them. Recorded from the set's creation: before its sync any state goes; after it, each
// cut leaves the set as the last step that returned left it or as the next.
TEST(SRWriteOrder, ASetMadeWithDeferredSyncsKeepsTheFilesItsNextCommitsTurnTo)
{
    srtest::TempDir dir(true), scratch(true);
    Table source(dir / "S", 500);
    const std::string base = dir / "T";
    // The flat form's length and hash, readable in a failure.
    auto describe = [](const std::string &at) {
        const std::string flat = contentsOf(at);
        return flat.empty() ? std::string("a set that does not open")
                            : std::to_string(flat.size()) + " bytes, hash " +
                                  std::to_string(std::hash<std::string>()(flat));
    };
    srcrash::Recording rec;
    std::vector<std::string> steps = {"*"};
    {
        srcrash::Recorder recorder(dir.path());
        std::unique_ptr<Table> copy = deferredCopy(base, source);
        copy->set(7, 2000);
        ASSERT_EQ(copy->data.tableMaps()->syncDeferred(), 0);
        copy->data.tableMaps()->deferSyncs(false);
        recorder.mark("durable");
        steps.push_back(describe(base));
        for (int v : {3000, 4000}) {
            copy->set(11, v);
            recorder.mark("committed");
            steps.push_back(describe(base));
        }
        rec = recorder.finish();
    }
    ASSERT_NE(steps[1], "a set that does not open");
    srcrash::Outcome o = srcrash::replay(rec, steps, "/T", scratch.path(), describe, "a set made with deferred syncs");
    EXPECT_EQ(o.failure, "");
    EXPECT_GT(o.asAfter, 0);
}

// Every regular file below root, by its path from root (beginning with "/").
Files readTree(const std::string &root)
{
    Files files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[e.path().string().substr(root.size())] = srtest::readFile(e.path().string());
    return files;
}

// What a tree at root holds of the table and its temporary: their rows, or "none"; ""
// when the tree cannot be opened or a table named by its entry cannot be read.
std::string tableAndTemporary(const std::string &root)
{
    try {
        SRRegistry registry("replay");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        std::string found;
        for (const char *name : {"/d/t", "/d/t__tmp"}) {
            found += name;
            try {
                SRReference<SRTable> t = tree->tableReference(name);
                for (const auto &[k, v] : srtest::rowsOf(*t))
                    found += " " + std::to_string(k) + "=" + std::to_string(v);
            } catch (const SRException &e) {
                if (e.code() != SR_NO_TABLE)
                    return "";
                found += " none";
            }
            found += "\n";
        }
        return found;
    } catch (...) {
        return "";
    }
}

// A table put in place of another by pointing its entry at the other's files: in every
// crash order of that one commit the tree opens with the table and its temporary as they
// were, or with the temporary's rows in the table and no temporary; never a mix, a lost
// table or a table whose files are gone.
TEST(SRWriteOrder, ATableInstalledByItsEntryIsTheOldOrTheNewInEveryCrashOrder)
{
    srtest::TempDir dir(true);
    const std::string root = dir / "tree";
    {
        SRRegistry registry("make");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        ASSERT_EQ(tree->createDirectory("/d", 0), 0);
        SRReference<SRTable> t = srtest::kvsTable(*tree, "/d/t");
        for (zt_uint32_t k = 0; k < 300; ++k)
            ASSERT_EQ(srtest::addKvs(*t, k, 1), 0);
        SRReference<SRTable> tmp = srtest::kvsTable(*tree, "/d/t__tmp");
        for (zt_uint32_t k = 0; k < 500; k += 2)
            ASSERT_EQ(srtest::addKvs(*tmp, k, 2), 0);
    }
    std::string oldContents;
    Files before;
    std::vector<Op> ops;
    std::string seenThroughHandle;
    {
        SRRegistry registry("install");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        auto *local = dynamic_cast<SRLocalTree *>(tree.object());
        ASSERT_NE(local, nullptr);
        SRReference<SRTable> open = tree->tableReference("/d/t");
        // A writer that knows the topology's other generation, as one does after its
        // first change.
        oldContents = tableAndTemporary(root);
        ASSERT_FALSE(oldContents.empty());
        ASSERT_EQ(tree->createDirectory("/e", 0), 0);
        before = readTree(root);
        Recorder recorder(root);
        ASSERT_EQ(local->installTableFiles("/d/t__tmp", "/d/t"), 0);
        ops = recorder.ops;
        const auto rows = srtest::rowsOf(*open);
        seenThroughHandle = std::to_string(rows.size()) + (rows.empty() ? "" : " v=" + std::to_string(rows.begin()->second));
    }
    EXPECT_EQ(seenThroughHandle, "250 v=2") << "a table open across the switch shows the new contents";
    const std::string newContents = tableAndTemporary(root);
    ASSERT_NE(newContents, oldContents);
    EXPECT_NE(newContents.find("/d/t__tmp none"), std::string::npos) << newContents.substr(0, 200);
    size_t syncs = 0, written = 0, marks = 0;
    for (const Op &op : ops) {
        syncs += op.kind == Op::kSync;
        if (op.kind == Op::kWrite && op.file.find(".key") == std::string::npos)
            written += op.data.size();
        // Besides the topology only the old set's replaced mark, before any sync, so
        // that processes holding the set see it before the commit can take effect.
        const bool mark = op.kind == Op::kWrite && op.file.rfind("/Data/", 0) == 0 && op.file.size() > 4 &&
                          op.file.compare(op.file.size() - 4, 4, ".key") == 0 && op.offset == 1 && op.data == "\x01";
        if (mark) {
            EXPECT_EQ(syncs, 0u) << "the mark goes before the commit";
        }
        marks += mark;
        EXPECT_TRUE(mark || op.file.rfind("/Data/", 0) == std::string::npos)
            << op.file << ": only the topology and the old set's mark are written";
    }
    EXPECT_EQ(marks, 1u);
    EXPECT_LE(written, 4 * kPage) << "no table contents are copied";
    Outcome o = replay(before, ops, oldContents, newContents, "a table installed by its entry", false,
                       tableAndTemporary);
    EXPECT_GT(o.old, 0);
    EXPECT_GT(o.fresh, 0);
    std::printf("a table installed by its entry: %zu writes and syncs, %zu syncs, %d crash states: %d old, %d new\n",
                ops.size(), syncs, o.states, o.old, o.fresh);
}

// A tree change that alters no entry (a copy onto an existing table) writes the table
// and nothing of the topology; one that does (a new directory) commits the topology.
TEST(SRWriteOrder, ATreeChangeWithoutEntriesChangedLeavesTheTopologyAlone)
{
    srtest::TempDir dir(true);
    const std::string root = dir / "tree";
    SRRegistry registry("copy");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    for (const char *name : {"/t", "/u"}) {
        SRReference<SRTable> t = srtest::kvsTable(*tree, name);
        for (zt_uint32_t k = 0; k < 50; ++k)
            ASSERT_EQ(srtest::addKvs(*t, k, name[1]), 0);
    }
    struct Case {
        const char *what;
        std::function<int()> change;
        bool topologyWritten;
    } cases[] = {
        {"a copy onto an existing table", [&] { return tree->copyTable(tree->tableReference("/t"), "/u", 0, 1); }, false},
        {"a new directory", [&] { return tree->createDirectory("/d", 0); }, true},
    };
    for (const Case &c : cases) {
        Recorder recorder(root);
        ASSERT_EQ(c.change(), 0) << c.what;
        bool topology = false, data = false;
        for (const Op &op : recorder.ops) {
            topology = topology || op.file.rfind("/Metadata/TopologyTable", 0) == 0;
            data = data || op.file.rfind("/Data/", 0) == 0;
        }
        EXPECT_EQ(topology, c.topologyWritten) << c.what;
        EXPECT_EQ(data, !c.topologyWritten) << c.what;
    }
    EXPECT_EQ(srtest::rowsOf(*tree->tableReference("/u")), srtest::rowsOf(*tree->tableReference("/t")));
}

// Tables made by creation, copy and move, then changed twice (so that the key turns to
// each generation): every crash order of the whole, names of new files included, leaves
// the tree as it was before the step in progress or after it, and after a step returned
// never before it. Each step is its own mark: a cut after a creation returned finds the
// table whole, whatever the later steps had outstanding.
TEST(SRWriteOrder, TablesMadeByCreationCopyOrMoveSurviveEveryCrashOrder)
{
    using Step = std::function<int(SRTree &)>;
    auto update = [](const char *path, zt_int64_t v) {
        return Step([=](SRTree &tree) { return srtest::setV(*tree.tableReference(path), 1, v); });
    };
    const struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"a table created, then changed twice",
         {[](SRTree &tree) { return srtest::kvsTable(tree, "/d/t") ? 0 : -1; },
          [](SRTree &tree) { return srtest::addKvs(*tree.tableReference("/d/t"), 1, 10); }, update("/d/t", 11)}},
        {"a table copied to a new name",
         {[](SRTree &tree) { return tree.copyTable(tree.tableReference("/s"), "/d/c", 0, 0); }, update("/d/c", 21),
          update("/d/c", 22)}},
        {"a table moved to a new name",
         {[](SRTree &tree) { return tree.copyTable(tree.tableReference("/s"), "/d/m", 1, 0); }, update("/d/m", 31),
          update("/d/m", 32)}},
        {"a table moved onto another",
         {[](SRTree &tree) { return tree.copyTable(tree.tableReference("/s"), "/e", 1, 1); }, update("/e", 41),
          update("/e", 42)}},
        {"a directory copied",
         {[](SRTree &tree) { return tree.copyResources(tree.registry()->referenceTo(&tree), "/d", "/c", 0, 0); },
          update("/c/u", 51), update("/c/u", 52)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        srtest::TempDir dir(true), scratch(true);
        const std::string root = dir / "tree";
        {
            SRRegistry registry("make");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            ASSERT_EQ(tree->createDirectory("/d", 0), 0);
            for (const char *name : {"/s", "/e", "/d/u"}) {
                SRReference<SRTable> t = srtest::kvsTable(*tree, name);
                for (zt_uint32_t k = 0; k < 6; ++k)
                    ASSERT_EQ(srtest::addKvs(*t, k, name[1] + k), 0);
            }
        }
        std::vector<std::string> steps = {srcrash::describeTree(root)};
        srcrash::Recording rec;
        {
            SRRegistry registry("steps");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            srcrash::Recorder recorder(dir.path());
            for (const Step &step : c.steps) {
                ASSERT_EQ(step(*tree), 0);
                recorder.mark("returned");
                steps.push_back(srcrash::describeTree(root));
            }
            rec = recorder.finish();
        }
        for (size_t k = 1; k < steps.size(); ++k)
            ASSERT_NE(steps[k], steps[k - 1]) << "step " << k;
        srcrash::Outcome o = srcrash::replay(rec, steps, "/tree", scratch.path(), srcrash::describeTree, c.what, 60);
        EXPECT_EQ(o.failure, "");
        EXPECT_GT(o.asBefore, 0);
        EXPECT_GT(o.asAfter, 0);
        std::printf("%-40s %4zu writes and syncs, %6d crash states: %5d as before the step, %5d after\n", c.what,
                    rec.ops.size(), o.states, o.asBefore, o.asAfter);
    }
}

} // namespace
