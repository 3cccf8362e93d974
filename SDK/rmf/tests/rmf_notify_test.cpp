// The framework's handling of its own changes, on a real rm_init for RMFTest: each kind
// (a resource defined, undefined, changed; class attributes changed) in each phase
// reaches the class's and the resource object's outcome operations; a bound object's
// monitoring bits give the "ConfigChanged" and "ChangedAttributes" notifications (the
// library's notification entries replaced by recorders); the change monitors compare
// the committed row with the values before a cycle's first change; the cache of the
// resource table is dropped once per commit; a commit step that throws is reported as
// a warning and the cycle goes on. Runs in the harness.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>
#include <rmf.h>
#include <tr_trace.h>

#include "rmf_control_internal.h"
#include "rmf_test_node.h"
#include "rmf_test_records.h"
#include "rmf_test_widget.h"
#include "rmf_verupd_internal.h"
#include "vu_test_util.h"

using namespace kestiv_rmf;

namespace {

// The suite's rm_init traces to this file, and the last test reads the same file back through
// traceview to find a thrown step's text.
const std::string kTrace = "/tmp/rmf_notify_test.trace";
// Persistent attribute ids of the widget resource. The expected texts print them as numbers: "6=5"
// is SIZE with the value 5.
enum Attr { NAME = 0, HANDLE = 1, VARIETY = 2, NODES = 3, TYPE = 4, AGGREGATE = 5, SIZE = 6 };
// Dynamic ids count from 0 on their own, so a number means something only together with its
// notification: 2 is VARIETY in a persistent one and CONFIG_CHANGED in a dynamic one.
enum Dyn { LOAD = 0, STATUS = 1, CONFIG_CHANGED = 2, CHANGED_ATTRS = 3 };
// The class's dynamic ids: "reportDynAttributeValues 0" is expected after a definition and
// "reportDynAttributeValues 1" after an undefinition.
enum ClassDyn { RES_DEFINED = 0, RES_UNDEFINED = 1, C_CONFIG_CHANGED = 2, C_CHANGED_ATTRS = 3 };

// Everything the test observes, in order.
std::vector<std::string> &log()
{
    // One list for the control point, class, widgets and recorders, so a single string comparison
    // checks the order across all of them. No lock guards it.
    static std::vector<std::string> l;
    return l;
}
// Hands out the log as one line per entry and empties it, so an expectation covers just what
// happened since the previous call. A bare call discards the entries of a setup step.
std::string taken()
{
    std::string s;
    for (const std::string &e : log())
        s += e + "\n";
    log().clear();
    return s;
}

// An attribute as "id=value" for numbers, strings and string arrays, else its id.
std::string valueText(const rm_attribute_value_t &v)
{
    // The id always comes first. Types not handled below end as the bare id, so a handle shows as
    // "1" and the expected texts need no handle value.
    std::string s = std::to_string(v.rm_attribute_id);
    if (v.rm_data_type == ZT_INT32)
        return s + "=" + std::to_string(v.rm_value.val_int32);
    if (v.rm_data_type == ZT_CHAR_PTR)
        return s + "=" + (v.rm_value.ptr_char ? v.rm_value.ptr_char : "null");
    if (v.rm_data_type == ZT_CHAR_PTR_ARRAY) {
        s += "={";
        // A null array gives "3={}" because the loop ends at once; two names give "3={Name,Size}".
        // The element pointers themselves are not checked for null.
        for (zt_uint32_t i = 0; v.rm_value.ptr_array && i < v.rm_value.ptr_array->element_count; ++i)
            s += std::string(i ? "," : "") + v.rm_value.ptr_array->elements[i].ptr_char;
        return s + "}";
    }
    return s;
}
// Joins the values with single spaces and gives an empty string for n = 0, which is why an
// operation called without values is logged with a trailing space, as in "createRCP ".
std::string listText(rm_attribute_value_t *v, unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += (i ? " " : "") + valueText(v[i]);
    return s;
}

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 0) {}
    void asyncError(rm_async_error_level_t level, int code, cu_error_t *) override
    {
        // The code is reduced to 1 for nonzero and 0 for zero, so the expected text depends on the
        // level but not on a particular error number.
        log().push_back("asyncError " + std::to_string(level) + " " + std::to_string(code != 0));
    }
};

// The resource object's side of a change. Definitions and undefinitions are logged by the class
// below, since the object does not exist yet or is already gone at their commit.
class Widget final : public RMRcp {
public:
    Widget(zt_resource_handle_t *h, RMRccp *c, rm_attribute_value_t *v, unsigned n) : RMRcp(h, c, v, n) {}
    void chgResourceApplied(rm_attribute_value_t *v, unsigned n, zt_structured_data_t *) override
    {
        log().push_back("chgResourceApplied " + listText(v, n));
    }
    void chgResourceCommitted(rm_attribute_value_t *v, unsigned n, zt_structured_data_t *) override
    {
        log().push_back("chgResourceCommitted " + listText(v, n));
    }
    void chgResourceAborted(rm_attribute_value_t *v, unsigned n, zt_structured_data_t *) override
    {
        log().push_back("chgResourceAborted " + listText(v, n));
    }
};

// The class's side of each outcome. Operations that can be made to fail log first and throw
// second, so a failing step still shows in the expected order.
class Widgets final : public RMRccp {
public:
    explicit Widgets(RMRmcp *rmcp) : RMRccp(rmftest::widgetClass(), rmcp, 0) {}
    RMRcp *createRCP(zt_resource_handle_t *h, rm_attribute_value_t *v, unsigned n) override
    {
        log().push_back("createRCP " + listText(v, n));
        // Throws before the new, so a failure here leaves no half-made widget and findRcpByHandle
        // gives null for the handle.
        fail("createRCP");
        return new Widget(h, this, v, n);
    }
    void newResourceApplied(zt_resource_handle_t *, rm_attribute_value_t *v, unsigned n,
                            zt_structured_data_t *u) override
    {
        log().push_back("newResourceApplied " + listText(v, n) + userText(u));
        fail("newResourceApplied");
    }
    void newResourceCommitted(zt_resource_handle_t *, rm_attribute_value_t *v, unsigned n,
                              zt_structured_data_t *) override
    {
        // Reads the count of cached tables from the update object's internal data while the commit
        // is still running; after doUpdates the list is empty again and the number could not be
        // seen.
        auto *d = RMVerUpdAccess::data(getVerUpd());
        log().push_back("newResourceCommitted " + listText(v, n) + " caches=" + std::to_string(d->numCachedTables));
        fail("newResourceCommitted");
    }
    void newResourceAborted(zt_resource_handle_t *, rm_attribute_value_t *v, unsigned n,
                            zt_structured_data_t *) override
    {
        log().push_back("newResourceAborted " + listText(v, n));
    }
    void delResourceApplied(zt_resource_handle_t *, zt_structured_data_t *) override
    {
        log().push_back("delResourceApplied");
    }
    void delResourceCommitted(zt_resource_handle_t *h, zt_structured_data_t *) override
    {
        // Looks the handle up during the commit itself. "no" proves that the object was removed
        // before this call, not merely by the end of the cycle.
        log().push_back(std::string("delResourceCommitted object=") + (findRcpByHandle(h) ? "yes" : "no"));
    }
    void delResourceAborted(zt_resource_handle_t *, zt_structured_data_t *) override
    {
        log().push_back("delResourceAborted");
    }
    void chgClassApplied(rm_attribute_value_t *v, unsigned n, zt_structured_data_t *) override
    {
        log().push_back("chgClassApplied " + listText(v, n));
        fail("chgClassApplied");
    }
    void chgClassCommitted(rm_attribute_value_t *v, unsigned n, zt_structured_data_t *) override
    {
        log().push_back("chgClassCommitted " + listText(v, n));
    }
    void chgClassAborted(rm_attribute_value_t *v, unsigned n, zt_structured_data_t *) override
    {
        log().push_back("chgClassAborted " + listText(v, n));
    }
    void reportDynAttributeValues(int *ids, unsigned n, RMAttributeValueResponse *response) override
    {
        std::string s = "reportDynAttributeValues";
        for (unsigned i = 0; i < n; ++i)
            s += " " + std::to_string(ids[i]);
        // A response object would add " response" to the entry. The expected texts have none, so
        // reports caused by a commit must come with a null response.
        log().push_back(s + (response ? " response" : ""));
    }
    // Adds nothing for null user data; otherwise " user" and each element read as a uint32,
    // whatever its declared type.
    static std::string userText(zt_structured_data_t *u)
    {
        if (!u)
            return "";
        std::string s = " user";
        for (zt_uint32_t i = 0; i < u->element_count; ++i)
            s += " " + std::to_string(u->elements[i].value.val_uint32);
        return s;
    }
    // Throws when op is the operation named in throwIn. It does not disarm itself: each later call
    // of that operation throws too, until the test sets another name or clears it.
    void fail(const char *op)
    {
        if (throwIn == op)
            throw std::runtime_error(std::string("test: ") + op);
    }
    // Name of the one operation that is to throw. Empty by default, which equals none of the names
    // passed to fail().
    std::string throwIn;
};

// The recorders have the signatures of the library entries they replace and ignore the token,
// which matters because the tests bind with small numbers cast to pointers.
int recordResourceDynamic(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t *v, unsigned n)
{
    log().push_back("NotifyDynamicResourceAttrsModified " + listText(v, n));
    return 0;
}
int recordResourcePersistent(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t *v, unsigned n)
{
    log().push_back("NotifyPersistentResourceAttrsModified " + listText(v, n));
    return 0;
}
int recordClassDynamic(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t *v, unsigned n)
{
    log().push_back("NotifyDynamicClassAttrsModified " + listText(v, n));
    return 0;
}
int recordClassPersistent(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t *v, unsigned n)
{
    log().push_back("NotifyPersistentClassAttrsModified " + listText(v, n));
    return 0;
}
// Keeps only the number of handles; which resource went is known from the test's own call.
int recordUndefined(rm_object_handle_t, rm_lib_token_t, zt_resource_handle_t **, unsigned n)
{
    log().push_back("NotifyResourcesUndefined " + std::to_string(n));
    return 0;
}

// Change callback of the resource table. Each change becomes its own line, so a monitor that
// reported twice in one cycle would show as two "match" lines.
void recordMatch(void *, zt_value_t *, rm_match_set_change_t *changes, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        log().push_back("match " + std::to_string(changes[i].rm_match_set_id) + " " +
                        std::to_string(changes[i].rm_change_type));
}

// Stores the caller's pointer without copying the text, so the string has to outlive the value.
// The callers here pass string literals.
rm_attribute_value_t text(int id, const char *s)
{
    rm_attribute_value_t v{id, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char *>(s);
    return v;
}
rm_attribute_value_t i32(int id, int x)
{
    rm_attribute_value_t v{id, ZT_INT32, {}};
    v.rm_value.val_int32 = x;
    return v;
}

class NotifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(rmftest::rm_init_node(kTrace), 0); }
    void SetUp() override
    {
        unsetenv("ZT_CLUSTER_NAME");
        // Wiped before the class is constructed, so each test starts without rows from an earlier
        // one. The exact row counts checked below (0, 1, 3) depend on it.
        ASSERT_EQ(rmftest::shell("rm -rf /var/zt/IW/registry/local_tree /var/zt/IW/registry/RMFTest*"), 0);
        // The log is static and outlives the fixture, so entries left by the previous test would
        // otherwise open this one's first expectation.
        log().clear();
        rmcp = new Cp;
        rccp = new Widgets(rmcp);
        vu = rccp->getVerUpd();
        // The library's notification entries, replaced by recorders.
        rm_RCP_methods_t *m = rccp->getRcpMethods();
        // The entries are replaced before any test binds an object, so no notification reaches the
        // library with a made-up token.
        m->NotifyDynamicResourceAttrsModified = recordResourceDynamic;
        m->NotifyPersistentResourceAttrsModified = recordResourcePersistent;
        // The class's own entries are not in the resource method table above; they are reached
        // through the framework's internal record of the class.
        rmfi::RccpRecord *r = rmfi::record(rccp);
        r->defaultRccp.NotifyDynamicClassAttrsModified = recordClassDynamic;
        r->defaultRccp.NotifyPersistentClassAttrsModified = recordClassPersistent;
        r->defaultRccp.NotifyResourcesUndefined = recordUndefined;
    }
    void TearDown() override
    {
        // The class goes first because it was built on the control point, and vu, which it also
        // uses, ends with the control point.
        delete rccp;
        delete rmcp; // deletes the versioned-update object
    }
    // A resource defined through the class (its object made at the commit); its handle.
    zt_resource_handle_t define(const char *name, int size)
    {
        std::vector<rm_attribute_value_t> v = {text(NAME, name), i32(SIZE, size)};
        // Runs a whole cycle inside the call: apply, object creation and commit are all logged
        // when it returns, so no doUpdates() follows, unlike the changes queued directly on vu.
        rccp->defineResource(rec.defineResponse(), nullptr, v.data(), 2);
        EXPECT_EQ(rmftest::calls().size(), 1u);
        // An error answer carries its message number ("2645-041"); a handle's text has no "-".
        EXPECT_EQ(rmftest::calls()[0].find("-"), std::string::npos) << rmftest::calls()[0];
        rmftest::calls().clear();
        // Read after calls() was cleared, so the recorder must keep the last handle apart from its
        // list of answers.
        return rmftest::lastDefined();
    }
    void bindAll()
    {
        // The tokens only mark the class and its objects as bound. Objects are reached by
        // enumeration, so one defined after this call does not get the token 2 from here.
        rccp->setLibraryToken(reinterpret_cast<void *>(1));
        rccp->enumerateRcps(
            [](void *, RMRcp *o, int) {
                o->setLibraryToken(reinterpret_cast<void *>(2));
                return 1;
            },
            nullptr);
    }
    // Queues the change without running it. Several calls before one doUpdates() therefore form a
    // single cycle, which the change monitor test relies on.
    void chgSize(zt_resource_handle_t h, int size)
    {
        rm_attribute_value_t v = i32(SIZE, size);
        vu->chgResource(rccp->getObjectId(), &h, &v, 1, nullptr);
    }

    Cp *rmcp = nullptr;
    Widgets *rccp = nullptr;
    // Borrowed: fetched from the class and deleted along with rmcp, so the tests must not delete
    // it.
    RMVerUpd *vu = nullptr;
    rmftest::Records rec;
};

// The columns of a definition through the class: the given ones, then the handle,
// Variety, ResourceType and NodeIDs the framework adds.
const std::string kAdded = " 1 2 4 3 5";

TEST_F(NotifyTest, EveryKindReachesItsOutcomesInEachPhase)
{
    const zt_resource_handle_t w1 = define("w1", 5);
    // createRCP is called without values, hence the blank before its line end, and it comes
    // between the apply and the commit outcome of the same definition.
    EXPECT_EQ(taken(), "newResourceApplied 0=w1 6=5" + kAdded + "\ncreateRCP \nnewResourceCommitted 0=w1 6=5" + kAdded +
                           " caches=1\n");
    ASSERT_NE(rccp->findRcpByHandle(const_cast<zt_resource_handle_t *>(&w1)), nullptr);

    chgSize(w1, 7);
    vu->doUpdates();
    EXPECT_EQ(taken(), "chgResourceApplied 6=7\nchgResourceCommitted 6=7\n");

    rm_attribute_value_t owner = text(1, "ops");
    rccp->setClassAttributeValues(rec.idResponse(), &owner, 1);
    EXPECT_EQ(taken(), "chgClassApplied 1=ops\nchgClassCommitted 1=ops\n");

    zt_resource_handle_t one = w1;
    rccp->undefineResources(rec.undefineResponse(), nullptr, &one, 1);
    // The object is gone before the class hears of the commit.
    EXPECT_EQ(taken(), "delResourceApplied\ndelResourceCommitted object=no\n");
    rmftest::calls().clear();

    // One cycle whose last apply fails: every change applied before it is aborted, in
    // order, and nothing is written.
    const zt_resource_handle_t w2 = define("w2", 5);
    // Drops the entries of w2's definition, so that the next expectation starts with the failing
    // cycle.
    taken();
    chgSize(w2, 9);
    vu->delResource(rccp->getObjectId(), const_cast<zt_resource_handle_t *>(&w2), nullptr);
    zt_resource_handle_t w3;
    rccp->makeResourceHandles(1, 1, 1, &w3);
    // Only name and handle are given, and the row goes straight to vu, so none of the columns
    // added by defineResource appear: the log shows "0=w3 1".
    rm_attribute_value_t row[] = {text(NAME, "w3"), {HANDLE, ZT_RSRC_HANDLE_PTR, {}}};
    row[1].rm_value.ptr_rsrc_handle = &w3;
    vu->addResource(rccp->getObjectId(), &w3, row, 2, nullptr);
    owner = text(1, "dev");
    vu->chgClass(rccp->getObjectId(), &owner, 1, nullptr);
    // The class change is queued last, so the three changes before it have already been applied
    // when this throws.
    rccp->throwIn = "chgClassApplied";
    EXPECT_THROW(vu->doUpdates(), std::exception);
    // The step that threw gets no abort of its own: three aborts follow four applies, and
    // chgClassAborted is absent.
    EXPECT_EQ(taken(), "chgResourceApplied 6=9\ndelResourceApplied\nnewResourceApplied 0=w3 1\n"
                       "chgClassApplied 1=dev\nchgResourceAborted 6=9\ndelResourceAborted\nnewResourceAborted 0=w3 1\n");
    RMBaseTable *t = rccp->getResourceTable();
    RMTableMetadata *md = t->getMetadata(0);
    // The one row is w2: w1 was undefined earlier, and neither w2's deletion nor w3's addition was
    // committed.
    EXPECT_EQ(md->number_of_rows, 1);
    t->freeMetadata(md);
    EXPECT_NE(rccp->findRcpByHandle(const_cast<zt_resource_handle_t *>(&w2)), nullptr);

    // A failing apply of a definition aborts the class change applied before it.
    rccp->throwIn = "newResourceApplied";
    // throwIn now names another operation, so this class change applies and can be aborted. The
    // handle and row of w3 are used again because their first addition never reached the table.
    vu->chgClass(rccp->getObjectId(), &owner, 1, nullptr);
    vu->addResource(rccp->getObjectId(), &w3, row, 2, nullptr);
    EXPECT_THROW(vu->doUpdates(), std::exception);
    EXPECT_EQ(taken(), "chgClassApplied 1=dev\nnewResourceApplied 0=w3 1\nchgClassAborted 1=dev\n");
}

TEST_F(NotifyTest, BoundObjectsHearOfCommittedChangesAsTheirBitsAsk)
{
    const zt_resource_handle_t w1 = define("w1", 5);
    bindAll();
    taken();
    RMRcp *o = rccp->findRcpByHandle(const_cast<zt_resource_handle_t *>(&w1));
    ASSERT_NE(o, nullptr);
    // Monitoring flags take dynamic ids, the notification flag below takes a persistent id. Only
    // SIZE gets one, so the new name is missing from the persistent notification but listed in
    // ChangedAttributes.
    o->setMonitoringFlag(CONFIG_CHANGED);
    o->setMonitoringFlag(CHANGED_ATTRS);
    o->setNotificationFlag(SIZE);
    rm_attribute_value_t change[] = {text(NAME, "w1b"), i32(SIZE, 7)};
    vu->chgResource(rccp->getObjectId(), const_cast<zt_resource_handle_t *>(&w1), change, 2, nullptr);
    vu->doUpdates();
    EXPECT_EQ(taken(), "chgResourceApplied 0=w1b 6=7\nchgResourceCommitted 0=w1b 6=7\n"
                       "NotifyPersistentResourceAttrsModified 6=7\nNotifyDynamicResourceAttrsModified 2=1\n"
                       "NotifyDynamicResourceAttrsModified 3={Name,Size}\n");

    rccp->setMonitoringFlag(C_CONFIG_CHANGED);
    rccp->setMonitoringFlag(C_CHANGED_ATTRS);
    // Attribute 1 of the class is Owner, the one changed next.
    rccp->setNotificationFlag(1);
    rm_attribute_value_t owner = text(1, "ops");
    rccp->setClassAttributeValues(rec.idResponse(), &owner, 1);
    EXPECT_EQ(taken(), "chgClassApplied 1=ops\nchgClassCommitted 1=ops\nNotifyPersistentClassAttrsModified 1=ops\n"
                       "NotifyDynamicClassAttrsModified 2=0\nNotifyDynamicClassAttrsModified 3={Owner}\n");
    rmftest::calls().clear();

    // A bound class reports each definition and undefinition.
    const zt_resource_handle_t w2 = define("w2", 1);
    // No flag was set for RES_DEFINED, yet id 0 is reported: being bound is enough for the class.
    EXPECT_EQ(taken(), "newResourceApplied 0=w2 6=1" + kAdded + "\ncreateRCP \nnewResourceCommitted 0=w2 6=1" + kAdded +
                           " caches=1\nreportDynAttributeValues 0\n");
    zt_resource_handle_t one = w2;
    rccp->undefineResources(rec.undefineResponse(), nullptr, &one, 1);
    EXPECT_EQ(taken(), "delResourceApplied\ndelResourceCommitted object=no\nNotifyResourcesUndefined 1\n"
                       "reportDynAttributeValues 1\n");
    rmftest::calls().clear();
}

TEST_F(NotifyTest, ChangeMonitorsCompareTheCommittedRowWithTheValuesBeforeTheCycle)
{
    const zt_resource_handle_t w1 = define("w1", 5);
    bindAll();
    RMBaseTable *t = rccp->getResourceTable();
    t->setChangeCallback(recordMatch, nullptr);
    // Monitor 7 asks for rows that enter or leave the set of widgets with a Size above 10.
    t->addChangeMonitor("Size > 10", 7, RM_MATCH_SET_ADD | RM_MATCH_SET_REMOVE);
    // Returns just the lines starting with "match" but clears the whole log, so outcome and
    // notification entries of the same cycle are dropped unseen.
    auto matches = [] {
        std::string s;
        for (const std::string &e : log())
            if (e.rfind("match", 0) == 0)
                s += e + "\n";
        log().clear();
        return s;
    };
    matches();
    // 5 -> 20 -> 30: entered (against 20 nothing would have changed), reported once
    // for the cycle.
    chgSize(w1, 20);
    chgSize(w1, 30);
    vu->doUpdates();
    EXPECT_EQ(matches(), "match 7 " + std::to_string(RM_MATCH_SET_CHANGE_ADD_ATTR_CHG) + "\n");
    // 30 -> 40 -> 3: left.
    chgSize(w1, 40);
    chgSize(w1, 3);
    // Compared are 30, the value before the cycle, and 3, the committed one: a match became none,
    // so a removal is due although 40 still matched.
    vu->doUpdates();
    EXPECT_EQ(matches(), "match 7 " + std::to_string(RM_MATCH_SET_CHANGE_REMOVE) + "\n");
    // A change of a column no monitor reads saves nothing and reports nothing.
    rm_attribute_value_t name = text(NAME, "w1b");
    vu->chgResource(rccp->getObjectId(), const_cast<zt_resource_handle_t *>(&w1), &name, 1, nullptr);
    vu->doUpdates();
    EXPECT_EQ(matches(), "");
    // A new row that matches.
    define("w2", 50);
    EXPECT_EQ(matches(), "match 7 " + std::to_string(RM_MATCH_SET_CHANGE_ADD_NEW_RSRC) + "\n");
    t->removeChangeMonitor(7);
}

TEST_F(NotifyTest, ThreeDefinitionsInACycleDropTheCacheOnce)
{
    RMBaseTable *t = rccp->getResourceTable();
    RMTableMetadata *md = t->getMetadata(0); // fills the cache
    // This 0 is now the cached answer; the count after the cycle would stay 0 if the cache were
    // not dropped.
    EXPECT_EQ(md->number_of_rows, 0);
    t->freeMetadata(md);
    zt_resource_handle_t h[3];
    rccp->makeResourceHandles(1, 1, 3, h);
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        rm_attribute_value_t row[] = {text(NAME, names[i]), {HANDLE, ZT_RSRC_HANDLE_PTR, {}}};
        row[1].rm_value.ptr_rsrc_handle = &h[i];
        vu->addResource(rccp->getObjectId(), &h[i], row, 2, nullptr);
    }
    vu->doUpdates();
    // All three applies come before the first commit step, while each object is made directly
    // before its own commit outcome. The count stays at 1 through all three because they share one
    // table.
    EXPECT_EQ(taken(), "newResourceApplied 0=a 1\nnewResourceApplied 0=b 1\nnewResourceApplied 0=c 1\n"
                       "createRCP \nnewResourceCommitted 0=a 1 caches=1\ncreateRCP \nnewResourceCommitted 0=b 1 caches=1\n"
                       "createRCP \nnewResourceCommitted 0=c 1 caches=1\n");
    EXPECT_EQ(RMVerUpdAccess::data(vu)->numCachedTables, 0u); // the list lives within one commit
    md = t->getMetadata(0);
    // Three rows show that the metadata was read anew after the commit.
    EXPECT_EQ(md->number_of_rows, 3);
    t->freeMetadata(md);
}

TEST_F(NotifyTest, ACommitStepThatThrowsIsReportedAndTheCycleGoesOn)
{
    bindAll();
    RMBaseTable *t = rccp->getResourceTable();
    t->setChangeCallback(recordMatch, nullptr);
    t->addChangeMonitor("Size > 10", 7, RM_MATCH_SET_ADD | RM_MATCH_SET_REMOVE);
    // This operation runs when the row is committed and the object made, so its exception can no
    // longer undo the definition.
    rccp->throwIn = "newResourceCommitted";
    const zt_resource_handle_t w1 = define("w1", 20);
    // The warning comes right where the step threw; the monitor's match and the class's report
    // still follow it.
    EXPECT_EQ(taken(), "newResourceApplied 0=w1 6=20" + kAdded + "\ncreateRCP \nnewResourceCommitted 0=w1 6=20" +
                           kAdded + " caches=1\nasyncError " + std::to_string(RM_ASYNC_ERROR_WARNING) +
                           " 1\nmatch 7 " + std::to_string(RM_MATCH_SET_CHANGE_ADD_NEW_RSRC) +
                           "\nreportDynAttributeValues 0\n");
    EXPECT_NE(rccp->findRcpByHandle(const_cast<zt_resource_handle_t *>(&w1)), nullptr);
    // The step's exception is in the trace as an error record.
    tr_flush_1();
    // Read after the flush above, so that records still held in memory are in the file.
    const std::string report = vutest::run("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null");
    EXPECT_NE(report.find("test: newResourceCommitted"), std::string::npos);

    // An object that could not be made at the commit is made by the next bind.
    rccp->throwIn = "createRCP";
    // The definition is answered with a handle although createRCP threw: the row exists without an
    // object.
    zt_resource_handle_t w2 = define("w2", 1);
    EXPECT_EQ(rccp->findRcpByHandle(&w2), nullptr);
    // Disarmed before the bind, which calls createRCP again and would otherwise fail the same way.
    rccp->throwIn.clear();
    taken();
    rm_bind_RCP_data_t bind{&w2, reinterpret_cast<rm_lib_token_t>(9)};
    rccp->bindRCP(rec.bindRcpResponse(), &bind, 1);
    // The answer must begin with the token 9 given in the bind data, which ties it to this
    // request.
    EXPECT_EQ(rmftest::calls().front().rfind("BindRCPResponse 9", 0), 0u) << rmftest::calls().front();
    rmftest::calls().clear();
    EXPECT_NE(rccp->findRcpByHandle(&w2), nullptr);
    t->removeChangeMonitor(7);
}

} // namespace
