// Power cuts in a run of random tree changes: a tree is made, then tables are created,
// filled, changed, copied, moved (to new names and onto other tables), deleted, and
// directories made and copied, each a step that returns before the next begins. What
// the engine wrote is recorded (sr_crash_replay.h) and the power cut at random syncs:
// only what was synced survives, with random subsets of what was still outstanding (the
// pages of unsynced writes, the names of a directory not synced since they changed).
// Each state must open as the tree after the last step that returned, or after the step
// in progress: a table whose creation, copy or move returned is there, whole.
//   SR_POWER_ROUNDS   rounds, each a run of its own (default 4; tools/power-loss runs 40)
//   SR_POWER_CUTS     cuts replayed a round, chosen at random (default 60; 0: every one)
//   SR_POWER_SEED     the first round's seed (default 1)
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "sr_crash_replay.h"
#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

int setting(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

// The run of one round: its steps, each a change of the tree through the public
// operations, drawn from the seed. Every kind of step comes at least once.
class Changes {
public:
    Changes(SRTree &tree, unsigned seed) : tree_(tree), rng_(seed) {}

    // One step; false when the draw found nothing to do it on (another is drawn).
    bool step(int kind)
    {
        switch (kind) {
        case 0: { // a table created, empty
            const std::string path = fresh();
            srtest::kvsTable(tree_, path.c_str());
            tables_.push_back(path);
            return true;
        }
        case 1: { // rows added and changed in one transaction
            if (tables_.empty())
                return false;
            SRReference<SRTable> t = tree_.tableReference(pick().c_str());
            SRReference<SRTransaction> tx = tree_.transactionReference();
            auto rows = srtest::rowsOf(*t);
            const int n = draw(1, 12);
            for (int i = 0; i < n; ++i) {
                const zt_uint32_t k = static_cast<zt_uint32_t>(draw(0, 40));
                const zt_int64_t v = draw(0, 1 << 20);
                const int rc = rows.count(k) ? srtest::setV(*t, tx, k, v)
                                             : srtest::addKvs(*t, tx, k, v, "text that takes the variable area");
                EXPECT_EQ(rc, 0);
                rows[k] = v;
            }
            EXPECT_EQ(tx->commit(), 0);
            return true;
        }
        case 2:   // copied to a new name
        case 3: { // moved to a new name
            if (tables_.empty())
                return false;
            const std::string from = pick(), to = fresh();
            EXPECT_EQ(tree_.copyTable(tree_.tableReference(from.c_str()), to.c_str(), kind == 3, 0), 0) << from;
            if (kind == 3)
                forget(from);
            tables_.push_back(to);
            return true;
        }
        case 4:   // copied onto another table
        case 5: { // moved onto another table
            if (tables_.size() < 2)
                return false;
            const std::string from = pick();
            std::string to = pick();
            if (to == from)
                return false;
            EXPECT_EQ(tree_.copyTable(tree_.tableReference(from.c_str()), to.c_str(), kind == 5, 1), 0) << from;
            if (kind == 5)
                forget(from);
            return true;
        }
        case 6: { // deleted
            if (tables_.size() < 3)
                return false;
            const std::string path = pick();
            EXPECT_EQ(tree_.deleteTable(path.c_str()), 0) << path;
            forget(path);
            return true;
        }
        case 7: { // a directory made
            const std::string path = "/d" + std::to_string(++names_);
            EXPECT_EQ(tree_.createDirectory(path.c_str(), 0), 0);
            directories_.push_back(path);
            return true;
        }
        default: { // a directory and its tables copied to a new one
            if (directories_.empty())
                return false;
            const std::string from = directories_[static_cast<size_t>(draw(0, int(directories_.size()) - 1))];
            const std::string to = "/d" + std::to_string(++names_);
            SRReference<SRTree> self = tree_.registry()->referenceTo(&tree_);
            EXPECT_EQ(tree_.copyResources(self, from.c_str(), to.c_str(), 0, 0), 0) << from;
            directories_.push_back(to);
            for (const std::string &e : srtest::listingOf(tree_, to.c_str(), 1))
                if (e[0] == 't')
                    tables_.push_back(e.substr(2));
            return true;
        }
        }
    }
    static constexpr int kKinds = 9;

    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

private:
    // A new table's path: at the root or in one of the directories.
    std::string fresh()
    {
        std::string dir = directories_.empty() || draw(0, 1) == 0
                              ? ""
                              : directories_[static_cast<size_t>(draw(0, int(directories_.size()) - 1))];
        return dir + "/t" + std::to_string(++names_);
    }
    std::string pick() { return tables_[static_cast<size_t>(draw(0, int(tables_.size()) - 1))]; }
    void forget(const std::string &path) { tables_.erase(std::find(tables_.begin(), tables_.end(), path)); }

    SRTree &tree_;
    std::mt19937 rng_;
    std::vector<std::string> tables_, directories_;
    int names_ = 0;
};

TEST(PowerLoss, EveryCutOfARunOfTreeChangesLeavesTheLastStepThatReturnedOrTheNext)
{
    const int rounds = setting("SR_POWER_ROUNDS", 4), cuts = setting("SR_POWER_CUTS", 60),
              seed = setting("SR_POWER_SEED", 1);
    int passed = 0;
    for (int round = 0; round < rounds; ++round) {
        const unsigned s = static_cast<unsigned>(seed + round);
        srtest::TempDir dir(true), scratch(true);
        const std::string root = dir / "tree";
        std::vector<std::string> steps = {srcrash::describeTree(root)};
        srcrash::Recording rec;
        {
            srcrash::Recorder recorder(dir.path());
            SRRegistry registry("power");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            recorder.mark("made");
            steps.push_back(srcrash::describeTree(root));
            Changes run(*tree, s);
            // Every kind once (a directory first, so that some tables go into one), then
            // kinds drawn at random.
            std::vector<int> kinds = {7, 0, 1, 2, 3, 0, 1, 4, 5, 8, 6};
            for (int i = 0; i < 24; ++i)
                kinds.push_back(run.draw(0, Changes::kKinds - 1));
            for (int kind : kinds) {
                if (!run.step(kind))
                    continue;
                recorder.mark("returned");
                steps.push_back(srcrash::describeTree(root));
            }
            rec = recorder.finish();
        }
        const std::string where = "round " + std::to_string(round) + " (seed " + std::to_string(s) + ")";
        srcrash::Outcome o = srcrash::replay(rec, steps, "/tree", scratch.path(), srcrash::describeTree, where, 4,
                                             static_cast<size_t>(cuts), s, 2);
        EXPECT_EQ(o.failure, "");
        passed += o.failure.empty();
        std::printf("%s: %zu steps, %zu writes and syncs, %d states after a cut: %d as after the last step that "
                    "returned, %d as after the next\n",
                    where.c_str(), steps.size() - 1, rec.ops.size(), o.states, o.asBefore, o.asAfter);
    }
    std::printf("power-loss rounds: %d of %d passed\n", passed, rounds);
}

} // namespace
