// Condition monitoring in process, over a real rm_init and the node's registry tree (in
// the harness), with the DIZ client calls recorded (er_recording_diz.h): the selection a
// registration is made with, the use counts of associations and EventOccurred monitors
// (the first use registers, the last one unregisters, a use never counted is refused), the
// Status bits, the events a condition gets (node errors, resumed, re-arm, gone, queries)
// with their audit records and propagation, a scope the client library does not serve,
// and the lost local session retried on a scheduler this test runs.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <rmf.h>

#include "AssociationRccp.h"
#include "ConditionRccp.h"
#include "EventResponseRccp.h"
#include "RIruRmcp.h"
#include "dizcall_values.h"
#include "er_node.h"
#include "er_recording_diz.h"
#include "rmf_test_records.h"

using namespace kestiv_rmf;
using rmftest::calls;

namespace {

// The trace file is handed to node_setup once for the whole suite, so the tests of this suite
// share it.
const std::string kTrace = "/tmp/er_regsel_test.trace";
using Lines = std::vector<std::string>;

// ---- the selection ----

struct Names {
    // Builds a zt_array_t with a variable tail inside a byte vector. Only the pointers are stored,
    // so the strings must outlive the object; the tests pass literals. An entry may be null, which
    // stands for an absent name.
    explicit Names(std::vector<const char *> n)
    {
        // There is room for one element even when the list is empty, so the block still covers a
        // whole zt_array_t while element_count says 0.
        block.resize(offsetof(zt_array_t, elements) + sizeof(zt_value_t) * (n.empty() ? 1 : n.size()));
        auto *a = reinterpret_cast<zt_array_t *>(block.data());
        a->element_count = static_cast<zt_uint32_t>(n.size());
        for (size_t i = 0; i < n.size(); ++i)
            a->elements[i].ptr_char = const_cast<char *>(n[i]);
    }
    // The pointer is into block and lives only as long as this object, so a test keeps its Names
    // in a local variable across the define or set that uses it.
    const zt_array_t *get() const { return reinterpret_cast<const zt_array_t *>(block.data()); }
    std::vector<unsigned char> block;
};

TEST(Selection, TheNodeClauseGoesBeforeTheSelection)
{
    // The rules the table fixes: a quote or backslash in a name is escaped, null names are
    // skipped, and a "*" anywhere drops the whole clause. A non-empty selection is put in
    // parentheses after &&, so that an operator inside it cannot bind to the node clause: {"a"}
    // with S gives the clause, then &&(S).
    struct Case {
        const char *why;
        bool noArray;
        std::vector<const char *> nodes;
        const char *selection; // null: none
        const char *want;      // null: none
    } cases[] = {
        {"two names, one with a quote", false, {"a", "b\"c"}, "S", R"(NodeNameList |< {"a","b\"c"}&&(S))"},
        {"a backslash is written as the language reads it", false, {"a\\b"}, nullptr, R"(NodeNameList |< {"a\\b"})"},
        {"the clause alone for an empty selection", false, {"n1"}, "", R"(NodeNameList |< {"n1"})"},
        {"the clause alone for no selection", false, {"n1"}, nullptr, R"(NodeNameList |< {"n1"})"},
        {"absent names are passed over", false, {nullptr, "x"}, "Value > 1", R"(NodeNameList |< {"x"}&&(Value > 1))"},
        {"\"*\" means every node", false, {"n1", "*"}, "S", "S"},
        {"no names", false, {}, "S", "S"},
        {"only absent names", false, {nullptr}, nullptr, nullptr},
        {"no array", true, {}, "S", "S"},
    };
    for (const Case &c : cases) {
        Names n(c.nodes);
        // The selection must be a heap string, because buildRegSelStr takes the pointer by
        // reference and may replace it. With no selection and the node n1 a null pointer comes
        // back as a new string; with only absent names it stays null. Whatever is left in sel
        // belongs to the caller, hence the free at the end of the loop.
        char *sel = c.selection ? strdup(c.selection) : nullptr;
        EXPECT_EQ(riru::buildRegSelStr(sel, c.noArray ? nullptr : n.get()), 0) << c.why;
        if (c.want)
            EXPECT_STREQ(sel, c.want) << c.why;
        else
            EXPECT_EQ(sel, nullptr) << c.why;
        free(sel);
    }
}

TEST(Selection, TheWatchedAttributeIsTheFirstVariable)
{
    // A constant before the first variable is skipped, an opening parenthesis too, and the part
    // from @ on is cut: "10 < Count@R && Level > 3" gives Count, not Level. An expression without
    // a variable gives an empty string, not an error.
    struct Case {
        const char *expression, *want;
    } cases[] = {
        {"Level > 10", "Level"},          {"Level@P > 1", "Level"},    {"10 < Count@R && Level > 3", "Count"},
        {"(Status == 2) || Tick", "Status"}, {"1 > 0", ""},             {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(riru::dynamicAttributeOf(c.expression), c.want) << c.expression;
}

// ---- the classes over recorded DIZ calls ----

// The condition class keeping its audit records: "TEMPLATE CATEGORY: FIELD ..." with the
// fields as dizcall writes values.
class RecordingCondition final : public riru::ConditionRccp {
public:
    RecordingCondition(rmsk::Rmcp *rmcp, riru::CondDIZ *diz, riru::CondScheduler *sched)
        : riru::ConditionRccp("QOR.Condition", RM_OBJECT_BASIC, rmcp, diz, sched)
    {
    }
    // Elements 0 to 3 are common to the records: element 2 is the template and element 1 the
    // category, so the template is printed first. The fields start at element 4. A registration of
    // c1 thus reads "1 0: c1". The base class is not called, so the record goes no further than
    // this list.
    int makeAuditRecord(zt_structured_data_t *sd) override
    {
        std::string r = std::to_string(sd->elements[2].value.val_uint32) + " " +
                        std::to_string(sd->elements[1].value.val_uint32) + ":";
        for (zt_uint32_t i = 4; i < sd->element_count; ++i)
            r += " " + dizcall::printed(sd->elements[i].data_type, sd->elements[i].value);
        // The text is built before the lock is taken. The lock is needed because a lost session is
        // handled on another thread, which can add records while the test polls taken().
        std::lock_guard<std::mutex> hold(mu);
        records.push_back(r);
        return 0;
    }
    // Empties the list, so each call returns only what came since the one before. A test that
    // wants to ignore earlier records calls it and drops the result.
    Lines taken()
    {
        std::lock_guard<std::mutex> hold(mu);
        Lines v;
        v.swap(records);
        return v;
    }

private:
    std::mutex mu;
    Lines records;
};

// The association class noting what each event would queue.
class SpyAssociations final : public riru::AssociationRccp {
public:
    explicit SpyAssociations(rmsk::Rmcp *rmcp) : riru::AssociationRccp("QOR.Association", RM_OBJECT_BASIC, rmcp) {}
    // Notes the event and then lets the real class handle it. The node and the two display names
    // may be null and are then noted as empty; the condition, resource and expression must be set.
    // The value is read as an int32 from the first attribute, so the events delivered here have to
    // carry one.
    void propagateEvent(const riru::CondEventInfo *i) override
    {
        {
            std::lock_guard<std::mutex> hold(mu);
            seen.push_back(std::string(i->conditionName) + " node=" + (i->nodeName ? i->nodeName : "") +
                           " rsrc=" + i->resourceName + " class=" + (i->classDisplayName ? i->classDisplayName : "") +
                           " attr=" + (i->attrDisplayName ? i->attrDisplayName : "") + " expr=" + i->expression +
                           " sev=" + std::to_string(i->severity) + " value=" +
                           std::to_string(i->attrs[0].mc_at_value.val_int32));
        }
        // Called after the inner block has released the lock, so the base class does its work
        // without holding mu.
        riru::AssociationRccp::propagateEvent(i);
    }
    Lines taken()
    {
        std::lock_guard<std::mutex> hold(mu);
        Lines v;
        v.swap(seen);
        return v;
    }

private:
    std::mutex mu;
    Lines seen;
};

// An action response that keeps the first element of each output ("result N") or the
// error.
struct ActionRecord {
    // The callbacks are lambdas without captures, since the record holds plain function pointers.
    // They therefore write to the shared calls() list, in the same order as the other recorded
    // answers.
    rm_action_response_t rec{};
    ActionRecord()
    {
        rec.ActionResponse = [](rm_action_response_t *, int, zt_structured_data_t *out) {
            // A missing or empty output is noted as "result none", so it cannot be taken for a
            // result of 0.
            calls().push_back("result " + (out && out->element_count ? std::to_string(out->elements[0].value.val_int32)
                                                                     : std::string("none")));
            return 0;
        };
        rec.ActionErrorResponse = [](rm_action_response_t *, int, cu_error_t *e) {
            calls().push_back("ActionErrorResponse " + rmftest::errLine(e));
            return 0;
        };
        rec.ResponseComplete = rmftest::recordComplete<rm_action_response_t>;
        rec.RedirectResponse = rmftest::recordRedirect<rm_action_response_t>;
        rec.GetClientLocale = rmftest::recordLocale<rm_action_response_t>;
    }
    // The response is given the address of rec, so the ActionRecord must outlive the responses
    // made from it. One record can serve several actions in turn.
    RMActionResponse *response() { return new RMxActionResponse(&rec); }
};

// Polls every 10 ms, up to ms of sleeping: 20000 gives 2000 tries and one last one after the loop.
// The time cond itself takes is not counted. The first true result ends the polling at once, so a
// condition that drains a list is not run again after it has matched.
template <class F>
bool eventually(F cond, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

class Monitoring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ertest::node_setup(kTrace), 0);
        rmsk::startTrace("_ERD");
    }
    // The registry tree is made anew for each test before the classes are built, so no condition
    // is left from the test before. StartUp is left to start(), because a test may first have to
    // set how the session start ends.
    void SetUp() override
    {
        ASSERT_EQ(ertest::fresh_tree(), 0);
        calls().clear();
        rmcp = new riru::RIruRmcp("QOR.EvRespRM", 1);
        responses = new riru::EventResponseRccp("QOR.EventResponse", RM_OBJECT_BASIC, rmcp);
        associations = new SpyAssociations(rmcp);
        conditions = new RecordingCondition(rmcp, &diz, &sched);
    }
    // Only rmcp is deleted here. The diz and sched objects, whose addresses the condition class
    // was given, are members of the fixture and still exist at that point. The count of unfreed
    // responses is read after the delete, so that what is freed on the way down is counted as
    // freed.
    void TearDown() override
    {
        delete rmcp;
        EXPECT_EQ(diz.unfreed(), 0u) << "every response and event was freed";
    }
    // StartUp opens the session of scope 1 and no other; a session of another scope is opened when
    // a registration needs it. The check also empties the recorded calls, so a test begins with a
    // clean list.
    void start()
    {
        ASSERT_EQ(conditions->StartUp(), 0);
        EXPECT_EQ(diz.taken(), Lines{"start 1"});
    }

    // One more attribute for condition(). A pointer value is borrowed, so what it refers to must
    // last until the define has returned.
    struct Attr {
        int id;
        zt_data_type_t type;
        zt_value_t value;
    };
    static Attr text(int id, const char *s)
    {
        Attr a{id, ZT_CHAR_PTR, {}};
        a.value.ptr_char = const_cast<char *>(s);
        return a;
    }
    static Attr i32(int id, zt_int32_t v)
    {
        Attr a{id, ZT_INT32, {}};
        a.value.val_int32 = v;
        return a;
    }
    // A condition of TestClass watching expression, with more attributes; its handle.
    zt_resource_handle_t condition(const char *name, const char *expression, std::vector<Attr> more = {})
    {
        // The three attributes given to each condition of these tests; the extra ones follow them
        // in the order the caller listed them.
        std::vector<rm_attribute_value_t> v = {
            {riru::COND_ATTR_NAME, ZT_CHAR_PTR, {}},
            {riru::COND_ATTR_RESOURCE_CLASS, ZT_CHAR_PTR, {}},
            {riru::COND_ATTR_EVENT_EXPRESSION, ZT_CHAR_PTR, {}},
        };
        v[0].rm_value.ptr_char = const_cast<char *>(name);
        v[1].rm_value.ptr_char = const_cast<char *>("TestClass");
        v[2].rm_value.ptr_char = const_cast<char *>(expression);
        for (const Attr &a : more)
            v.push_back({a.id, a.type, a.value});
        calls().clear();
        conditions->defineResource(rec.defineResponse(), nullptr, v.data(), static_cast<unsigned int>(v.size()));
        EXPECT_EQ(calls().size(), 1u);
        // The single answer to a define is either the new resource or an error, and the class's
        // error texts carry the prefix "2636-". Its absence shows that the define went through, so
        // lastDefined() is the handle of this condition.
        EXPECT_EQ(calls()[0].find("2636-"), std::string::npos) << calls()[0];
        calls().clear();
        return rmftest::lastDefined();
    }
    // Finds the condition by its handle at each use. The result is null for a handle that is not
    // in the class or is of another type, and the callers do not test for that.
    riru::ConditionRcp *rcp(zt_resource_handle_t h)
    {
        return dynamic_cast<riru::ConditionRcp *>(conditions->findRcpByHandle(&h));
    }
    // Starts or stops a client's monitoring of one dynamic attribute through the same methods a
    // client request uses. The answers are thrown away, along with anything else in calls(), so
    // check earlier answers before calling it.
    void monitor(zt_resource_handle_t h, int id, bool on)
    {
        if (on) {
            rm_monitoring_data_t m{};
            m.rm_attribute_id = id;
            rcp(h)->startMonitoringResourceAttrs(rec.valueResponse(), &m, 1);
        } else {
            rcp(h)->stopMonitoringResourceAttrs(rec.idResponse(), &id, 1);
        }
        calls().clear();
    }
    // The id of the one registration DIZ holds. The size check does not stop the test, so an empty
    // map has to give 0 instead of being read.
    mc_registration_id_t onlyRegistration()
    {
        auto regs = diz.registrations();
        EXPECT_EQ(regs.size(), 1u);
        return regs.empty() ? 0 : regs.begin()->first;
    }

    ertest::RecordingDIZ diz;
    ertest::ManualScheduler sched;
    riru::RIruRmcp *rmcp = nullptr;
    riru::EventResponseRccp *responses = nullptr;
    SpyAssociations *associations = nullptr;
    RecordingCondition *conditions = nullptr;
    rmftest::Records rec;
};

// The association count goes 1, 2, 1, 0 while the monitor adds a use of its own. Status shows the
// two kinds separately: 0x01 for associations, 0x02 for the monitor, so 0x03 for both. Only the
// step from no use to one registers, and only the step back to none unregisters.
TEST_F(Monitoring, UsesAreCountedAndOnlyTheFirstAndLastReachDIZ)
{
    start();
    zt_resource_handle_t c1 = condition("c1", "Level > 10");
    EXPECT_EQ(diz.taken(), Lines{"check 1 TestClass sel=(none) attrs= expr=Level > 10 rearm=(none)"})
        << "the define asked DIZ, validate only";
    const std::string reg = "reg 2 TestClass sel=(none) attrs=Name,NodeNameList expr=Level > 10 rearm=(none)";
    // The steps build on each other and cannot be reordered: each starts from the counts the one
    // before left. An unregister with no association use returns 309 and must not touch the
    // monitor's use, which is why it is tried once with the monitor running and once with nothing
    // counted.
    struct Step {
        const char *why;
        std::function<int()> act;
        int result;
        Lines dizCalls, records;
        int status;
    } steps[] = {
        {"the first association registers", [&] { return conditions->regCondRcp(&c1, nullptr); }, 0, {reg},
         {"1 0: c1"}, 0x01},
        {"the second only counts", [&] { return conditions->regCondRcp(&c1, nullptr); }, 0, {}, {}, 0x01},
        {"a client of EventOccurred only counts",
         [&] {
             monitor(c1, riru::COND_DYN_EVENT_OCCURRED, true);
             return 0;
         },
         0, {}, {}, 0x03},
        {"one association less: the registration stays", [&] { return conditions->unregCondRcp(&c1, nullptr); }, 0,
         {}, {}, 0x03},
        {"no association: the monitor keeps it", [&] { return conditions->unregCondRcp(&c1, nullptr); }, 0, {}, {},
         0x02},
        {"an association use never counted", [&] { return conditions->unregCondRcp(&c1, nullptr); }, 309, {}, {},
         0x02},
        {"the monitor stops: unregistered",
         [&] {
             monitor(c1, riru::COND_DYN_EVENT_OCCURRED, false);
             return 0;
         },
         0, {"unreg 0"}, {"3 0: c1"}, 0x00},
        {"nothing counted at all", [&] { return conditions->unregCondRcp(&c1, nullptr); }, 309, {}, {}, 0x00},
    };
    for (Step &s : steps) {
        EXPECT_EQ(s.act(), s.result) << s.why;
        EXPECT_EQ(diz.taken(), s.dizCalls) << s.why;
        EXPECT_EQ(conditions->taken(), s.records) << s.why;
        EXPECT_EQ(rcp(c1)->getStatus(), s.status) << s.why;
    }
    // A handle that is zero but for its header matches no condition. Here the error object is
    // asked for, and the test has to release it; the steps above pass a null pointer for it and
    // look at the return code alone.
    zt_resource_handle_t unknown{};
    unknown.header = 0x600c;
    cu_error_t *e = nullptr;
    EXPECT_EQ(conditions->regCondRcp(&unknown, &e), 0x10008);
    EXPECT_EQ(rmftest::errLine(e), "2636-051 The Condition resource handle is not valid. ");
    cu_rel_error_1(e);
}

TEST_F(Monitoring, EventsUpdateTheNodeErrorsRecordAndPropagate)
{
    start();
    Names nodes({"nodeA", "b\"c"});
    Attr nodeNames{riru::COND_ATTR_NODE_NAMES, ZT_CHAR_PTR_ARRAY, {}};
    nodeNames.value.ptr_array = const_cast<zt_array_t *>(nodes.get());
    Attr severity{riru::COND_ATTR_SEVERITY, ZT_UINT32, {}};
    severity.value.val_uint32 = 2;
    // Node names are accepted only together with scope 2, so both are given. The re-arm expression
    // is there for the re-arm case below, and severity 2 shows up as sev=2 in the propagated
    // events.
    zt_resource_handle_t c2 =
        condition("c2", "Level > 10",
                  {text(riru::COND_ATTR_SELECTION_STRING, "Value > 1"), text(riru::COND_ATTR_REARM_EXPRESSION, "Level < 5"),
                   nodeNames, i32(riru::COND_ATTR_MANAGEMENT_SCOPE, 2), severity});
    diz.taken();
    ASSERT_EQ(conditions->regCondRcp(&c2, nullptr), 0);
    // The session for scope 2 is opened by this registration, hence "start 2" before it. The node
    // clause goes in front of the condition's own selection. The number after reg is 6 here and 2
    // for a condition without a re-arm expression.
    EXPECT_EQ(diz.taken(), (Lines{"start 2", R"(reg 6 TestClass sel=NodeNameList |< {"nodeA","b\"c"}&&(Value > 1) )"
                                             "attrs=Name,NodeNameList expr=Level > 10 rearm=Level < 5"}))
        << "on the peer-domain session, with the re-arm option";
    EXPECT_EQ(conditions->taken(), Lines{"1 0: c2"});
    const mc_registration_id_t id = onlyRegistration();
    // The deliver call takes no time, so the propagated events are expected with this one value in
    // their audit records.
    const std::string at = "1700000000000005";
    const std::string down = "2610-403 The resource is stale.";
    // Read the status as bits: 0x01 is the association's use, 0x04 is set while a node is in the
    // error list, and 0x08 while the condition is down. So 0x05 is in use with a node in error,
    // and 0x09 is in use but down. The templates are 32 for an error, 33 for resumed, 31 for an
    // event and 34 for a resource that is gone.
    struct Case {
        const char *why;
        zt_uint32_t errnum;
        const char *message;
        mc_event_flags_t flags;
        const char *node;
        Lines records, propagated;
        int status;
        std::vector<std::string> errorNodes;
    } cases[] = {
        {"a down error: node in error, no propagation", 0x4000C, down.c_str(), 0, "nodeA", {"32 1: c2 nodeA " + down},
         {}, 0x05, {"nodeA"}},
        {"a second one from the same node adds nothing", 0x40004, down.c_str(), 0, "nodeA",
         {"32 1: c2 nodeA " + down}, {}, 0x05, {"nodeA"}},
        {"the node's next good event: resumed and propagated", 0, nullptr, 0, "nodeA",
         {"33 0: c2 nodeA", "31 0: Event c2 " + at + " R1 nodeA"},
         {"c2 node=nodeA rsrc=R1 class=Test Class attr=The level expr=Level > 10 sev=2 value=20"}, 0x01, {}},
        {"a false expression is stored only", 0, nullptr, MC_EVENT_EXPR_FALSE | MC_EVENT_IMMED_EVAL, "nodeB", {}, {},
         0x01, {}},
        {"a query's answer is stored only", 0, nullptr, MC_EVENT_QUERY_EVENT, "nodeB", {}, {}, 0x01, {}},
        {"a re-arm event: its expression and text", 0, nullptr, MC_EVENT_RE_ARM, "nodeB",
         {"31 0: Rearm event c2 " + at + " R1 nodeB"},
         {"c2 node=nodeB rsrc=R1 class=Test Class attr=The level expr=Level < 5 sev=2 value=20"}, 0x01, {}},
        {"another error: the condition is down", 0x4000E, "2610-413 enumerate error.", 0, "nodeB",
         {"32 1: c2 nodeB 2610-413 enumerate error."}, {}, 0x09, {}},
        {"a refresh after it: resumed, up again", 0, nullptr, MC_EVENT_REFRESH | MC_EVENT_EXPR_FALSE, "nodeB",
         {"33 0: c2 nodeB"}, {}, 0x01, {}},
        {"a resource that no longer matches", 0, nullptr,
         MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH | MC_EVENT_EXPR_FALSE, "nodeB",
         {"34 0: Unknown_Resource_Name c2 nodeB"}, {}, 0x01, {}},
    };
    // The cases run on one condition and depend on their order. The good event from nodeA gives a
    // resumed record only because nodeA is still in the error list, and the refresh gives one only
    // because the error before it took the condition down.
    for (const Case &c : cases) {
        // The effects are read directly afterwards without waiting, so deliver must not return
        // before the event has been handled. The last argument is the attribute value, seen as
        // value=20.
        diz.deliver(id, c.errnum, c.message, c.flags, c.node, 20);
        EXPECT_EQ(conditions->taken(), c.records) << c.why;
        EXPECT_EQ(associations->taken(), c.propagated) << c.why;
        EXPECT_EQ(rcp(c2)->getStatus(), c.status) << c.why;
        std::vector<std::string> errorNodes;
        // The node list has slots, and a slot can be empty, so the loop runs over the capacity and
        // skips null names.
        riru::NodeList *l = rcp(c2)->getItsMonitorErrNodes();
        for (int i = 0; i < l->getCapacity(); ++i)
            if (l->getNodeName(i))
                errorNodes.push_back(l->getNodeName(i));
        EXPECT_EQ(errorNodes, c.errorNodes) << c.why;
        // The last event is stored in each case, errors and false expressions included; the flags
        // tell them apart, not occurred, which is 1 throughout. The caller gets a copy and must
        // free it. The checks before the free do not leave the loop, so the copy is released even
        // when one fails.
        riru::EventOccur last = rcp(c2)->lastEvent();
        EXPECT_EQ(last.occurred, 1) << c.why;
        EXPECT_EQ(last.errNum, static_cast<zt_int32_t>(c.errnum)) << c.why;
        EXPECT_EQ(last.eventFlags, static_cast<zt_int32_t>(c.flags)) << c.why;
        EXPECT_STREQ(last.nodeName, c.node) << c.why;
        riru::ConditionRcp::freeEventOccurCopy(last);
    }
    EXPECT_TRUE(diz.taken().empty()) << "events make no registration call";
}

TEST_F(Monitoring, AScopeTheLibraryDoesNotServeLeavesTheConditionDown)
{
    start();
    // Opening a session of scope 4 now ends with 43, which the class takes as a scope that is not
    // supported. The result must be set before the first registration, as that is what opens the
    // session.
    diz.setStartResult(4, 43);
    zt_resource_handle_t c3 = condition("c3", "Level > 10", {i32(riru::COND_ATTR_MANAGEMENT_SCOPE, 4)});
    diz.taken();
    // The call still returns 0: the association's use is counted even though no registration could
    // be made. That is why the status below has 0x01 as well as 0x08.
    ASSERT_EQ(conditions->regCondRcp(&c3, nullptr), 0);
    EXPECT_EQ(diz.taken(), Lines{"start 4"}) << "no registration is tried";
    EXPECT_EQ(conditions->taken(), Lines{"36 1: c3"});
    EXPECT_EQ(rcp(c3)->getStatus(), 0x09) << "in use by an association, not registered";
    EXPECT_EQ(conditions->getSessStatus(4), riru::COND_SESS_UNSUPPORTED);

    // Its query answers that it is not registered; a registered condition's goes to DIZ.
    ActionRecord action;
    // Action 0 is the query. For an unregistered condition the answer is a normal result with the
    // code 312, not an error response.
    rcp(c3)->invokeAction(action.response(), 0, nullptr);
    EXPECT_EQ(calls(), (Lines{"result 312", "ResponseComplete"}));
    calls().clear();
    zt_resource_handle_t c4 = condition("c4", "Level > 10");
    diz.taken();
    ASSERT_EQ(conditions->regCondRcp(&c4, nullptr), 0);
    ASSERT_EQ(diz.taken().size(), 1u);
    rcp(c4)->invokeAction(action.response(), 0, nullptr);
    EXPECT_EQ(calls(), (Lines{"result 0", "ResponseComplete"}));
    EXPECT_EQ(diz.taken(), Lines{"query " + std::to_string(rcp(c4)->getRegistrationId())});
    calls().clear();
    // An unknown action gets an error response, and the response is still completed after it.
    rcp(c4)->invokeAction(action.response(), 3, nullptr);
    EXPECT_EQ(calls(), (Lines{"ActionErrorResponse 2636-064 Action identifier 3 is not valid for class "
                              "\"QOR.Condition\".",
                              "ResponseComplete"}));
}

TEST_F(Monitoring, ALostLocalSessionIsRetriedUntilItOpens)
{
    start();
    zt_resource_handle_t c1 = condition("c1", "Level > 10");
    ASSERT_EQ(conditions->regCondRcp(&c1, nullptr), 0);
    diz.taken();
    conditions->taken();
    // The handle is copied by value, because getSessHndl returns a pointer and the handle behind
    // it is compared with the new session's later on.
    const mc_sess_hndl_t first = *conditions->getSessHndl(1);

    // This has to come before the loss: the class tries to open a new session at once, and a start
    // that succeeds would schedule no retry.
    diz.setStartResult(1, 2);
    diz.lose(first);
    ASSERT_TRUE(eventually([&] { return !sched.waits().empty(); })) << "the first retry is scheduled";
    // The old session is ended first, then one start is tried immediately. Only when that fails is
    // the first wait scheduled.
    EXPECT_EQ(diz.taken(), (Lines{"end " + std::to_string(first), "start 1"}));
    EXPECT_TRUE(conditions->taken().empty()) << "no record while the local session, which writes them, is gone";
    // The registration is gone with its session, but the association's use is kept. It is what
    // makes the class register c1 again later without a new regCondRcp.
    EXPECT_EQ(rcp(c1)->isRegistered(), 0);
    EXPECT_EQ(rcp(c1)->getStatus(), 0x09);

    // Each failed try doubles the wait, up to a minute.
    for (int i = 0; i < 5; ++i) {
        // Each run of the scheduled job makes one start, which fails, and schedules the next wait.
        ASSERT_TRUE(sched.runNext());
        EXPECT_EQ(diz.taken(), Lines{"start 1"});
    }
    // There are six waits after five runs, the first having been scheduled by the loss itself. The
    // doubling gives 5, 10, 20 and 40; the next would be 80 and is held at 60, and stays there.
    EXPECT_EQ(sched.waits(), (std::vector<unsigned int>{5, 10, 20, 40, 60, 60}));

    diz.setStartResult(1, 0);
    ASSERT_TRUE(sched.runNext());
    EXPECT_EQ(diz.taken(), (Lines{"start 1", "reg 2 TestClass sel=(none) attrs=Name,NodeNameList expr=Level > 10 "
                                             "rearm=(none)"}));
    // A registration made again after a lost session is recorded with template 20, not with the 1
    // of a first use.
    EXPECT_EQ(conditions->taken(), Lines{"20 0: c1"});
    EXPECT_EQ(rcp(c1)->getStatus(), 0x01);
    EXPECT_NE(*conditions->getSessHndl(1), first);
    EXPECT_EQ(conditions->retryDelay(), 5u) << "the next loss starts at 5 s again";
    EXPECT_FALSE(sched.runNext()) << "nothing more scheduled";
    // The new session has its own dispatch thread: losing it again is handled again.
    diz.lose(*conditions->getSessHndl(1));
    // Each poll empties the record list, which is fine here because a single record is expected
    // and cannot be split over two polls. The start result is 0 by now, so no scheduler run is
    // needed.
    ASSERT_TRUE(eventually([&] { return conditions->taken() == Lines{"20 0: c1"}; }))
        << "the start succeeds at once this time";
}

TEST_F(Monitoring, ASetOfWhatARegistrationIsMadeOfRegistersAgain)
{
    start();
    zt_resource_handle_t c1 = condition("c1", "Level > 10");
    ASSERT_EQ(conditions->regCondRcp(&c1, nullptr), 0);
    diz.taken();
    conditions->taken();
    // The cases follow one another on the same condition, so the refused expression must leave the
    // one set by the case before it. Severity is not part of a registration and causes no DIZ
    // call. A new expression is checked before the old registration is dropped, so a refusal
    // leaves the condition registered as it was.
    struct Case {
        const char *why;
        std::vector<Attr> attrs;
        Lines answers, dizCalls, records;
        const char *expression, *dynamic;
    } cases[] = {
        {"Severity alone: written, nothing else", {{riru::COND_ATTR_SEVERITY, ZT_UINT32, {}}}, {"ResponseComplete"}, {},
         {}, "Level > 10", "Level"},
        {"a new expression: checked, written with its attribute, registered again",
         {text(riru::COND_ATTR_EVENT_EXPRESSION, "Count@R > 3")},
         {"ResponseComplete"},
         {"check 1 TestClass sel=(none) attrs= expr=Count@R > 3 rearm=(none)", "unreg 0",
          "reg 2 TestClass sel=(none) attrs=Name,NodeNameList expr=Count@R > 3 rearm=(none)"},
         {"3 0: c1", "1 0: c1"}, "Count@R > 3", "Count"},
        {"an expression DIZ refuses: nothing written",
         {text(riru::COND_ATTR_EVENT_EXPRESSION, "Nope > 1")},
         {"AttributeIdResponse 5 2636-063 DIZ Error: 2641-005 The variable name \"Nope\" is not recognized. .",
          "ResponseComplete"},
         {"check 1 TestClass sel=(none) attrs= expr=Nope > 1 rearm=(none)"}, {}, "Count@R > 3", "Count"},
    };
    // An expression with Nope in it is refused from here on. The newline that ends the message
    // shows up as the blank before the last full stop of the answer.
    diz.refuse("Nope", 0x50002, "2641-005 The variable name \"Nope\" is not recognized.\n");
    for (Case &c : cases) {
        std::vector<rm_attribute_value_t> v;
        for (const Attr &a : c.attrs)
            v.push_back({a.id, a.type, a.value});
        rcp(c1)->setAttributeValues(rec.idResponse(), v.data(), static_cast<unsigned int>(v.size()));
        EXPECT_EQ(calls(), c.answers) << c.why;
        calls().clear();
        EXPECT_EQ(diz.taken(), c.dizCalls) << c.why;
        EXPECT_EQ(conditions->taken(), c.records) << c.why;
        // Both are read back, because the dynamic attribute is derived from the expression and has
        // to change with it: "Count@R > 3" gives Count. In the answers 5 is the expression and 4
        // the attribute.
        int ids[] = {riru::COND_ATTR_EVENT_EXPRESSION, riru::COND_ATTR_DYNAMIC_ATTRIBUTE};
        rcp(c1)->getAttributeValues(rec.valueResponse(), ids, 2);
        EXPECT_EQ(calls(), (Lines{std::string("AttributeValueResponse 5 ") + c.expression,
                                  std::string("AttributeValueResponse 4 ") + c.dynamic, "ResponseComplete"}))
            << c.why;
        calls().clear();
    }
    // Node names go with scope 2 only; then scope 1 is refused on the scope.
    Names nodes({"n1"});
    // The names stand before the scope in the same set, while the stored scope is still the
    // default. The set is accepted, so the two have to be judged together and not one by one in
    // array order.
    rm_attribute_value_t two[2] = {{riru::COND_ATTR_NODE_NAMES, ZT_CHAR_PTR_ARRAY, {}},
                                   {riru::COND_ATTR_MANAGEMENT_SCOPE, ZT_INT32, {}}};
    two[0].rm_value.ptr_array = const_cast<zt_array_t *>(nodes.get());
    two[1].rm_value.val_int32 = 2;
    rcp(c1)->setAttributeValues(rec.idResponse(), two, 2);
    EXPECT_EQ(calls(), Lines{"ResponseComplete"});
    calls().clear();
    EXPECT_EQ(rcp(c1)->getItsManagementScope(), 2);
    // The scope is sent alone this time, so the new value has to be checked against the node names
    // already stored. The answer carries the id of the scope, the attribute that was sent,
    // although its text speaks of NodeNames.
    rm_attribute_value_t one{riru::COND_ATTR_MANAGEMENT_SCOPE, ZT_INT32, {}};
    one.rm_value.val_int32 = 1;
    rcp(c1)->setAttributeValues(rec.idResponse(), &one, 1);
    EXPECT_EQ(calls(), (Lines{"AttributeIdResponse 13 2636-069 NodeNames is invalid.", "ResponseComplete"}));
    EXPECT_EQ(rcp(c1)->getItsManagementScope(), 2);
}

TEST_F(Monitoring, WithoutTheLocalSessionADefineIsStoredAndASetRefused)
{
    // The failing start is set before StartUp, which is why this test does not use start().
    // StartUp returns 0 all the same: a missing local session does not keep the class from
    // starting.
    diz.setStartResult(1, 2);
    ASSERT_EQ(conditions->StartUp(), 0);
    diz.taken();
    zt_resource_handle_t c1 = condition("c1", "Level > 10");
    EXPECT_TRUE(diz.taken().empty()) << "no check was made";
    rm_attribute_value_t v[2] = {{riru::COND_ATTR_EVENT_EXPRESSION, ZT_CHAR_PTR, {}},
                                 {riru::COND_ATTR_SEVERITY, ZT_UINT32, {}}};
    v[0].rm_value.ptr_char = const_cast<char *>("Level > 20");
    v[1].rm_value.val_uint32 = 1;
    // Only the expression needs a check by DIZ, yet the severity sent with it must not be written
    // either: a set takes effect as a whole or not at all.
    rcp(c1)->setAttributeValues(rec.idResponse(), v, 2);
    // The set names the failed session start's own text (the client library's message).
    ASSERT_EQ(calls().size(), 2u);
    // Only the start and the end of the answer are compared, since the text between them comes
    // from the client library.
    EXPECT_EQ(calls()[0].rfind("AttributeIdResponse 5 2636-063 DIZ Error: 2610-602 ", 0), 0u) << calls()[0];
    EXPECT_EQ(calls()[0].substr(calls()[0].size() - 2), " .") << calls()[0];
    EXPECT_EQ(calls()[1], "ResponseComplete");
    calls().clear();
    int ids[] = {riru::COND_ATTR_EVENT_EXPRESSION, riru::COND_ATTR_SEVERITY};
    rcp(c1)->getAttributeValues(rec.valueResponse(), ids, 2);
    // The severity still reads 0 although the set carried 1, and the expression is the defined
    // one.
    EXPECT_EQ(calls(), (Lines{"AttributeValueResponse 5 Level > 10", "AttributeValueResponse 11 0", "ResponseComplete"}))
        << "nothing was written";
}

} // namespace
