// Evaluation and events in process: registrations of TestClass made by hand (a block, its
// record and a predicate on a variable instance of the events fixture), their events
// read back from a client session on a socket pair as the client reads them.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_counters.h"
#include "resmond_events_fixture.h"
#include "resmond_evgen.h"
#include "resmond_globals.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_reg.h"

namespace {

using rsmtest::Message;
using rsmtest::Session;

constexpr uint32_t kValue = 2; // the persistent attribute Value

// memcpy reads the word at any alignment; at() throws for an offset past the record's end, which
// fails the test.
uint32_t w32(const std::vector<unsigned char> &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b.at(at), 4);
    return v;
}
// Offset 0, RSM_NONE and an offset past the end all read as "", so an absent string compares equal
// to an empty one. A present string must end in a NUL inside the record.
std::string text_at(const std::vector<unsigned char> &b, uint32_t at)
{
    if (at == 0 || at == RSM_NONE || at >= b.size())
        return "";
    return std::string(reinterpret_cast<const char *>(&b[at]));
}

// An event as the client reads it.
struct Event {
    // The order matters: decode fills these positionally from the words at 4, 16, 56, 32, 100 and
    // 64.
    uint32_t code, reg_id, flags, error, count, id1;
    std::string node, klass, text;
    // The whole record is kept because name, id, type and value read from it on demand, and its
    // string offsets count from its start.
    std::vector<unsigned char> rec;
    // Attribute entry i: {name, id, type, value word 0}.
    std::string name(uint32_t i) const { return text_at(rec, w32(rec, 104 + 24 * i)); }
    // Entries are 24 bytes each from 104 on, so entry 1 has its id at 132, its type at 136 and its
    // value at 144.
    uint32_t id(uint32_t i) const { return w32(rec, 104 + 24 * i + 4); }
    uint32_t type(uint32_t i) const { return w32(rec, 104 + 24 * i + 8); }
    // For a string or an array this word is an offset into the record's data area, whose own start
    // is the word at 20; the tests add the two.
    uint32_t value(uint32_t i) const { return w32(rec, 104 + 24 * i + 16); }
};
Event decode(const std::vector<unsigned char> &r)
{
    Event e{w32(r, 4), w32(r, 16), w32(r, 56), w32(r, 32), w32(r, 100), w32(r, 64), "", "", "", r};
    e.node = text_at(r, w32(r, 84));
    e.klass = text_at(r, w32(r, 80));
    e.text = text_at(r, w32(r, 40));
    return e;
}

// root on this node, as the built-in access lists name it.
std::string local_root() { return std::string("root@") + str_node_ID; }

// A session of local scope whose node name is known.
struct Client : Session {
    Client(uint16_t version, const std::string &identity) : Session(version, identity.c_str())
    {
        // Tests look for this name again: as the node of a protocol-17 event and as the insert of
        // the 0x40014 message.
        connection()->node_name = "node1.test";
    }
};

// Event expressions as a registration compiles them: the attribute's slots by suffix.
int name_cb(void *, char *name, unsigned int length, unsigned int struct_id, cu_validate_data_t *out)
{
    if (struct_id != 0xFFFFFFFF)
        return 1;
    // The name comes with a length, so the copy takes exactly that many characters and expects no
    // terminator.
    std::string base(name, length);
    uint32_t slot = 0;
    if (const size_t at = base.find('@'); at != std::string::npos) {
        const std::string s = base.substr(at + 1);
        // The slot says which value the expression reads: none is 0, P is 1, R is 2 and PR is 3.
        // "Level@P" becomes base "Level" with slot 1; 9 marks an unknown suffix, which is refused.
        slot = s == "P" ? 1 : s == "R" ? 2 : s == "PR" ? 3 : 9;
        if (slot == 9)
            return 1;
        base.resize(at);
    }
    const rsm_dattr_def *a = cdbi_get_dattr_p(1, base.c_str(), 'd');
    if (a == nullptr)
        return 1;
    // The type comes from the loaded class definition, so the same callback serves Status as a
    // string when EvalStringTest edits the database.
    out->type = a->data_type;
    out->id = slot;
    return 0;
}
// A null text gives a null expression, which is how a registration without expression or re-arm is
// made. The result is allocated through resmond_mem_funcs and has to be freed with the same flag
// and functions, as ~Reg does.
void *compile(const char *text)
{
    if (text == nullptr)
        return nullptr;
    void *p = nullptr;
    EXPECT_EQ(cu_comp_expr_1(text, CU_EXPR_MEM_FUNCS | CU_EXPR_AT_IN_NAMES, name_cb, nullptr, &p, &resmond_mem_funcs),
              0)
        << text;
    return p;
}

// One registration on one variable: its tracking block, record and predicate.
struct Reg {
    rsm_ctb *b = nullptr;
    // The block and the variable's list point at these members, so a Reg must stay where it was
    // built: no copy, no move.
    event_reg_cb_t ereg{};
    event_pred_t pred{};
    // Kept so that the destructor can find the list to unlink from.
    var_inst_t *vi = nullptr;

    // Builds a finished registration directly, without a client command. Declare it after its
    // session and variable: locals are destroyed in reverse order, and the destructor still uses
    // both the variable's list and the block.
    Reg(rsm_lccb *c, var_inst_t *v, const char *expr, const char *rearm, uint16_t flags, uint32_t reg_id,
        std::vector<uint32_t> pattrs = {}, uint32_t trk_flags = 0)
        : vi(v)
    {
        b = alloc_ctb(1, c->locale, c->locale_len, c->identity, TRK_CLIENT | trk_flags);
        b->trk_owner = c;
        b->trk_class_id = 1;
        b->trk_kind = TRK_KIND_REGISTER;
        b->trk_flags |= TRK_REGISTERED;
        // The target's index and the record's code below have to tell the same story: 5 with
        // 0x44000005 for a class target, 4 with 0x40000004 otherwise.
        b->trk_targets[0].cmd_index = (trk_flags & TRK_CLASS_TARGET) ? 5 : 4;
        // Adding 8 and clearing the low three bits gives a multiple of 8 that is always larger
        // than the content: 64 bytes of content make 72, and 68 make 72 too.
        const uint32_t size = static_cast<uint32_t>(sizeof(rsm_reg_record) + 4 * pattrs.size() + 8) & ~7u;
        b->trk_xcb = alloc_xcb(nullptr, 1, size);
        b->trk_xcb->used = 1;
        b->trk_xcb->pieces[0].len = size;
        auto *r = static_cast<rsm_reg_record *>(b->trk_xcb->pieces[0].addr);
        r->length = size;
        r->code = (trk_flags & TRK_CLASS_TARGET) ? 0x44000005 : 0x40000004;
        r->reg_id = reg_id;
        // The record and the predicate both carry the block's index, which ties the three
        // together.
        r->trk_index = b->trk_index;
        r->kind = 'd';
        r->attr_id = static_cast<uint32_t>(v->def->id);
        // The record holds no expression text; the compiled expressions are reached through ereg
        // and pred.
        r->expr_offset = r->rearm_offset = RSM_NONE;
        // The order of these ids is the order in which the event lists the persistent attributes
        // after the dynamic one.
        r->attr_count = static_cast<uint32_t>(pattrs.size());
        for (size_t i = 0; i < pattrs.size(); ++i)
            r->attr_ids[i] = pattrs[i];
        ereg.eye = RSM_EREG_EYE;
        ereg.expr = compile(expr);
        ereg.rearm = compile(rearm);
        ereg.preds = &pred;
        ereg.preds_cap = ereg.preds_used = 1;
        b->trk_ereg = &ereg;
        pred = {};
        pred.vi = v;
        // Borrowed pointers: ereg owns both expressions, and the destructor frees them once,
        // through ereg.
        pred.expr = ereg.expr;
        pred.rearm = ereg.rearm;
        pred.flags = flags;
        pred.trk_index = b->trk_index;
        // Appended: next ends in null, the head's prev is the tail.
        auto *head = static_cast<event_pred_t *>(v->preds);
        // With A in the list and B added, A.next is B, B.prev is A and A.prev becomes B, so the
        // tail is found without a walk.
        if (head == nullptr) {
            pred.prev = &pred;
            v->preds = &pred;
        } else {
            head->prev->next = &pred;
            pred.prev = head->prev;
            head->prev = &pred;
        }
    }
    // Unlinks before anything is freed, so the variable's list never holds an expression that is
    // gone.
    ~Reg()
    {
        auto *head = static_cast<event_pred_t *>(vi->preds);
        if (head == &pred) {
            // The new head inherits prev, the pointer to the tail. If this was the sole predicate,
            // the list becomes null.
            vi->preds = pred.next;
            if (pred.next != nullptr)
                pred.next->prev = pred.prev;
        } else {
            // When the tail goes, no successor exists and the head's prev has to step back
            // instead: removing B from A, B leaves A.next null and A.prev at A.
            pred.prev->next = pred.next;
            (pred.next != nullptr ? pred.next : head)->prev = pred.prev;
        }
        cu_free_expr_1(ereg.expr, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
        cu_free_expr_1(ereg.rearm, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
        // ereg is part of this Reg and not of the block, so the block lets go of it before
        // free_ctb_check sees the block.
        b->trk_ereg = nullptr;
        b->trk_flags &= ~TRK_REGISTERED;
        free_ctb_check(b);
    }
};

class EvalTest : public rsmtest::EventsFixture {
protected:
    static void SetUpTestSuite()
    {
        // EvalStringTest inherits this function and runs it again for its own suite; the static
        // keeps the intake area started once per process.
        static const bool started = [] {
            rsmtest::start_intake_area();
            return true;
        }();
        (void)started;
    }
    // The edit of test.json the case loads.
    virtual std::string edit() const { return ""; }
    void SetUp() override
    {
        load(edit());
        // A failed assertion inside load only returns from load, so the check is needed to stop
        // here as well.
        if (HasFatalFailure())
            return;
        // With no file to read, the built-in lists apply: they admit local_root() and refuse the
        // identity that AccessDeniedSendsNoValues uses.
        acl_file_paths[0] = acl_file_paths[1] = "/nonexistent/ztdiz.acls";
        ASSERT_EQ(acl_refresh(0), 0);
        evgen_register();
    }
    void TearDown() override
    {
        // A class stanza's list hangs on its class, so the lists are freed before the base fixture
        // tears down.
        acl_free_all();
        EventsFixture::TearDown();
    }
    // A variable with a first value.
    var_inst_t *valued(uint32_t attr, int32_t value, rsm_rhcb *h = nullptr)
    {
        var_inst_t *vi = var(h != nullptr ? h : handle(), attr);
        // Replaces whatever flags var() gave, so the instance counts as started with a usable
        // value; tests then add an error state on top.
        vi->flags = VI_STARTED_R;
        set(vi, value);
        return vi;
    }
    // The old value becomes the previous one, which is what Level@P reads: valued(kLevel, 0)
    // followed by set(vi, 20) leaves 0 and 20. This is for integers; strings go through set_text.
    static void set(var_inst_t *vi, int32_t value)
    {
        vi->prev = vi->cur;
        vi->cur.raw = 0;
        vi->cur.v.val_int32 = value;
    }
    // Returns the number of events queued. Clearing eval_next makes the variable a chain of one,
    // so no other variable is evaluated with it.
    static uint32_t eval(var_inst_t *vi, int query = 0)
    {
        vi->eval_next = nullptr;
        return evgen_eval(vi, -1, query);
    }
    // The events written to the session since the last call.
    static std::vector<Event> events(Session &s)
    {
        // Queued events are sent first, then read back until receive reports closed. Events from
        // several evaluations come back together, in order, if the test did not read in between.
        cci_send_rsp(&s.connection()->rsp);
        std::vector<Event> out;
        for (Message m = s.receive(); !m.closed; m = s.receive())
            for (const auto &r : m.records)
                out.push_back(decode(r));
        return out;
    }
    static std::vector<uint32_t> flags_of(const std::vector<Event> &ev)
    {
        std::vector<uint32_t> out;
        for (const Event &e : ev)
            out.push_back(e.flags);
        return out;
    }
};

// The flags of event_notify: one-shot predicate flags, the re-arm state and the result,
// for a protocol-17 and a protocol-16 session; the one-shots are consumed, and a record
// is there or not.
TEST_F(EvalTest, EventFlagsByPredicateAndSession)
{
    struct Row {
        const char *why;
        uint16_t pred;
        // 1 means that the re-arm expression is the one in use, 0 the expression itself.
        uint8_t active;
        // The truth value handed to event_notify; no expression is run to get it.
        int result;
        int64_t v17; // -1: no event
        int64_t v16;
    } rows[] = {
        {"a true expression", 0, 0, 1, 0, 0},
        {"a false one", 0, 0, 0, MC_EVENT_EXPR_FALSE, MC_EVENT_EXPR_FALSE},
        {"immediate evaluation", PRED_IMMED_PENDING, 0, 0, MC_EVENT_EXPR_FALSE | MC_EVENT_IMMED_EVAL,
         MC_EVENT_EXPR_FALSE | MC_EVENT_IMMED_EVAL},
        {"refresh", PRED_REFRESH_PENDING, 0, 1, MC_EVENT_REFRESH, MC_EVENT_REFRESH},
        {"no longer matching", PRED_UNASSIGN_NO_MATCH, 0, 1, MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH,
         MC_EVENT_UNASSIGN},
        {"the node left the group", PRED_UNASSIGN_NO_GROUP, 0, 1, MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_GROUP,
         MC_EVENT_UNASSIGN},
        {"both unassignments say neither, an assignment is read", PRED_UNASSIGN_NO_MATCH | PRED_UNASSIGN_NO_GROUP |
         PRED_ASSIGNED, 0, 1, MC_EVENT_ASSIGN_RESOURCE, 0},
        {"an unassignment hides the assignment", PRED_UNASSIGN_NO_MATCH | PRED_NEW_ASSIGNED, 0, 1,
         MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH, MC_EVENT_UNASSIGN},
        {"assigned", PRED_ASSIGNED, 0, 1, MC_EVENT_ASSIGN_RESOURCE, 0},
        {"new resource assigned", PRED_NEW_ASSIGNED, 0, 1, MC_EVENT_ASSIGN_NEW_RESOURCE, 0},
        {"both assignment bits say neither", PRED_ASSIGNED | PRED_NEW_ASSIGNED, 0, 1, 0, 0},
        {"a query", PRED_QUERY, 0, 0, MC_EVENT_QUERY_EVENT | MC_EVENT_EXPR_FALSE, MC_EVENT_EXPR_FALSE},
        {"re-arm true, asked for", PRED_REARM_EVENTS, 1, 1, MC_EVENT_RE_ARM, MC_EVENT_RE_ARM},
        {"re-arm true, not asked for", 0, 1, 1, -1, -1},
        {"re-arm, a query", PRED_QUERY, 1, 1, MC_EVENT_RE_ARM | MC_EVENT_QUERY_EVENT, MC_EVENT_RE_ARM},
    };
    for (const uint16_t version : {17, 16}) {
        Client s(version, local_root());
        for (const Row &r : rows) {
            // 7 satisfies neither Level > 10 nor Level < 5, so what the row expects can come only
            // from its flags and its result.
            var_inst_t *vi = valued(kLevel, 7);
            Reg reg(s.connection(), vi, "Level > 10", "Level < 5", r.pred, 0x00010002);
            reg.pred.active = r.active;
            const int queued = event_notify(vi, &reg.pred, r.result, {0, 0, 0});
            const std::vector<Event> ev = events(s);
            // Protocol 16 gets fewer flags: "assigned" is MC_EVENT_ASSIGN_RESOURCE for 17 but 0
            // for 16, and still an event.
            const int64_t want = version == 17 ? r.v17 : r.v16;
            if (want < 0) {
                EXPECT_EQ(queued, 0) << r.why;
                EXPECT_TRUE(ev.empty()) << r.why;
                continue;
            }
            ASSERT_EQ(queued, 1) << r.why;
            ASSERT_EQ(ev.size(), 1u) << r.why;
            const Event &e = ev[0];
            EXPECT_EQ(e.flags, static_cast<uint32_t>(want)) << r.why << " at " << version;
            EXPECT_EQ(e.code, version == 17 ? 0x20000030u : 0x20000006u) << r.why;
            EXPECT_EQ(e.reg_id, 0x00010002u) << r.why;
            EXPECT_EQ(e.error, 0u) << r.why;
            EXPECT_EQ(e.node, version == 17 ? std::string(s.connection()->node_name) : "") << r.why;
            EXPECT_EQ(e.klass, "TestClass") << r.why;
            EXPECT_EQ(e.count, 1u) << r.why;
            EXPECT_EQ(e.name(0), "Level") << r.why;
            EXPECT_EQ(e.value(0), 7u) << r.why;
            EXPECT_EQ(e.id1, vi->inst->owner->rh_handle.id.id1) << r.why;
            EXPECT_EQ(e.rec.size() % 8, 0u) << r.why;
            // Consumed flags must be gone, or the next event would tell the same assignment or
            // refresh again.
            EXPECT_EQ(reg.pred.flags & 0x1C36, 0) << r.why << ": one-shots consumed";
            EXPECT_TRUE(reg.pred.flags & PRED_EVENT_SENT) << r.why;
        }
    }
}

// The variable's error, by the resource's and the variable's states in their order, as
// an event's error number and text; the resource undefined reaches a protocol-17 client
// as flags without error.
TEST_F(EvalTest, ErrorsByState)
{
    // Most rows set two states at once, and the expected error shows which one wins: RH_NOT_EXIST
    // with VI_DAMAGED gives 0x40001, so the resource's state is looked at before the variable's.
    struct Row {
        const char *why;
        uint16_t owner, var;
        bool redirected, globalized;
        uint32_t error16, error17;
        const char *text; // for both versions
        uint32_t flags17, flags16;
    } rows[] = {
        {"resource not defined", RH_NOT_EXIST, VI_DAMAGED, false, false, 0x40001, 0x40001, "2610-400", 0, 0},
        {"resource undefined", RH_UNDEFINED, VI_LOST, false, false, 0x40002, 0, "2610-401",
         MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF, MC_EVENT_UNASSIGN},
        {"served elsewhere, subdivided", 0, VI_DAMAGED, true, false, 0x40014, 0x40014, "2610-426", 0, 0},
        {"served elsewhere, globalized", 0, VI_LOST, true, true, 0x40015, 0x40015, "2610-427", 0, 0},
        {"memory damaged before stale", 0, VI_DAMAGED | VI_LOST, false, false, 0x40003, 0x40003, "2610-402", 0, 0},
        {"unsupported before stale", 0, VI_UNSUPPORTED | VI_LOST, false, false, 0x40012, 0x40012, "2610-420", 0, 0},
        {"stale before no value", 0, VI_LOST | VI_NO_VALUE, false, false, 0x40004, 0x40004, "2610-403", 0, 0},
        {"monitoring not started yet", 0, VI_NO_VALUE, false, false, 0x40016, 0x40016, "2610-428", 0, 0},
    };
    for (const uint16_t version : {17, 16}) {
        Client s(version, local_root());
        for (const Row &r : rows) {
            rsm_rhcb *h = handle(RH_BOUND | r.owner);
            var_inst_t *vi = valued(kLevel, 20, h);
            // Overwrites VI_STARTED_R too: the variable has exactly the row's states.
            vi->flags = r.var;
            if (r.redirected) {
                vi->inst->wait.flags |= RI_REDIRECTED;
                vi->inst->node = 3;
            }
            // The pending immediate evaluation does not show in an error event: rows expect flags
            // 0, yet the pending bit must be cleared afterwards.
            Reg reg(s.connection(), vi, "Level > 10", "Level < 5", PRED_IMMED_PENDING, 9, {},
                    r.globalized ? TRK_GLOBALIZED : 0);
            // Starts on the re-arm expression so that the return to the expression can be seen
            // below.
            reg.pred.active = 1;
            ASSERT_EQ(eval(vi), 1u) << r.why;
            const std::vector<Event> ev = events(s);
            ASSERT_EQ(ev.size(), 1u) << r.why;
            const Event &e = ev[0];
            const uint32_t error = version == 16 ? r.error16 : r.error17;
            EXPECT_EQ(e.error, error) << r.why << " at " << version;
            EXPECT_EQ(e.flags, version == 16 ? r.flags16 : r.flags17) << r.why << " at " << version;
            // The undefined resource has error 0 for protocol 17, so its text is checked for
            // protocol 16 only.
            if (error != 0) {
                EXPECT_EQ(e.text.rfind(r.text, 0), 0u) << r.why << ": " << e.text;
                // Only "not available on node %1$s" has an insert: the client's node.
                ASSERT_EQ(w32(e.rec, 48), error == 0x40014 ? 1u : 0u) << r.why;
                if (error == 0x40014) {
                    // Two steps: the word at 44 locates the inserts, and the word 8 bytes into the
                    // first one locates its string, both counted from the record's start.
                    EXPECT_EQ(text_at(e.rec, w32(e.rec, w32(e.rec, 44) + 8)), "node1.test");
                }
            } else {
                EXPECT_EQ(w32(e.rec, 40), RSM_NONE) << r.why;
            }
            EXPECT_EQ(reg.pred.active, 0) << r.why << ": an error goes back to the expression";
            EXPECT_EQ(reg.pred.flags & PRED_IMMED_PENDING, 0) << r.why;
            // Decided by the variable's flags alone, even where the reported error came from the
            // resource: the not-defined row has VI_DAMAGED and so also expects the refresh.
            EXPECT_EQ((reg.pred.flags & PRED_REFRESH_PENDING) != 0, (r.var & (VI_LOST | VI_DAMAGED)) != 0) << r.why;
            EXPECT_EQ(e.type(0), (r.var & VI_UNSUPPORTED) ? uint32_t{ZT_NONE} : uint32_t{vi->def->data_type})
                << r.why;
        }
    }
}

// A resource of a selection that goes before it said anything is no event; once it has
// said something, its end is one.
TEST_F(EvalTest, SelectionResourceGoneSilentlyUntilItSpoke)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kLevel, 20);
    Reg reg(s.connection(), vi, "Level > 10", nullptr, PRED_BY_SELECTION, 4);
    vi->inst->owner->rh_flags |= RH_NOT_EXIST;
    EXPECT_EQ(eval(vi), 0u);
    EXPECT_TRUE(events(s).empty());
    vi->inst->owner->rh_flags &= ~RH_NOT_EXIST;
    // Level is 20 and the resource is back, so Level > 10 fires; from here on the registration has
    // said something.
    EXPECT_EQ(eval(vi), 1u);
    vi->inst->owner->rh_flags |= RH_UNDEFINED;
    EXPECT_EQ(eval(vi), 1u);
    const std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].flags, MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF);
    EXPECT_EQ(ev[1].error, 0u);
}

// Level > 10 with re-arm Level < 5, Level 0, 20, 0, 20: one event a crossing, alternating
// 0 and re-arm for the registration that asked for re-arm events, the others only 0.
TEST_F(EvalTest, RearmAlternates)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kLevel, 0);
    Reg with(s.connection(), vi, "Level > 10", "Level < 5", PRED_REARM_EVENTS, 1);
    Reg without(s.connection(), vi, "Level > 10", "Level < 5", 0, 2);
    // Indexed by registration id, 1 and 2; element 0 stays unused.
    std::vector<uint32_t> got[3];
    // Traced: 0 is not above 10, nothing. 20 fires and switches to Level < 5. 0 makes that true,
    // told only to the first registration, but both switch back. 20 fires again. The second 20
    // meets Level < 5, which is false, so nothing.
    for (int32_t level : {0, 20, 0, 20, 20}) {
        set(vi, level);
        eval(vi);
        for (const Event &e : events(s))
            got[e.reg_id].push_back(e.flags);
    }
    EXPECT_EQ(got[1], (std::vector<uint32_t>{0, MC_EVENT_RE_ARM, 0}));
    EXPECT_EQ(got[2], (std::vector<uint32_t>{0, 0}));
}

// A query reports the state without switching to the re-arm expression and without
// consuming the one-shot flags.
TEST_F(EvalTest, QueryDoesNotSwitchOrConsume)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kLevel, 20);
    Reg reg(s.connection(), vi, "Level > 10", "Level < 5", PRED_REARM_EVENTS | PRED_NEW_ASSIGNED, 1);
    // Level > 10 is true, so an ordinary evaluation would switch to the re-arm expression here;
    // the query must leave active at 0.
    EXPECT_EQ(eval(vi, 1), 1u);
    EXPECT_EQ(flags_of(events(s)), std::vector<uint32_t>{MC_EVENT_QUERY_EVENT});
    EXPECT_EQ(reg.pred.active, 0);
    // The query flag is set for the one evaluation only, while the assignment is kept for the next
    // real event.
    EXPECT_EQ(reg.pred.flags & (PRED_QUERY | PRED_NEW_ASSIGNED), PRED_NEW_ASSIGNED);
    // Still the expression, the assignment still to tell; now it switches.
    EXPECT_EQ(eval(vi), 1u);
    EXPECT_EQ(flags_of(events(s)), std::vector<uint32_t>{MC_EVENT_ASSIGN_NEW_RESOURCE});
    EXPECT_EQ(reg.pred.active, 1);
    // A false re-arm expression queried still answers, flagged re-arm.
    set(vi, 7);
    // 7 < 5 is false and would normally be silent; a query answers regardless and reports the
    // false result.
    EXPECT_EQ(eval(vi, 1), 1u);
    EXPECT_EQ(flags_of(events(s)), std::vector<uint32_t>{MC_EVENT_RE_ARM | MC_EVENT_EXPR_FALSE | MC_EVENT_QUERY_EVENT});
    EXPECT_EQ(reg.pred.active, 1);
}

// A quantum attribute (no expression) fires once per occurrence and then reads 0.
TEST_F(EvalTest, QuantumFiresOnceThenReadsZero)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kTick, 1);
    Reg reg(s.connection(), vi, nullptr, nullptr, 0, 3);
    const uint32_t before = daemon_cntrs[CNT_PREDS_EVALUATED];
    EXPECT_EQ(eval(vi), 1u);
    const std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].value(0), 1u);
    EXPECT_EQ(ev[0].name(0), "Tick");
    // The evaluation itself resets the value, which is why evaluating again without a new
    // occurrence queues nothing.
    EXPECT_EQ(vi->cur.v.val_int32, 0);
    EXPECT_EQ(eval(vi), 0u);
    EXPECT_TRUE(events(s).empty());
    vi->cur.v.val_int32 = 1;
    EXPECT_EQ(eval(vi), 1u);
    EXPECT_EQ(events(s).size(), 1u);
    EXPECT_EQ(daemon_cntrs[CNT_PREDS_EVALUATED], before) << "a quantum runs no expression";
}

// The evaluator's failures arrive as 0x40005 with the mapped insert and the attribute's
// name; an unmapped code as its code + 100.
TEST_F(EvalTest, EvaluatorFailureMapped)
{
    struct Row {
        const char *expr;
        int32_t insert;
    } rows[] = {
        {"Level / Level@P > 1", 1}, // division by zero: 5
        {"Level % Level@P > 1", 1},
    };
    Client s(17, local_root());
    for (const Row &r : rows) {
        // The first value 0 becomes the previous one when 20 is set, so Level@P is the zero
        // divisor.
        var_inst_t *vi = valued(kLevel, 0);
        set(vi, 20); // previous 0
        Reg reg(s.connection(), vi, r.expr, nullptr, 0, 5);
        EXPECT_EQ(eval(vi), 1u) << r.expr;
        const std::vector<Event> ev = events(s);
        ASSERT_EQ(ev.size(), 1u) << r.expr;
        const Event &e = ev[0];
        EXPECT_EQ(e.error, 0x40005u) << r.expr;
        EXPECT_EQ(e.text.rfind("2610-404", 0), 0u) << e.text;
        ASSERT_EQ(w32(e.rec, 48), 2u);
        // Inserts take 16 bytes each, type at 0 and value at 8: the integer is at ins + 8, the
        // second type at ins + 16 and the offset of the name at ins + 24.
        const uint32_t ins = w32(e.rec, 44);
        EXPECT_EQ(w32(e.rec, ins), 0u); // CU_ERROR_ARG_INT
        EXPECT_EQ(static_cast<int32_t>(w32(e.rec, ins + 8)), r.insert);
        EXPECT_EQ(w32(e.rec, ins + 16), 5u); // CU_ERROR_ARG_CHAR_STR
        EXPECT_EQ(text_at(e.rec, w32(e.rec, ins + 24)), "Level");
        EXPECT_EQ(e.flags, 0u);
    }
}

// Damaged memory reports 0x40003; the first good value after it carries the refresh,
// and only that one.
TEST_F(EvalTest, DamagedThenRefresh)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kLevel, 20);
    Reg reg(s.connection(), vi, "Level > 10", nullptr, 0, 6);
    vi->flags |= VI_DAMAGED;
    EXPECT_EQ(eval(vi), 1u);
    std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].error, 0x40003u);
    EXPECT_EQ(ev[0].text, "2610-402 Shared memory is damaged.\n");
    vi->flags &= ~VI_DAMAGED;
    set(vi, 3); // false, but the refresh is told
    // 3 > 10 is false, but the refresh left pending by the damage forces an event, marked both
    // refresh and false.
    EXPECT_EQ(eval(vi), 1u);
    set(vi, 2);
    // The refresh has been used up, so a false result is silent again.
    EXPECT_EQ(eval(vi), 0u);
    set(vi, 30);
    EXPECT_EQ(eval(vi), 1u);
    ev = events(s);
    EXPECT_EQ(flags_of(ev), (std::vector<uint32_t>{MC_EVENT_REFRESH | MC_EVENT_EXPR_FALSE, 0}));
    EXPECT_EQ(ev.at(0).error, 0u);
}

// Access denied once: 0x40010 without values (an entry of no type, no persistent
// attributes), and the predicate is passed over after.
TEST_F(EvalTest, AccessDeniedSendsNoValues)
{
    Client s(17, "joe@elsewhere.example");
    var_inst_t *vi = valued(kLevel, 20);
    // Asks for Value as well, so the count of 1 below shows that persistent attributes are
    // withheld; what remains is the entry for Level without type or value. The class target makes
    // the event code 0x20000031.
    Reg reg(s.connection(), vi, "Level > 10", nullptr, 0, 7, {kValue}, TRK_CLASS_TARGET);
    EXPECT_EQ(eval(vi), 1u);
    const std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    const Event &e = ev[0];
    EXPECT_EQ(e.error, 0x40010u);
    EXPECT_EQ(e.text.rfind("2610-418", 0), 0u) << e.text;
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.type(0), static_cast<uint32_t>(ZT_NONE));
    EXPECT_EQ(e.value(0), 0u);
    EXPECT_EQ(e.code, 0x20000031u);
    EXPECT_TRUE(reg.pred.flags & PRED_ACCESS_DENIED);
    EXPECT_EQ(eval(vi), 0u);
    EXPECT_TRUE(events(s).empty());
}

// The persistent attributes a registration returns come from the cache in its order; one
// the manager does not support is left out and the event says so.
TEST_F(EvalTest, PersistentAttributesFromTheCache)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kLevel, 20);
    const uint32_t ids[] = {0, kValue};
    rsm_id_list enable;
    vi->inst->chain = nullptr;
    // Creates the cache entries that the next line picks up; the test then fills them by hand in
    // place of a manager's answer.
    inst_request_pattr_caching(vi->inst, 2, ids, &enable);
    cached_pattr_t *name = vi->inst->cached[0], *value = vi->inst->cached[kValue];
    name->flags = CP_CACHED;
    // The entry owns its buffer through malloc and free, so the old one is freed and the new one
    // comes from calloc.
    free(name->value.ptr);
    name->value.len = 8;
    name->value.ptr = static_cast<uint8_t *>(calloc(1, 8));
    memcpy(name->value.ptr, "R7", 3);
    value->flags = CP_CACHED;
    value->value.v.val_int32 = 41;
    // The reverse of the order in which caching was requested: Value comes before Name in the
    // event because the registration says so.
    Reg reg(s.connection(), vi, "Level > 10", nullptr, 0, 8, {kValue, 0});
    EXPECT_EQ(eval(vi), 1u);
    std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    ASSERT_EQ(ev[0].count, 3u);
    EXPECT_EQ(ev[0].flags, 0u);
    EXPECT_EQ(ev[0].name(1), "Value");
    EXPECT_EQ(ev[0].value(1), 41u);
    EXPECT_EQ(ev[0].name(2), "Name");
    const uint32_t data = w32(ev[0].rec, 20);
    // The fixed part with one entry ends at 104 + 24 = 128; two further entries put the data area
    // at 176.
    EXPECT_EQ(data, 128u + 24 * 2);
    EXPECT_EQ(text_at(ev[0].rec, data + ev[0].value(2)), "R7");
    // Only Value is marked, so the event drops from three entries to two and Name moves up to
    // entry 1.
    value->flags = CP_UNSUPPORTED;
    set(vi, 30);
    EXPECT_EQ(eval(vi), 1u);
    ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].flags, MC_EVENT_MISSING_PATTR);
    ASSERT_EQ(ev[0].count, 2u);
    EXPECT_EQ(ev[0].name(1), "Name");
    const uint32_t ids_back[] = {0, kValue};
    rsm_id_list disable;
    // Gives back the request made above, with the same ids, before the instance is torn down.
    inst_request_stop_pattr_caching(vi->inst, 2, ids_back, &disable);
}

// A registration that asked for node names gets NodeIDs as NodeNameList: this node's name
// for its identifier, Unknown_Node_Name for any other.
TEST_F(EvalTest, NodeIdsAsNodeNames)
{
    Client s(17, local_root());
    var_inst_t *vi = valued(kLevel, 20);
    const uint32_t nodeids = static_cast<uint32_t>(k->nodeids_id);
    rsm_id_list enable;
    vi->inst->chain = nullptr;
    inst_request_pattr_caching(vi->inst, 1, &nodeids, &enable);
    cached_pattr_t *cp = vi->inst->cached[nodeids];
    cp->flags = CP_CACHED;
    free(cp->value.ptr);
    // The exclusive or with a nonzero constant guarantees an identifier different from this
    // node's.
    const uint64_t ids[2] = {node_ID, node_ID ^ 0x5A5A};
    // 24 bytes: 8 for the head with the element count, then two identifiers of 8 bytes each.
    cp->value.len = 24;
    cp->value.ptr = static_cast<uint8_t *>(calloc(1, 24));
    cp->value.ptr[0] = 2;
    memcpy(cp->value.ptr + 8, ids, 16);
    Reg reg(s.connection(), vi, "Level > 10", nullptr, 0, 12, {nodeids}, TRK_NODE_NAMES);
    EXPECT_EQ(eval(vi), 1u);
    const std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    const Event &e = ev[0];
    ASSERT_EQ(e.count, 2u);
    EXPECT_EQ(e.name(1), "NodeNameList");
    EXPECT_EQ(e.id(1), static_cast<uint32_t>(RSM_NODE_NAME_LIST_ID));
    EXPECT_EQ(e.type(1), static_cast<uint32_t>(ZT_CHAR_PTR_ARRAY));
    // The value is relative to the data area, and the strings are relative to the array: the count
    // is at 0, the first offset at 8 and the second at 16.
    const uint32_t array = w32(e.rec, 20) + e.value(1);
    ASSERT_EQ(w32(e.rec, array), 2u);
    // A node without a known name of its own is reported as unknown too, so the expected text
    // follows the same fallback.
    const std::string mine = local_node_names[0] != nullptr ? local_node_names[0] : Unknown_Node_Name;
    EXPECT_EQ(text_at(e.rec, array + w32(e.rec, array + 8)), mine);
    EXPECT_EQ(text_at(e.rec, array + w32(e.rec, array + 16)), Unknown_Node_Name);
    rsm_id_list disable;
    inst_request_stop_pattr_caching(vi->inst, 1, &nodeids, &disable);
}

// Status as a string: the expressions read the current and previous values' protocol
// bytes, and the event carries the value in its data area.
class EvalStringTest : public EvalTest {
protected:
    std::string edit() const override
    {
        return "d['classes'][0]['dattrs'][0]['type'] = 'ZT_CHAR_PTR'\nd['classes'][0]['dattrs'][0]['value'] = ''\n";
    }
    // Replaces one slot and, unlike set, does not shift the current value to the previous one: the
    // test fills both. The slot owns its buffer.
    static void set_text(rsm_dvalue *v, const char *text)
    {
        free(v->ptr);
        // The length counts the terminator and is rounded up to a multiple of 8: "down" needs 5
        // bytes and gets 8, and eight characters would get 16. calloc supplies the terminator and
        // zero padding.
        v->len = static_cast<uint32_t>((strlen(text) + 1 + 7) & ~size_t{7});
        v->ptr = static_cast<uint8_t *>(calloc(1, v->len));
        memcpy(v->ptr, text, strlen(text));
    }
};

TEST_F(EvalStringTest, StringValuesInTheirSlots)
{
    Client s(17, local_root());
    // Taken from var() directly, since valued() would store an integer in a string attribute.
    var_inst_t *vi = var(handle(), kStatus);
    ASSERT_EQ(vi->def->data_type, ZT_CHAR_PTR);
    vi->flags = VI_STARTED_R;
    set_text(&vi->cur, "up");
    set_text(&vi->prev, "down");
    Reg is_up(s.connection(), vi, "Status == \"up\"", nullptr, 0, 1);
    Reg changed(s.connection(), vi, "Status != Status@P", nullptr, 0, 2);
    // Current "up" and previous "down" make both true. With "up" in both slots only the comparison
    // with "up" holds, and with current "down" and previous "up" only the change does.
    EXPECT_EQ(eval(vi), 2u);
    std::vector<Event> ev = events(s);
    ASSERT_EQ(ev.size(), 2u);
    for (const Event &e : ev) {
        EXPECT_EQ(e.type(0), static_cast<uint32_t>(ZT_CHAR_PTR));
        EXPECT_EQ(text_at(e.rec, w32(e.rec, 20) + e.value(0)), "up") << e.reg_id;
    }
    set_text(&vi->prev, "up");
    EXPECT_EQ(eval(vi), 1u) << "unchanged: only the first is true";
    ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].reg_id, 1u);
    set_text(&vi->cur, "down");
    EXPECT_EQ(eval(vi), 1u);
    ev = events(s);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].reg_id, 2u);
}

// Error events of a registration as a whole: none for a protocol-16 session left with
// neither error nor flags; the message without inserts when no error data is given.
TEST_F(EvalTest, ErrorEvents)
{
    for (const uint16_t version : {17, 16}) {
        Client s(version, local_root());
        var_inst_t *vi = valued(kLevel, 20);
        Reg reg(s.connection(), vi, "Level > 10", nullptr, 0, 11);
        const zt_resource_handle_t h = vi->inst->owner->rh_handle;
        // Protocol 16 knows neither of these two flags; with them removed and no error there is
        // nothing to tell, so 0 events are queued. Protocol 17 gets both.
        EXPECT_EQ(evgen_err_event_notify(reg.b, &h, 0, 0, nullptr, nullptr,
                                         MC_EVENT_UNASSIGN_NO_MATCH | MC_EVENT_UNASSIGN_UNDEF, "n2", 0),
                  version == 17 ? 1 : 0);
        EXPECT_EQ(evgen_err_event_notify(reg.b, &h, 0x40012, 141, nullptr, "ffdc-id", MC_EVENT_UNASSIGN, "n2", 0), 1);
        const std::vector<Event> ev = events(s);
        ASSERT_EQ(ev.size(), version == 17 ? 2u : 1u);
        // The last event is the one with the error in both versions; protocol 17 has the
        // flags-only event before it.
        const Event &e = ev.back();
        EXPECT_EQ(e.error, 0x40012u);
        EXPECT_EQ(e.text, "2610-420 The dynamic attribute is not supported.\n");
        EXPECT_EQ(text_at(e.rec, w32(e.rec, 36)), "ffdc-id");
        EXPECT_EQ(e.count, 0u);
        EXPECT_EQ(e.klass, "TestClass");
        // With no attribute entries the strings still start at 128, and the class name is the
        // first of them.
        EXPECT_EQ(w32(e.rec, 80), 128u);
        // The node given by the caller reaches protocol 17 only; a protocol-16 session sees its
        // own node name here.
        EXPECT_EQ(e.node, version == 17 ? "n2" : s.connection()->node_name);
        EXPECT_EQ(e.flags, MC_EVENT_UNASSIGN);
        EXPECT_EQ(e.id1, h.id.id1);
        if (version == 17) {
            EXPECT_EQ(ev[0].flags, MC_EVENT_UNASSIGN_NO_MATCH | MC_EVENT_UNASSIGN_UNDEF);
        }
    }
}

} // namespace
