// The state machines of resource and variable instances in process: each case is a
// sequence of requests and completions with the answer (nothing, wait, send) and state
// expected after each step, worked out from the monitoring rules by hand; then caching,
// the loss and return of a manager, the checks of a manager's cell offset, and what the
// garbage collection may free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmond_events_fixture.h"

namespace {

using rsmtest::EventsFixture;

// One step on a variable: r/q request ('R', 'Q'), r/q stop ('r', 'q'), the start's or
// stop's completion ('S' / 'T', with an error code), and the send that follows an answer
// of 2 or a completion of 1 ('>' start sent, '<' stop sent).
struct Step {
    // A letter outside the eight that apply knows makes it return -99, which matches no expected
    // result, so a mistyped step fails.
    char op;
    int expect;        // the call's result (sends: unused)
    uint16_t flags;    // the state after it
    // Zero is success, so a step names an error when its completion carries one; the other letters
    // ignore the field.
    uint32_t error = 0;
};

// The steps share one variable and run in order, so each expected state builds on the one before
// it. Inserting or dropping a step changes what all later ones should expect.
struct Case {
    const char *name;
    std::vector<Step> steps;
};

class Monitoring : public EventsFixture {
protected:
    // Runs one step and returns the call's own result. The request calls just decide that a
    // message must go; noting that it went is a separate act of the caller. '>' and '<' play that
    // part by setting the sent bit, without which a following 'S' or 'T' would complete something
    // that had not been sent.
    int apply(var_inst_t *vi, const Step &s)
    {
        switch (s.op) {
        case 'R': return inst_request_monitor_var(vi, 'r');
        case 'Q': return inst_request_monitor_var(vi, 'q');
        case 'r': return inst_request_stop_monitor_var(vi, 'r');
        case 'q': return inst_request_stop_monitor_var(vi, 'q');
        // The cell offset is passed for every variable, though the State used by the sequences
        // takes none; the width and range checks have a test of their own.
        case 'S': return inst_complete_monitor_var(vi, cell(0), s.error);
        case 'T': return inst_complete_stop_monitor_var(vi, s.error);
        case '>': vi->flags |= VI_START_SENT; return 0;
        case '<': vi->flags |= VI_STOP_SENT; return 0;
        }
        return -99;
    }
};

TEST_F(Monitoring, SequencesOfRequestsAndAnswers)
{
    // Carried through every expected state because no step delivers a value: starting and stopping
    // alone must not clear it.
    const uint16_t NV = VI_NO_VALUE;
    // Results read 0 nothing, 1 wait, 2 send. The kinds are bits, not counts: in the first case
    // three 'R' requests are undone by a single 'r', so a caller must ask for the stop when its
    // last user of that kind leaves. A completion returning 1 means the opposite request came in
    // meanwhile and has to be sent now: 'q' during a start leaves VI_STOP_REQ, and 'S' then
    // answers 1.
    const std::vector<Case> cases = {
        {"two registrations and a query send one start, the last stop of both kinds one stop",
         {{'R', 2, NV | VI_REQ_R}, {'>', 0, NV | VI_REQ_R | VI_START_SENT},
          {'R', 1, NV | VI_REQ_R | VI_START_SENT}, {'S', 0, NV | VI_STARTED_R},
          {'R', 0, NV | VI_STARTED_R}, {'Q', 0, NV | VI_STARTED_R | VI_STARTED_Q},
          {'r', 0, NV | VI_STARTED_Q}, {'q', 2, NV | VI_STOP_REQ}, {'<', 0, NV | VI_STOP_REQ | VI_STOP_SENT},
          {'T', 0, NV}}},
        {"a stop while the start is on its way goes when the start completes",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT},
          {'q', 1, NV | VI_STOP_REQ | VI_START_SENT}, {'S', 1, NV | VI_STOP_REQ},
          {'<', 0, NV | VI_STOP_REQ | VI_STOP_SENT}, {'T', 0, NV}}},
        {"a start while the stop is on its way goes when the stop completes",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT}, {'S', 0, NV | VI_STARTED_Q},
          {'q', 2, NV | VI_STOP_REQ}, {'<', 0, NV | VI_STOP_REQ | VI_STOP_SENT},
          {'R', 1, NV | VI_REQ_R | VI_STOP_SENT}, {'T', 1, NV | VI_REQ_R}, {'>', 0, NV | VI_REQ_R | VI_START_SENT},
          {'S', 0, NV | VI_STARTED_R}}},
        {"not supported: later requests send nothing",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT},
          {'S', 0, NV | VI_UNSUPPORTED, 0x10015}, {'R', 0, NV | VI_UNSUPPORTED}, {'q', 0, NV | VI_UNSUPPORTED}}},
        {"served elsewhere: neither start nor stop again",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT}, {'S', 0, NV | VI_ELSEWHERE, 0x20002},
          {'q', 0, NV | VI_ELSEWHERE}}},
        {"undefined by the answer: the stop of its requester still goes",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT}, {'S', 0, NV | VI_UNDEFINED, 0x1000A},
          {'R', 0, NV | VI_UNDEFINED}, {'r', 0, NV | VI_UNDEFINED}}},
        {"an error the answer may not carry",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT}, {'S', -2, NV | VI_REQ_Q | VI_START_SENT, 5}}},
        {"a failed stop leaves the resource undefined",
         {{'Q', 2, NV | VI_REQ_Q}, {'>', 0, NV | VI_REQ_Q | VI_START_SENT}, {'S', 0, NV | VI_STARTED_Q},
          {'q', 2, NV | VI_STOP_REQ}, {'<', 0, NV | VI_STOP_REQ | VI_STOP_SENT}, {'T', 0, NV | VI_UNDEFINED, 0x1000A}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each case, since an error in one case may mark its owner undefined and
        // would colour the next.
        rsm_rhcb *h = handle();
        var_inst_t *vi = var(h, kStatus); // a State: no cell, no observation list
        ASSERT_EQ(vi->flags, VI_NO_VALUE);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + " " + c.steps[i].op);
            const int r = apply(vi, c.steps[i]);
            // The two send steps have no result to compare, but the state after them is still
            // checked.
            if (c.steps[i].op != '>' && c.steps[i].op != '<') {
                EXPECT_EQ(r, c.steps[i].expect);
            }
            EXPECT_EQ(vi->flags, c.steps[i].flags);
        }
        // Checked against the final state: error 0x1000A, on a start or on a stop, marks both
        // variable and owner, while 0x10015 and 0x20002 change the variable and leave the owner
        // alone.
        const bool undefined = vi->flags & VI_UNDEFINED;
        EXPECT_EQ((h->rh_flags & RH_UNDEFINED) != 0, undefined) << "the owner is marked with its variable";
    }
}

TEST_F(Monitoring, NewVariablesTakeTheirOwnersState)
{
    // The owner's flags are in place before the variable is created, so these rows test the
    // initial state and not a later marking. The third row shows that undefined wins even while
    // the owner is bound.
    const struct {
        uint16_t owner;
        uint16_t flags;
        bool settled;
    } cases[] = {
        {RH_BOUND, VI_NO_VALUE, false},
        {RH_RM_DOWN, VI_LOST, true},
        {RH_BOUND | RH_UNDEFINED, VI_UNDEFINED, true},
        {RH_NOT_EXIST, VI_UNDEFINED, true},
    };
    for (const auto &c : cases) {
        var_inst_t *vi = var(handle(c.owner), kCount);
        EXPECT_EQ(vi->flags, c.flags) << "owner 0x" << std::hex << c.owner;
        // The instance keeps one bit for each attribute number. It is set at creation when the
        // state is already final, and stays clear while a value may still come.
        EXPECT_EQ((vi->inst->wait.avail[0] >> kCount) & 1, c.settled ? 1u : 0u);
        // Lost, undefined: nothing is asked of the manager.
        EXPECT_EQ(inst_request_monitor_var(vi, 'q'), c.settled ? INST_NOTHING : INST_SEND);
    }
    // The class's own instance holds class attributes (TestClass has none).
    rsrc_inst_t *ri = inst_get_rsrc_inst(1, 'D', nullptr);
    // With no handle, kind 'D' yields the instance that the class itself points to.
    EXPECT_EQ(k->instance, ri);
    EXPECT_EQ(ri->n_vars, 0u);
}

// A manager's cell offset: pages 1 and up of its segment, the value's width inside, aligned.
TEST_F(Monitoring, CellOffsetsAreChecked)
{
    // Valid offsets run from page to size minus the width. For an 8-byte value, size - 8 ends
    // exactly at size and passes; size - 4 would end at size + 4 and fails. The page size is a
    // multiple of 8, so page + 4 is aligned for Level but not for Count. 0xFFFFFFFC is itself
    // aligned to 4, and adding the width 4 wraps to 0 in 32 bits, so a bound check that adds first
    // would let it through.
    const uint32_t page = static_cast<uint32_t>(resmond_pagesize), size = kPages * page;
    const struct {
        const char *why;
        uint32_t attr; // Count is 8 bytes wide, Level 4
        uint32_t cell;
        int expect;
    } cases[] = {
        {"page 0 is the daemon's guard page", kCount, 8, -1},
        {"the first cell of page 1", kCount, page, 0},
        {"the last 8 bytes", kCount, size - 8, 0},
        {"past the end", kCount, size, -1},
        {"the width runs past the end", kCount, size - 4, -1},
        {"misaligned for 8 bytes", kCount, page + 4, -1},
        {"aligned for 4 bytes", kLevel, page + 4, 0},
        {"misaligned for 4 bytes", kLevel, page + 2, -1},
        {"far beyond", kLevel, 0xFFFFFFFC, -1},
    };
    for (const auto &c : cases) {
        var_inst_t *vi = var(handle(), c.attr);
        ASSERT_EQ(inst_request_monitor_var(vi, 'q'), INST_SEND);
        // The offset arrives with the answer to a start, so the variable must look as if its start
        // had been sent.
        vi->flags |= VI_START_SENT;
        EXPECT_EQ(inst_complete_monitor_var(vi, c.cell, 0), c.expect) << c.why;
        // A refused offset must leave no trace: the cell stays 0 and the variable stays off the
        // observation list, so the daemon does not read from a bad address.
        EXPECT_EQ(vi->cell, c.expect == 0 ? c.cell : 0u) << c.why;
        EXPECT_EQ(vi->obsv_in != nullptr, c.expect == 0) << c.why;
    }
    // No segment at all: no cell is valid.
    rm->rm_shm_id = -1;
    // The offset used here is the one accepted above for the wider Count, so the refusal comes
    // from the absent segment alone.
    var_inst_t *vi = var(handle(), kLevel);
    inst_request_monitor_var(vi, 'q');
    vi->flags |= VI_START_SENT;
    EXPECT_EQ(inst_complete_monitor_var(vi, page, 0), -1);
}

TEST_F(Monitoring, StopTakesTheCellOutOfObservation)
{
    var_inst_t *vi = var(handle(), kLevel);
    // Watched as a registration first; the query joins below without a second start.
    start(vi, cell(0), 'r');
    ASSERT_NE(vi->obsv_in, nullptr);
    EXPECT_EQ(inst_request_monitor_var(vi, 'q'), INST_NOTHING);
    EXPECT_EQ(inst_request_stop_monitor_var(vi, 'r'), INST_NOTHING) << "the query still watches it";
    EXPECT_NE(vi->obsv_in, nullptr);
    EXPECT_EQ(inst_request_stop_monitor_var(vi, 'q'), INST_SEND);
    // The variable leaves the list as soon as the stop is decided, before it is sent or answered,
    // because from then on the manager may reuse the cell.
    EXPECT_EQ(vi->obsv_in, nullptr);
    EXPECT_EQ(vi->cell, 0u);
}

class Caching : public EventsFixture {};

TEST_F(Caching, UseCountsDecideEnableAndDisable)
{
    rsm_rhcb *h = handle();
    rsrc_inst_t *ri = inst_get_rsrc_inst(1, 'd', h);
    const uint32_t ids[] = {0, 2};
    rsm_id_list enable, disable;
    // The result counts the attributes that are not cached yet, and the list receives those whose
    // enable must be sent now. The two differ in the next request: 1 to wait for, none to send.
    EXPECT_EQ(inst_request_pattr_caching(ri, 2, ids, &enable), 2u);
    EXPECT_EQ(enable, (rsm_id_list{0, 2}));
    // The request leaves the sending to its caller, who records it here; this bit is what holds
    // back a second enable.
    ri->cached[0]->flags |= CP_ENABLE_SENT;
    ri->cached[2]->flags |= CP_ENABLE_SENT;
    enable.clear();
    EXPECT_EQ(inst_request_pattr_caching(ri, 1, ids, &enable), 1u) << "still on its way: not cached yet";
    EXPECT_TRUE(enable.empty()) << "no second enable";
    EXPECT_EQ(inst_complete_pattr_caching(ri, ri->cached[0], 0), 0);
    EXPECT_EQ(ri->cached[0]->flags, CP_CACHED);
    // Not supported is a final answer, not a failure of the call, so it returns 0 and later
    // requests no longer wait for this attribute.
    EXPECT_EQ(inst_complete_pattr_caching(ri, ri->cached[2], 0x10015), 0);
    EXPECT_EQ(ri->cached[2]->flags, CP_UNSUPPORTED);
    enable.clear();
    EXPECT_EQ(inst_request_pattr_caching(ri, 2, ids, &enable), 0u) << "cached, or not supported";
    EXPECT_TRUE(enable.empty());
    // Attribute 0: used three times. Two stops keep it cached, the third disables it.
    inst_request_stop_pattr_caching(ri, 1, ids, &disable);
    // With a count of 1 the calls take just ids[0], attribute 0. Its uses go from 3 to 2 to 1
    // here, and to 0 with the next stop.
    inst_request_stop_pattr_caching(ri, 1, ids, &disable);
    EXPECT_TRUE(disable.empty());
    EXPECT_EQ(ri->cached[0]->flags, CP_CACHED);
    inst_request_stop_pattr_caching(ri, 1, ids, &disable);
    EXPECT_EQ(disable, (rsm_id_list{0}));
    ri->cached[0]->flags |= CP_DISABLE_SENT;
    EXPECT_EQ(inst_complete_stop_pattr_caching(ri, ri->cached[0], 0), 0);
    // The pointer is gone after this completion, so a caller must not keep it across the call.
    EXPECT_EQ(ri->cached[0], nullptr) << "freed when the disable completed";
    // Attribute 2 still has its entry, because its two users have not left.
    EXPECT_EQ(inst_complete_pattr_caching(ri, ri->cached[2], 7), -2) << "an error the answer may not carry";
}

TEST_F(Caching, AnEnableAnsweredAfterTheLastUserLeftIsUndone)
{
    rsrc_inst_t *ri = inst_get_rsrc_inst(1, 'd', handle());
    const uint32_t id = 1;
    rsm_id_list enable, disable;
    inst_request_pattr_caching(ri, 1, &id, &enable);
    ri->cached[1]->flags |= CP_ENABLE_SENT;
    // The use count drops to 0 while the enable is unanswered. A disable sent now could cross it,
    // so the stop lists nothing and the completion returns 1 to tell its caller to send the
    // disable.
    inst_request_stop_pattr_caching(ri, 1, &id, &disable);
    EXPECT_TRUE(disable.empty()) << "waits for the enable";
    EXPECT_EQ(inst_complete_pattr_caching(ri, ri->cached[1], 0), 1) << "the disable goes now";
}

class LossAndReturn : public EventsFixture {};

// Level is watched by a query, Count by a registration, and Status exists unwatched, so one pass
// shows all three treatments.
TEST_F(LossAndReturn, LostMarksEverythingReturnRenewsOnlyPredicates)
{
    rsm_rhcb *h = handle();
    var_inst_t *level = var(h, kLevel), *status = var(h, kStatus), *count = var(h, kCount);
    start(level, cell(0));
    start(count, cell(1), 'r');
    int pred = 0;
    // What matters to the marking is that the pointer is not null.
    count->preds = &pred; // a registration watches Count
    const uint32_t id = 0;
    rsm_id_list enable;
    inst_request_pattr_caching(level->inst, 1, &id, &enable);
    ASSERT_NE(level->obsv_in, nullptr);
    ASSERT_NE(count->obsv_in, nullptr);

    var_inst_t *eval = nullptr;
    // Assigned, not or-ed in: the bound bit has to go, since a bound owner keeps its variables'
    // monitoring state.
    h->rh_flags = RH_RM_DOWN;
    EXPECT_EQ(inst_mark_var_insts(level->inst, 1, 1, &eval), 0u);
    EXPECT_EQ(eval, count) << "only the variable with predicates is evaluated";
    // The variables to evaluate are chained through eval_next; null ends the list after its single
    // member.
    EXPECT_EQ(count->eval_next, nullptr);
    EXPECT_EQ(level->flags, VI_LOST | VI_DAMAGED);
    EXPECT_EQ(count->flags, VI_LOST | VI_DAMAGED);
    EXPECT_EQ(status->flags, VI_LOST) << "a State has no cell to damage";
    EXPECT_EQ(level->obsv_in, nullptr);
    EXPECT_EQ(count->obsv_in, nullptr);
    // The bits are set so that waiting queries are answered with the lost state instead of waiting
    // for a manager that is away. The fourth attribute has no variable here, and its bit stays
    // clear.
    EXPECT_EQ(level->inst->wait.avail[0] & 0xF, (1u << kStatus) | (1u << kCount) | (1u << kLevel));
    EXPECT_EQ(inst_request_monitor_var(level, 'q'), INST_NOTHING) << "stale until the manager is back";

    h->rh_flags = RH_BOUND;
    enable.clear();
    var_inst_t *starts = nullptr;
    // Does not send anything itself: it gathers the attributes to enable and chains the variables
    // to start, and the caller sends both.
    mark_var_insts_fresh(level->inst, &enable, &starts);
    EXPECT_EQ(starts, count);
    EXPECT_EQ(count->eval_next, nullptr);
    // The request is recorded but not marked as sent, the same state a first 'R' leaves, so the
    // usual send and completion can follow.
    EXPECT_EQ(count->flags, VI_NO_VALUE | VI_REQ_R);
    EXPECT_EQ(level->flags, VI_NO_VALUE) << "queries are not renewed";
    // Attribute 0 still has a user, so its caching is asked for again although its first enable
    // was not answered.
    EXPECT_EQ(enable, (rsm_id_list{0}));
    // Cleared, so that a new query waits for a fresh value and does not take the lost state as its
    // answer.
    EXPECT_EQ(level->inst->wait.avail[0] & 0xF, 0u);
}

TEST_F(LossAndReturn, UndefinedWhileBoundKeepsTheStopOnItsWay)
{
    rsm_rhcb *h = handle();
    var_inst_t *level = var(h, kLevel), *status = var(h, kStatus);
    start(level, cell(0));
    // A State has no cell, hence offset 0.
    start(status, 0);
    ASSERT_EQ(inst_request_stop_monitor_var(status, 'q'), INST_SEND);
    status->flags |= VI_STOP_SENT;
    // Leaves Status with its stop on the way and a restart waiting for the answer, the state the
    // marking has to resolve.
    ASSERT_EQ(inst_request_monitor_var(status, 'q'), INST_WAIT);
    h->rh_flags |= RH_UNDEFINED;
    var_inst_t *eval = nullptr;
    inst_mark_var_insts(level->inst, 0, 0, &eval);
    EXPECT_EQ(level->flags, VI_STARTED_Q | VI_UNDEFINED) << "bound: monitoring state kept";
    // The sent bit must survive, because the manager will still answer that stop.
    EXPECT_EQ(status->flags, VI_STOP_SENT | VI_UNDEFINED) << "the restart is dropped";
    EXPECT_NE(level->obsv_in, nullptr);
}

TEST_F(LossAndReturn, TheCollectionFreesOnlyIdleInstances)
{
    rsm_rhcb *h = handle();
    var_inst_t *level = var(h, kLevel);
    var(h, kStatus);
    // Taken after the variables were made, so it already includes the count that their instance
    // holds on the owner.
    const uint16_t refs = h->rh_refs;
    start(level, cell(0));
    // Returns 0 because the monitored Level keeps the instance alive, yet the pass still frees the
    // idle variables within it.
    EXPECT_EQ(inst_free_rsrc_inst(level->inst), 0);
    EXPECT_NE(h->rh_inst, nullptr);
    EXPECT_EQ(level->inst->vars[kStatus], nullptr) << "the idle variable went";
    ASSERT_EQ(inst_request_stop_monitor_var(level, 'q'), INST_SEND);
    level->flags |= VI_STOP_SENT;
    ASSERT_EQ(inst_complete_stop_monitor_var(level, 0), 0);
    // With no variable left in use the whole instance goes and the result is 1. Level is freed
    // with it, so the checks after this read the handle alone.
    EXPECT_EQ(inst_free_rsrc_inst(static_cast<rsrc_inst_t *>(h->rh_inst)), 1);
    EXPECT_EQ(h->rh_inst, nullptr);
    EXPECT_EQ(h->rh_refs, refs - 1) << "the owner lost the instance's count";
}

} // namespace
