// Resource objects are counted, not owned: binding and unbinding through the class,
// deleteRcp of a free and of a bound object, the registry's walks over objects marked
// deleted, the class's destructor, the variety of the constructor with values, an
// unbalanced unreserve, and a worker's reserve racing deleteRcp on real threads. Runs in
// the harness (a real rm_init for RMFTest gives the class its id).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <rmf.h>

#include "rmf_test_node.h"
#include "rmf_test_records.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;
using rmftest::calls;

namespace {

const std::string kTrace = "/tmp/rmf_lifetime_test.trace";

// Atomic because the racing test frees widgets from two threads. SetUp clears both, and TearDown
// requires them to be equal.
std::atomic<int> g_made{0}, g_freed{0};

class Widget : public RMRcp {
public:
    Widget(const zt_resource_handle_t *h, RMRccp *c) : RMRcp(h, c, 1u) { ++g_made; }
    Widget(const zt_resource_handle_t *h, RMRccp *c, rm_attribute_value_t *v, unsigned n) : RMRcp(h, c, v, n)
    {
        ++g_made;
    }
    // Counting here lets the tests see the moment an object is freed without touching the object
    // afterwards.
    ~Widget() override { ++g_freed; }
};

// A class whose factory makes a widget for handles whose id4 is odd, none otherwise.
class Widgets : public RMRccp {
public:
    Widgets(RMRmcp *rmcp) : RMRccp(rmftest::widgetClass(), rmcp, 2 | 4) {}
    RMRcp *createRCP(zt_resource_handle_t *h, cu_error_t **) override
    {
        // An even id4 gives null without filling in an error, and bindRCP then answers with its
        // own 2610-808 text, as handle 6 shows below.
        return (h->id.id4 & 1) ? new Widget(h, this) : nullptr;
    }
};

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 1) {}
};

// Handles differ in id4 alone, so the same n names the same resource; the initialiser zeroes the
// remaining fields.
zt_resource_handle_t handle(unsigned n)
{
    zt_resource_handle_t h{};
    h.header = 0x4003;
    h.id.id1 = 0x1234;
    h.id.id4 = n;
    return h;
}

class Lifetime : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(rmftest::rm_init_node(kTrace), 0); }
    void SetUp() override
    {
        calls().clear();
        g_made = g_freed = 0;
        rmcp = new Cp;
        rccp = new Widgets(rmcp);
    }
    void TearDown() override
    {
        // The class goes first because it was built with a pointer to rmcp. Its destructor frees
        // any objects left over, so the counts are compared after it.
        delete rccp;
        delete rmcp;
        EXPECT_EQ(g_made.load(), g_freed.load());
    }
    void bind(std::vector<zt_resource_handle_t> &hs)
    {
        std::vector<rm_bind_RCP_data_t> data;
        // The data points into `hs`, so the vector must not grow before bindRCP returns. Tokens
        // count up from 100 and identify each entry in the logged responses.
        for (size_t i = 0; i < hs.size(); ++i)
            data.push_back({&hs[i], reinterpret_cast<rm_lib_token_t>(100 + i)});
        rccp->bindRCP(rec.bindRcpResponse(), data.data(), static_cast<unsigned>(data.size()));
    }
    void unbind(std::vector<RMRcp *> rcps)
    {
        rccp->unbindRCP(rec.unbindRcpResponse(), rcps.data(), static_cast<unsigned>(rcps.size()));
    }
    static std::string joined()
    {
        std::string s;
        for (const std::string &c : calls())
            s += c + "\n";
        // Empties the log, so each expectation covers just the calls made since the previous one.
        calls().clear();
        return s;
    }
    static int live(RMRccp *c)
    {
        int n = 0;
        c->enumerateRcps([](void *a, RMRcp *, int) { return ++*static_cast<int *>(a), 1; }, &n);
        return n;
    }

    Cp *rmcp = nullptr;
    Widgets *rccp = nullptr;
    rmftest::Records rec;
};

TEST_F(Lifetime, BindingTwiceHoldsTheOneObjectTwice)
{
    std::vector<zt_resource_handle_t> hs = {handle(1), handle(1)};
    bind(hs);
    EXPECT_EQ(joined(), "BindRCPResponse 100\nBindRCPResponse 101\nResponseComplete\n");
    EXPECT_EQ(g_made.load(), 1);
    RMRcp *w = rccp->findRcpByHandle(&hs[0]);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getLibraryToken(), reinterpret_cast<void *>(101));
    // The creator's reference and two bindings: deleteRcp and one unbinding keep it.
    w->deleteRcp();
    EXPECT_EQ(rccp->findRcpByHandle(&hs[0]), nullptr);
    // The object holds one token, that of the latest binding, so the test sets the token before
    // each unbinding to tell the two responses apart.
    w->setLibraryToken(reinterpret_cast<void *>(100));
    unbind({w});
    EXPECT_EQ(g_freed.load(), 0);
    w->setLibraryToken(reinterpret_cast<void *>(101));
    unbind({w});
    EXPECT_EQ(g_freed.load(), 1);
    EXPECT_EQ(joined(), "UnbindRCPResponse 100 ok\nResponseComplete\nUnbindRCPResponse 101 ok\nResponseComplete\n");
}

TEST_F(Lifetime, UnbindingAnUnboundObjectIsRefusedAndLeavesItsCount)
{
    zt_resource_handle_t h = handle(3);
    Widget *w = new Widget(&h, rccp);
    // The refusal must not lower the count. If it did, the object would already be freed here and
    // the deleteRcp below would use a dead pointer.
    unbind({w});
    EXPECT_EQ(joined(), "UnbindRCPResponse 0 Invalid handle specified.\nResponseComplete\n");
    w->deleteRcp(); // the creator's reference was the only one
    EXPECT_EQ(g_freed.load(), 1);
    EXPECT_EQ(live(rccp), 0);
}

TEST_F(Lifetime, DeletingABoundObjectKeepsItUntilUnbound)
{
    std::vector<zt_resource_handle_t> hs = {handle(5), handle(6)};
    bind(hs);
    EXPECT_EQ(joined(), "BindRCPResponse 100\nBindRCPErrorResponse 101 2610-808 The specified resource class or "
                        "resource handle was not valid.\nResponseComplete\n");
    RMRcp *w = rccp->findRcpByHandle(&hs[0]);
    ASSERT_NE(w, nullptr);
    w->deleteRcp();
    EXPECT_EQ(g_freed.load(), 0);
    EXPECT_TRUE(w->isDeleted());
    EXPECT_EQ(rccp->findRcpByHandle(&hs[0]), nullptr);
    EXPECT_EQ(rccp->findAndReserveRcp(&hs[0]), nullptr);
    EXPECT_EQ(live(rccp), 0);
    // Bound again meanwhile: a new object, the deleted one is not found.
    bind(hs);
    joined();
    EXPECT_EQ(g_made.load(), 2);
    RMRcp *fresh = rccp->findRcpByHandle(&hs[0]);
    EXPECT_NE(fresh, w);
    unbind({w});
    EXPECT_EQ(g_freed.load(), 1);
    // The new object has two references, the creator's and the binding's, so unbinding leaves one
    // and deleteRcp frees it.
    unbind({fresh});
    fresh->deleteRcp();
    EXPECT_EQ(g_freed.load(), 2);
}

TEST_F(Lifetime, WalksSkipObjectsMarkedDeleted)
{
    zt_resource_handle_t a = handle(7), b = handle(9);
    Widget *first = new Widget(&a, rccp); // the list's last node
    Widget *second = new Widget(&b, rccp);
    // The extra reservation keeps the object in the list after deleteRcp, which would otherwise
    // free it and leave no deleted node to skip.
    first->reserve();
    first->deleteRcp();
    std::vector<std::pair<RMRcp *, int>> seen;
    rccp->enumerateRcps(
        [](void *v, RMRcp *r, int last) {
            static_cast<std::vector<std::pair<RMRcp *, int>> *>(v)->push_back({r, last});
            return 1;
        },
        &seen);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, second);
    EXPECT_EQ(seen[0].second, 0); // the last node holds a deleted object: never isLast
    first->unreserve();
    EXPECT_EQ(g_freed.load(), 1);
    second->deleteRcp();
}

TEST_F(Lifetime, TheClassDeletesItsObjectsWhateverTheirCount)
{
    zt_resource_handle_t a = handle(11), b = handle(13);
    Widget *w = new Widget(&a, rccp);
    new Widget(&b, rccp);
    w->reserve();
    w->reserve();
    // The counts are 3 and 1 at this point and both objects are freed, so a reservation does not
    // protect an object from the end of its class.
    delete rccp;
    rccp = nullptr;
    EXPECT_EQ(g_freed.load(), 2);
    rccp = new Widgets(rmcp);
}

TEST_F(Lifetime, VarietyOfTheConstructorWithValues)
{
    // A local object, so it is destroyed at the end of the test body, before TearDown deletes the
    // rmcp it refers to.
    RMRccp byName("Test.Widget", RM_OBJECT_BASIC, rmcp);
    rm_attribute_value_t variety7{2, ZT_UINT32, {}};
    variety7.rm_value.val_uint32 = 7;
    rm_attribute_value_t size{6, ZT_INT32, {}};
    // The same 7 as the variety on purpose: a constructor that took the first value without
    // looking at its attribute id would return 7 where 1 is expected.
    size.rm_value.val_int32 = 7;
    rm_attribute_value_t laterVariety[] = {size, variety7};
    struct Row {
        const char *what;
        RMRccp *cls;
        rm_attribute_value_t *values;
        unsigned count;
        unsigned variety;
    } rows[] = {
        {"Variety first", rccp, &variety7, 1, 7},
        {"no values: the default", rccp, nullptr, 0, 1},
        {"Variety not first", rccp, laterVariety, 2, 1},
        {"a class built by name", &byName, &variety7, 1, 1},
    };
    unsigned n = 21;
    for (const Row &r : rows) {
        zt_resource_handle_t h = handle(n += 2);
        Widget *w = new Widget(&h, r.cls, r.values, r.count);
        EXPECT_EQ(w->getResourceVariety(), r.variety) << r.what;
        w->deleteRcp();
    }
}

TEST_F(Lifetime, UnreserveToZeroOfALiveObjectStopsTheProcess)
{
    zt_resource_handle_t h = handle(41);
    Widget *w = new Widget(&h, rccp);
    // EXPECT_DEATH runs the statement in a child process, so the count in this process is still 1
    // and the object has to be deleted normally afterwards.
    EXPECT_DEATH(w->unreserve(), "not marked deleted");
    w->deleteRcp();
}

// A worker finds and reserves the object while the creator deletes it: whichever
// returns the last reservation frees it, once.
TEST_F(Lifetime, ReserveRacingDeleteFreesEveryObjectOnce)
{
    constexpr int kRounds = 10000;
    // Both counters start at -1, so that the worker waits for round 0 and the creator waits for
    // its completion.
    std::atomic<int> round{-1};
    std::atomic<int> done{-1};
    std::atomic<int> reserved{0};
    zt_resource_handle_t h = handle(51);
    std::thread worker([&] {
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() < r)
                std::this_thread::yield();
            // Finding and reserving have to be one step: between a separate find and reserve the
            // creator could free the object. Null is a valid result when the deletion came first.
            // After unreserve the worker must not use `w` again.
            if (RMRcp *w = rccp->findAndReserveRcp(&h)) {
                ++reserved;
                w->unreserve();
            }
            done.store(r);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        Widget *w = new Widget(&h, rccp);
        // Published after the object is built, so the worker's search overlaps with the deleteRcp
        // on the next line.
        round.store(r);
        w->deleteRcp();
        // Every round uses the same handle, so the next object is made only after the worker has
        // finished with this one.
        while (done.load() < r)
            std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(g_made.load(), kRounds);
    EXPECT_EQ(g_freed.load(), kRounds);
    EXPECT_EQ(live(rccp), 0);
}

} // namespace
