// The resource class control point on a real rm_init for RMFTest, with recording library
// records: a class built by name, a class built from Test.Widget's definition over the
// manager's tree, the constructors' refusals, the flag bits, enumeration, selection,
// handle validation, notification and monitoring of class attributes, match sets and
// the requests a manager leaves to the framework. Runs in the harness (the system's
// paths: the class database, /var/zt/IW/registry).
#include <errno.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <rmf.h>

#include "rmf_control_internal.h"
#include "rmf_test_node.h"
#include "rmf_test_records.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;
using rmftest::calls;

namespace {

const std::string kTrace = "/tmp/rmf_class_test.trace";
// The directory whose tables the fixture removes before each test; the commands below are built by
// adding table paths to it.
const std::string kRegistry = "/var/zt/IW/registry";
// These three texts are compared in full, message number included, because they are what a refused
// request is answered with.
const char kNoService[] = "2610-800 The requested service is not available.";
const char kBadId[] = "2610-806 The specified attribute identifier is not a valid value.";
const char kBadHandle[] = "2610-808 The specified resource class or resource handle was not valid.";

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 0) {}
};

// A class that counts the start and stop calls of its dynamic attributes.
class Widgets : public RMRccp {
public:
    using RMRccp::RMRccp;
    // The two overrides keep just the attribute id, in call order, so a test can tell which
    // requests got as far as the class and which were answered before it.
    void startMonitoring(int id, unsigned int) override { started.push_back(id); }
    void stopMonitoring(int id) override { stopped.push_back(id); }
    std::vector<int> started, stopped;
};

// getError hands out an error that has to be released here, so its text is taken into a string
// first.
std::string textOf(const kestiv_base::CErrorException &e)
{
    cu_error_t *err = e.getError();
    std::string s = rmftest::line_of(err);
    cu_rel_error_1(err);
    return s;
}

// Builds the recorded line of a failed answer: the response's name and subject, a space, then the
// error text, as in "AttributeIdResponse 2" followed by kBadId.
std::string with(const std::string &head, const char *text)
{
    return head + " " + text;
}

// Each test drives a class object with response objects from rec and then compares joined() with
// the exact lines expected. The class objects are locals of the test bodies, so they are gone
// before TearDown deletes the manager they were registered with.
class RccpTest : public ::testing::Test {
protected:
    // The node is initialised once for all tests of the suite; managers and registry tables are
    // made afresh for each one.
    static void SetUpTestSuite() { ASSERT_EQ(rmftest::rm_init_node(kTrace), 0); }
    void SetUp() override
    {
        // The old tables have to go before the manager is made, otherwise rows seeded by an
        // earlier test would be counted and enumerated again. A failed removal ends SetUp here,
        // and the test body is then skipped.
        ASSERT_EQ(rmftest::shell("rm -rf " + kRegistry + "/local_tree " + kRegistry + "/RMFTest*"), 0);
        calls().clear();
        rmcp = new Cp;
    }
    void TearDown() override { delete rmcp; }

    // count rows of Size 1, 5, 12, ... in the class's resource table; their handles.
    std::vector<zt_resource_handle_t> seed(RMBaseTable *table, std::vector<int> sizes)
    {
        std::vector<zt_resource_handle_t> handles(sizes.size());
        // One call fills as many handles as there are sizes, and handles[i] goes with row i: sizes
        // {1, 5, 12} become W1 with Size 1, W2 with Size 5 and W3 with Size 12.
        RMRmcp::makeResourceHandles(rccpClassId(), 0, 1, static_cast<unsigned>(sizes.size()), handles.data());
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string name = "W" + std::to_string(i + 1);
            zt_value_t h, n, s;
            h.ptr_rsrc_handle = &handles[i];
            n.ptr_char = name.data();
            s.val_int32 = sizes[i];
            // The leading 3 counts the groups of column name, value pointer and type that follow.
            // The arguments are variadic, so the compiler does not check that the count and the
            // types agree with them.
            table->addRowV(3, "ResourceHandle", &h, ZT_RSRC_HANDLE_PTR, "Name", &n, ZT_CHAR_PTR, "Size", &s,
                           ZT_INT32);
        }
        return handles;
    }
    // Looks the id up by name through the manager, so it also works in tests that have no class
    // object with a definition; 0 is returned if the lookup writes nothing.
    unsigned short rccpClassId()
    {
        unsigned short id = 0;
        rmcp->getResourceClassId("Test.Widget", &id);
        return id;
    }
    // The lines expected for the rows at the given positions of h, in that order: {1, 2} stands
    // for the second and third seeded rows. The completion line is left to the caller, as it may
    // be an error.
    std::string handles(const std::vector<zt_resource_handle_t> &h, std::vector<size_t> which)
    {
        std::string s;
        for (size_t i : which)
            s += "EnumerateResourcesResponse " + rmftest::handleText(&h[i]) + "\n";
        return s;
    }
    // Takes the recorded calls and empties the record, so a comparison covers what was answered
    // since the previous one. Calling it twice in one expectation would give an empty second
    // result.
    static std::string joined()
    {
        std::string s;
        for (const std::string &c : calls())
            s += c + "\n";
        calls().clear();
        return s;
    }

    // Null until SetUp has made the manager, which keeps TearDown's delete harmless when SetUp
    // stops early.
    Cp *rmcp = nullptr;
    rmftest::Records rec;
};

TEST_F(RccpTest, ClassByNameHasNoDefinitionAndEnumeratesOnlyAGivenTable)
{
    RMRccp rccp("Test.Widget", RM_OBJECT_BASIC, rmcp);
    EXPECT_EQ(rccp.getClassDef(), nullptr);
    EXPECT_EQ(rccp.getVerUpd(), nullptr);
    EXPECT_EQ(rccp.getClassTable(), nullptr);
    EXPECT_EQ(rccp.getResourceTable(), nullptr);
    EXPECT_EQ(rccp.getMonitor(), nullptr);
    // Without a definition none of the well-known attributes has an id, and -1 marks that; compare
    // the ids 5, 3, 2, 1, 4 that the definition constructor finds.
    for (short id : rmfi::record(&rccp)->ids)
        EXPECT_EQ(id, -1);
    EXPECT_EQ(rmcp->findRccpByName("Test.Widget"), &rccp);

    // With no resource table there is nothing to list, and that is no error: both requests
    // complete without a handle, and the selection is not complained about.
    rccp.enumerateResources(rec.enumResponse());
    rccp.enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Size > 3"));
    EXPECT_EQ(joined(), "ResponseComplete\nResponseComplete\n");

    // A table the manager opened itself, handed over; it stays the manager's.
    RMTree *tree = rmcp->getTree();
    RMBaseTable *table = RMCreateResourceTable(tree, "/Test/Widget/Resources", rmftest::widgetClass()->pPersResAttrs,
                                               7, "ResourceHandle", nullptr, 1);
    auto h = seed(table, {1, 5, 12});
    rccp.setResourceTable(table);
    rccp.enumerateResources(rec.enumResponse());
    EXPECT_EQ(joined(), handles(h, {0, 1, 2}) + "ResponseComplete\n");
    // Of the sizes 1, 5 and 12 the last two pass, so the handles at positions 1 and 2 are
    // expected.
    rccp.enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Size > 3"));
    EXPECT_EQ(joined(), handles(h, {1, 2}) + "ResponseComplete\n");
    // The class object outlives the table here, so the table is taken away from it before it is
    // closed.
    rccp.setResourceTable(nullptr);
    tree->closeTable(table);
}

TEST_F(RccpTest, ClassByNameAnswersNotificationAndMonitoringNotAvailable)
{
    Widgets rccp("Test.Widget", RM_OBJECT_BASIC, rmcp);
    // Two ids are asked to show that the refusal is given per attribute and not once for the whole
    // request.
    int ids[] = {0, 3};
    rm_monitoring_data_t items[] = {{0, 5}, {3, 5}};
    struct Row {
        const char *request;
        std::function<void()> call;
        const char *answer;
    } rows[] = {
        {"enable", [&] { rccp.enablePersClassAttrsNotification(rec.valueResponse(), ids, 2); },
         "AttributeValueErrorResponse"},
        {"disable", [&] { rccp.disablePersClassAttrsNotification(rec.idResponse(), ids, 2); },
         "AttributeIdResponse"},
        {"start", [&] { rccp.startMonitoringClassAttrs(rec.valueResponse(), items, 2); },
         "AttributeValueErrorResponse"},
        {"stop", [&] { rccp.stopMonitoringClassAttrs(rec.idResponse(), ids, 2); }, "AttributeIdResponse"},
    };
    // Whichever the request, the answer has the same shape: a refusal for id 0, one for id 3, then
    // a plain completion. Just the name of the response differs between the rows.
    for (const Row &r : rows) {
        r.call();
        EXPECT_EQ(joined(), with(std::string(r.answer) + " 0", kNoService) + "\n" +
                                with(std::string(r.answer) + " 3", kNoService) + "\nResponseComplete\n")
            << r.request;
    }
    // The refusal is made before the class's own start and stop functions are reached.
    EXPECT_TRUE(rccp.started.empty());
    EXPECT_TRUE(rccp.stopped.empty());
    // A match set is refused as a whole: the start carries the error in its completion, with no
    // handle before it, and the stop in its single response.
    rccp.startMonitoringMatchSet(rec.enumResponse(), const_cast<char *>(""), 7, RM_MATCH_SET_ADD);
    rccp.stopMonitoringMatchSet(rec.simpleResponse(), 7);
    EXPECT_EQ(joined(), with("ResponseCompleteError", kNoService) + "\n" + with("SimpleResponse", kNoService) + "\n");
}

TEST_F(RccpTest, DefinitionConstructorMakesTheClassTables)
{
    {
        // The inner scope ends the class object early, so that what it leaves in the tree can be
        // looked at afterwards.
        RMRccp rccp(rmftest::widgetClass(), rmcp, 0);
        ASSERT_NE(rccp.getClassTable(), nullptr);
        ASSERT_NE(rccp.getResourceTable(), nullptr);
        EXPECT_STREQ(rccp.getClassTable()->getTableName(), "/Test/Widget/Class");
        EXPECT_STREQ(rccp.getResourceTable()->getTableName(), "/Test/Widget/Resources");
        // Metadata belongs to the table that gave it and goes back through the same table before
        // the pointer is used again. The class table is expected to hold one row from the start,
        // the resource table none.
        RMTableMetadata *md = rccp.getClassTable()->getMetadata(0);
        EXPECT_EQ(md->number_of_rows, 1);
        rccp.getClassTable()->freeMetadata(md);
        md = rccp.getResourceTable()->getMetadata(0);
        EXPECT_EQ(md->number_of_rows, 0);
        rccp.getResourceTable()->freeMetadata(md);
        ASSERT_NE(rccp.getVerUpd(), nullptr);
        EXPECT_EQ(rccp.getObjectId(), 1u);
        const short expect[5] = {5, 3, 2, 1, 4}; // Test.Widget's ids of the well-known attributes
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(rmfi::record(&rccp)->ids[i], expect[i]) << i;
        EXPECT_EQ(rccp.getMonitor() != nullptr, true); // Load is sampled
    }
    // The tables stay in the manager's tree after the class object goes.
    EXPECT_EQ(rmftest::shell("test -d " + kRegistry + "/local_tree"), 0);
    RMTree *tree = rmcp->getTree();
    // The tree is mounted for as long as the two tables are open; both are closed before the
    // unmount that balances this call.
    tree->mountTree();
    RMTable *cls = tree->openServerTable("/Test/Widget/Class", 1);
    RMTable *res = tree->openServerTable("/Test/Widget/Resources", 1);
    RMTableMetadata *md = cls->getMetadata(0);
    EXPECT_EQ(md->number_of_rows, 1);
    cls->freeMetadata(md);
    tree->closeTable(cls);
    tree->closeTable(res);
    tree->unmountTree();
}

TEST_F(RccpTest, ConstructorsRefuseAMissingNameOrDefinitionAndRegisterNothing)
{
    // Names that do not give two non-empty parts around a dot: no dot at all, nothing before it,
    // nothing after it, and nothing on either side.
    struct Row {
        const char *name;
    } rows[] = {{"TestWidget"}, {".Widget"}, {"Test."}, {"."}};
    for (const Row &r : rows) {
        // The definition is copied and just the copy's name pointer is replaced, so the shared
        // definition the other tests use stays as it is.
        RMClassDef def = *rmftest::widgetClass();
        def.pClassName = const_cast<char *>(r.name);
        try {
            RMRccp rccp(&def, rmcp, 0);
            ADD_FAILURE() << r.name << " was accepted";
        } catch (const RMClassDefMissing &e) {
            EXPECT_EQ(textOf(e), "2645-036 Class definition is missing from RMRccp constructor.") << r.name;
        }
        // The constructor threw, so no object exists; an entry left under the name, in either
        // lookup, would point to one that is gone.
        EXPECT_EQ(rmcp->findRccpByName(r.name), nullptr) << r.name;
        EXPECT_EQ(rmcp->findVerObjByClass(r.name, rmcp->getClusterName()), nullptr) << r.name;
    }
    EXPECT_THROW(RMRccp(static_cast<RMClassDef *>(nullptr), rmcp, 0), RMClassDefMissing);
    // The cast gives both elements the type const char *, without which the braced list has no
    // single element type for the loop.
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        try {
            RMRccp rccp(name, RM_OBJECT_BASIC, rmcp);
            ADD_FAILURE() << "an empty name was accepted";
        } catch (const RMClassNameMissing &e) {
            EXPECT_EQ(textOf(e), "2645-005 A class name must be specified to create an Rccp.");
        }
    }
    // A class the database does not know: the library's refusal, nothing registered.
    EXPECT_THROW(RMRccp("Test.Unknown", RM_OBJECT_BASIC, rmcp), RMOperError);
    EXPECT_EQ(rmcp->findRccpByName("Test.Unknown"), nullptr);
    int n = 0;
    // The callback has no captures, so its counter travels through the void pointer; it adds one
    // and then returns 1. A count of 0 means it was never called, hence no class object of any
    // name is registered.
    rmcp->enumerateRccps([](void *c, RMRccp *, int) { return ++*static_cast<int *>(c), 1; }, &n);
    EXPECT_EQ(n, 0);
    // Nothing of the refused definitions was created in the tree.
    EXPECT_NE(rmftest::shell("find " + kRegistry + "/local_tree -path '*Widget*' 2>/dev/null | grep -q ."), 0);
}

TEST_F(RccpTest, FlagBitsGrowByDoublingAndKeepTheOtherKind)
{
    RMRccp rccp("Test.Widget", RM_OBJECT_BASIC, rmcp);
    // A reference into the class's internal record, so the capacities read below are the current
    // ones after each call.
    rmfi::FlagBits &f = rmfi::record(&rccp)->flags;
    EXPECT_EQ(rccp.testMonitoringFlag(0), 0);
    rccp.clearNotificationFlag(5); // beyond the capacity: nothing
    // Clearing does not make room: a bit beyond the capacity is clear already.
    EXPECT_EQ(f.monCap, 0);
    // Bit 100 needs 128 bits, the first doubling of 32 that holds it. The notification side comes
    // out with 32 although none of its bits has been set.
    rccp.setMonitoringFlag(100);
    EXPECT_EQ(f.monCap, 128);
    EXPECT_EQ(f.noteCap, 32);
    rccp.setMonitoringFlag(3);
    // Bit 40 does not fit in 32, so the notification side doubles to 64, while the monitoring side
    // keeps its 128 and the bits in it.
    rccp.setNotificationFlag(40);
    EXPECT_EQ(f.monCap, 128);
    EXPECT_EQ(f.noteCap, 64);
    // Besides the three set bits the rows try unset ones within the capacity (99, 127), the first
    // one past the monitoring capacity (128), one far past it and a negative id. Those outside
    // must read as 0 and not as memory beyond the bits.
    struct Row {
        int id;
        int monitoring, notification;
    } rows[] = {{3, 1, 0}, {100, 1, 0}, {40, 0, 1}, {99, 0, 0}, {127, 0, 0}, {128, 0, 0}, {1000, 0, 0}, {-1, 0, 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(rccp.testMonitoringFlag(r.id), r.monitoring) << r.id;
        EXPECT_EQ(rccp.testNotificationFlag(r.id), r.notification) << r.id;
    }
    // Clearing touches a single bit of a single kind: 3 stays set for monitoring and 40 for
    // notification.
    rccp.clearMonitoringFlag(100);
    EXPECT_EQ(rccp.testMonitoringFlag(100), 0);
    EXPECT_EQ(rccp.testMonitoringFlag(3), 1);
    EXPECT_EQ(rccp.testNotificationFlag(40), 1);
}

TEST_F(RccpTest, SelectionAndValidationOverTheResourceTable)
{
    RMRccp rccp(rmftest::widgetClass(), rmcp, 0);
    auto h = seed(rccp.getResourceTable(), {1, 5, 12});
    rccp.enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Size > 3"));
    EXPECT_EQ(joined(), handles(h, {1, 2}) + "ResponseComplete\n");
    // The client's text is the registry's to read: a "$" is no marker of the framework.
    rccp.enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Name == $S"));
    // The count is asserted first because the next line reads the first call. Just the start of
    // the line is compared, since the rest of the error text is not the point here.
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].rfind("ResponseCompleteError 2645-", 0), 0u) << calls()[0];
    calls().clear();

    // A copy of the first handle with some bits of one part flipped: well formed, but held by no
    // row.
    zt_resource_handle_t other = h[0];
    other.id.id4 ^= 0x5a5a;
    // The unknown handle stands between two good ones, and the good ones are not in table order:
    // the answers must follow the order asked, and a miss must not stop the handles after it.
    zt_resource_handle_t asked[] = {h[2], other, h[0]};
    rccp.validateResourceHandles(rec.validateResponse(), asked, 3);
    EXPECT_EQ(joined(), "ValidateResourceHandlesResponse " + rmftest::handleText(&h[2]) + " ok\n" +
                            with("ValidateResourceHandlesResponse " + rmftest::handleText(&other), kBadHandle) +
                            "\nValidateResourceHandlesResponse " + rmftest::handleText(&h[0]) +
                            " ok\nResponseComplete\n");
}

// A resource table whose reads by key fail with the registry's code given (a failed
// call's RMOperError, as the tables throw it).
struct FailingTable final : RMBaseTable {
    int code;
    // The handle passed to the base is 0, so no registry table stands behind this object; the read
    // by key, which is overridden, is the one the validation is meant to reach.
    FailingTable(RMTree *tree, int c) : RMBaseTable(tree, "/Test/Widget/Resources", 3, RM_TABLE_LOCAL, 0), code(c) {}
    void getFieldsByKey(zt_value_t, zt_data_type_t, char **, zt_value_t **, unsigned int) override
    {
        // The function name given here has to be the one used for the expected error below,
        // because the message text contains it next to the code.
        throw RMOperError(__func__, __LINE__, __FILE__, "sr_get_values_by_key_1", code);
    }
};

// Only the registry's "no row holds the key" (405) makes a handle invalid: a read that
// fails otherwise (here the registry's 402, and an errno) answers that failure as the
// framework maps it, for every handle asked, and completes.
TEST_F(RccpTest, ValidationAnswersAFailedReadAsItsOwnError)
{
    const struct Row {
        int code;
        bool invalid; // answered 2610-808
    } rows[] = {{405, true}, {402, false}, {EIO, false}};
    RMRccp rccp("Test.Widget", RM_OBJECT_BASIC, rmcp);
    zt_resource_handle_t h[2];
    RMRmcp::makeResourceHandles(rccpClassId(), 0, 1, 2, h);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        // The table lives for one turn of the loop, so it is taken from the class again before the
        // turn ends.
        FailingTable table(rmcp->getTree(), r.code);
        rccp.setResourceTable(&table);
        rccp.validateResourceHandles(rec.validateResponse(), h, 2);
        rccp.setResourceTable(nullptr);
        // The expected text comes from an equal exception instead of being written out. Line and
        // file differ from those of the thrown one, but this message shows just the code and the
        // function name.
        cu_error_t *err = RMOperError(__func__, __LINE__, __FILE__, "sr_get_values_by_key_1", r.code).getError();
        const std::string failure = rmftest::line_of(err);
        cu_rel_error_1(err);
        const std::string answer = r.invalid ? kBadHandle : failure.c_str();
        EXPECT_EQ(joined(), with("ValidateResourceHandlesResponse " + rmftest::handleText(&h[0]), answer.c_str()) +
                                "\n" +
                                with("ValidateResourceHandlesResponse " + rmftest::handleText(&h[1]),
                                     answer.c_str()) +
                                "\nResponseComplete\n");
    }
}

TEST_F(RccpTest, NotificationAnswersOnlyNewlyEnabledIds)
{
    Widgets rccp(rmftest::widgetClass(), rmcp, 0);
    // The refusal of 9 is expected ahead of both values although 9 was asked between them; the
    // values then keep the order asked. Attribute 1 has an empty value, which is why its line ends
    // in a space.
    int first[] = {1, 9, 0};
    rccp.enablePersClassAttrsNotification(rec.valueResponse(), first, 3);
    EXPECT_EQ(joined(), with("AttributeValueErrorResponse 9", kBadId) +
                            "\nAttributeValueResponse 1 \nAttributeValueResponse 0 1\nResponseComplete\n");
    // Attribute 0 is enabled already, so its value is not sent again and the request just
    // completes.
    int again[] = {0};
    rccp.enablePersClassAttrsNotification(rec.valueResponse(), again, 1);
    EXPECT_EQ(joined(), "ResponseComplete\n");
    // Id 2 is refused here but accepted by the monitoring requests below: notification is for
    // persistent attributes, monitoring for dynamic ones. Disabling 0 must leave the flag of 1
    // alone.
    int off[] = {0, 2};
    rccp.disablePersClassAttrsNotification(rec.idResponse(), off, 2);
    EXPECT_EQ(joined(), "AttributeIdResponse 0 ok\n" + with("AttributeIdResponse 2", kBadId) + "\nResponseComplete\n");
    EXPECT_EQ(rccp.testNotificationFlag(0), 0);
    EXPECT_EQ(rccp.testNotificationFlag(1), 1);

    // Stopping what is not monitored answers success and calls nothing.
    int dyn[] = {2};
    rccp.stopMonitoringClassAttrs(rec.idResponse(), dyn, 1);
    EXPECT_EQ(joined(), "AttributeIdResponse 2 ok\nResponseComplete\n");
    // Id 4 is refused and id 2 is started; the start itself sends no value for 2, so the refusal
    // and the completion are all that is recorded.
    rm_monitoring_data_t items[] = {{2, 10}, {4, 10}};
    rccp.startMonitoringClassAttrs(rec.valueResponse(), items, 2);
    EXPECT_EQ(joined(), with("AttributeValueErrorResponse 4", kBadId) + "\nResponseComplete\n");
    rccp.stopMonitoringClassAttrs(rec.idResponse(), dyn, 1);
    EXPECT_EQ(joined(), "AttributeIdResponse 2 ok\nResponseComplete\n");
    // One start and one stop reached the class: neither the stop made before any start nor the
    // refused id 4 did.
    EXPECT_EQ(rccp.started, std::vector<int>{2});
    EXPECT_EQ(rccp.stopped, std::vector<int>{2});
}

TEST_F(RccpTest, MatchSetAnswersItsCurrentMembers)
{
    RMRccp rccp(rmftest::widgetClass(), rmcp, 0);
    auto h = seed(rccp.getResourceTable(), {1, 5, 12});
    // An empty selection takes in every row, so all three handles are the members.
    rccp.startMonitoringMatchSet(rec.enumResponse(), const_cast<char *>(""), 1, RM_MATCH_SET_ADD);
    EXPECT_EQ(joined(), handles(h, {0, 1, 2}) + "ResponseComplete\n");
    rccp.startMonitoringMatchSet(rec.enumResponse(), const_cast<char *>("Size > 3"), 2,
                                 static_cast<rm_match_set_monitor_opts_t>(RM_MATCH_SET_ADD | RM_MATCH_SET_REMOVE));
    EXPECT_EQ(joined(), handles(h, {1, 2}) + "ResponseComplete\n");
    // A change of the table reaches the class's change callback; unbound, nothing is sent.
    zt_value_t key, size;
    key.ptr_rsrc_handle = &h[0];
    // Size goes from 1 to 50, so this row enters match set 2, whose selection is Size > 3. The
    // record read after the stops holds their two answers and nothing about this change.
    size.val_int32 = 50;
    rccp.getResourceTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "Size", &size, ZT_INT32);
    rccp.stopMonitoringMatchSet(rec.simpleResponse(), 2);
    rccp.stopMonitoringMatchSet(rec.simpleResponse(), 1);
    EXPECT_EQ(joined(), "SimpleResponse ok\nSimpleResponse ok\n");
    // Both notifications return -1 while the class is unbound, whether there is a change to report
    // or an empty list.
    rm_match_set_change_t change{};
    EXPECT_EQ(rccp.notifyMatchSetsChanged(&h[0], &change, 1), -1);
    EXPECT_EQ(rccp.notifyResourcesUndefined(nullptr, 0), -1);
}

// A change of the table between the match set's answer and its completion would reach
// the DIZ daemon before it knows the match set, and be lost: another thread's change
// waits until the response is complete.
TEST_F(RccpTest, AMatchSetsTableStaysLockedUntilItsResponseIsComplete)
{
    RMRccp rccp(rmftest::widgetClass(), rmcp, 0);
    RMBaseTable *table = rccp.getResourceTable();
    auto h = seed(table, {1, 5});
    // ResponseComplete is a plain function pointer, so the lambda set for it cannot capture; a
    // static object is reachable from it without a capture.
    static std::function<void()> atComplete;
    // A copy of the records, so that the hook set below stays out of rec, which the requests at
    // the end of the test use.
    rmftest::Records r = rec;
    r.enumRes.ResponseComplete = [](rm_enum_resources_response_t *) {
        calls().push_back("ResponseComplete");
        if (atComplete)
            atComplete();
        return 0;
    };
    // Declared outside the hook on purpose: the destructor of a future from std::async waits for
    // its thread. Inside the hook that would wait for a writer which itself waits for the table
    // lock, and neither would go on.
    std::future<void> writer;
    // Starts as true so that the test fails if the hook never runs.
    bool changedBeforeComplete = true;
    atComplete = [&] {
        writer = std::async(std::launch::async, [&] {
            RMBaseTable *t = table;
            // The writer takes the table's lock through the tree, as any change has to for the two
            // threads to exclude each other; without this call it would not wait at all.
            RMLockSet_t set = table->getTree()->lockTables(nullptr, 0, &t, 1, RM_SCOPE_LOCAL);
            zt_value_t key, size;
            key.ptr_rsrc_handle = &h[0];
            size.val_int32 = 50;
            table->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "Size", &size, ZT_INT32);
            table->getTree()->unlockTables(set);
        });
        // Unlocked, the writer is done at once; locked, it waits for the unlock.
        changedBeforeComplete = writer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    };
    rccp.startMonitoringMatchSet(new RMxEnumResourcesResponse(&r.enumRes), const_cast<char *>("Size > 3"), 3,
                                 static_cast<rm_match_set_monitor_opts_t>(RM_MATCH_SET_ADD | RM_MATCH_SET_REMOVE));
    // The hook refers to locals of this test and outlives them as a static, so it is emptied once
    // the request has returned.
    atComplete = nullptr;
    // A future without a thread means the completion was never called, and get must not be used on
    // it.
    ASSERT_TRUE(writer.valid());
    // Waits for the writer to get the lock and finish, and passes on an exception it may have
    // thrown. After this the table is no longer in use by another thread.
    writer.get();
    EXPECT_FALSE(changedBeforeComplete);
    // Row 0 still had Size 1 when the members were read, so row 1 alone is in the answer even
    // though the change has been made by now.
    EXPECT_EQ(joined(), handles(h, {1}) + "ResponseComplete\n");
    // The change was made after all.
    rccp.enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Size > 3"));
    // With Size 50 row 0 is selected too, next to row 1 with its 5.
    EXPECT_EQ(joined(), handles(h, {0, 1}) + "ResponseComplete\n");
    rccp.stopMonitoringMatchSet(rec.simpleResponse(), 3);
    EXPECT_EQ(joined(), "SimpleResponse ok\n");
}

TEST_F(RccpTest, RequestsLeftToTheFrameworkAreAnsweredAndKeptDefaultsAccept)
{
    RMRccp rccp(rmftest::widgetClass(), rmcp, 0);
    // The four ACL requests are answered as not available, the getters with a null list beside the
    // error; refreshConfig is the one that succeeds by default.
    rccp.getClassACL(rec.aclResponse());
    rccp.setClassACL(rec.simpleResponse(), nullptr);
    rccp.getNewResourceACL(rec.aclResponse());
    rccp.setNewResourceACL(rec.simpleResponse(), nullptr);
    rccp.refreshConfig(rec.simpleResponse());
    EXPECT_EQ(joined(), with("GetAclResponse null", kNoService) + "\n" + with("SimpleResponse", kNoService) + "\n" +
                            with("GetAclResponse null", kNoService) + "\n" + with("SimpleResponse", kNoService) +
                            "\nSimpleResponse ok\n");
    cu_error_t *err = nullptr;
    // Two distinct values other than 0, so that a default which cleared or set either would show.
    unsigned variety = 7, type = 9;
    rm_attribute_value_t v{};
    rccp.validateDefineParms(&v, 1, nullptr, &err, &variety, &type);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(variety, 7u);
    EXPECT_EQ(type, 9u);
    cu_error_t *errs[1] = {nullptr};
    rccp.validateSetClassParms(&v, errs, 1);
    EXPECT_EQ(errs[0], nullptr);
    // The defaults take no class lock: a request is answered while another thread holds it.
    std::promise<void> held, answered;
    // The class lock is held by another thread, so even a lock that one thread may take twice
    // would block the request below.
    std::thread holder([&] {
        rccp.lock();
        held.set_value();
        answered.get_future().wait();
        rccp.unlock();
    });
    // Waits until the lock is really held; otherwise the request could be answered before the
    // holder had taken it and would prove nothing.
    held.get_future().wait();
    int ids[] = {0};
    rccp.enablePersClassAttrsNotification(rec.valueResponse(), ids, 1);
    // Has to come before the join, because the holder keeps the lock and does not end until it is
    // told that the request was answered.
    answered.set_value();
    holder.join();
    EXPECT_EQ(joined(), "AttributeValueResponse 0 1\nResponseComplete\n");
}

} // namespace
