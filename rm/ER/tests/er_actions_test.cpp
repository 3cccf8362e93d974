// The event response class's checks of an Actions value (each fault with its message,
// written out by hand) and the matching of events to actions: the time windows in UTC on
// known dates, the event types and the undefined-resource rule.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventResponseRccp.h"
#include "er_test_actions.h"

using namespace riru;
using ertest::Action;
using ertest::Actions;

namespace {

// Runs the validator over the list and returns its error as one line of text, or an empty string
// when it reports none.
std::string check(std::vector<Action> list)
{
    // A named local, so that the array v points to is still there while the validator reads it.
    Actions a(list);
    rm_attribute_value_t v{ER_ATTR_ACTIONS, ZT_SD_PTR_ARRAY, {}};
    v.rm_value.ptr_array = a.get();
    cu_error_t *e = nullptr;
    validateActionsValue(&v, &e);
    // The text is taken before the error is released below.
    const std::string s = ertest::errorLine(e);
    if (e)
        cu_rel_error_1(e);
    return s;
}

// Takes a plain function pointer, so the lambdas handed to it cannot capture. Each change starts
// from a default Action, which the first case below shows to be good, so a fault comes from the
// change alone.
Action with(void (*change)(Action &))
{
    Action a;
    change(a);
    return a;
}

TEST(ValidateActions, EachFaultAndItsMessage)
{
    // Needed where the fault sits in the second action: two actions with the default name would be
    // refused as not unique.
    Action b;
    b.name = "b";
    struct Case {
        const char *why;
        std::vector<Action> actions;
        // The whole line with its newline, compared exactly; empty when the value must be
        // accepted.
        std::string want;
    } cases[] = {
        {"a good action", {Action{}}, ""},
        {"windows that are good", {with([](Action &a) {
             // Two windows: 32400 to 61200 on Mondays, and 0 to 86400 with a day mask of 0. An end
             // of 86400, the midnight that closes the day, is still in range.
             a.weekDay = {2, 0};
             a.startTime = {9 * 3600, 0};
             a.endTime = {17 * 3600, 86400};
         })},
         ""},
        {"no action", {}, "0x18000 2636-018 There must be at least one Structured Data within the Actions attribute "
                          "for the EventResponse class.\n"},
        {"twelve fields", {with([](Action &a) { a.fields = 12; })},
         "0x18000 2636-019 Structured Data number 0 within the Actions attribute for the EventResponse class has too "
         "many fields.\n"},
        {"ten fields", {Action{}, with([](Action &a) { a.fields = 10; })},
         "0x18000 2636-020 Structured Data number 1 within the Actions attribute for the EventResponse class does not "
         "have enough fields.\n"},
        {"two named a", {Action{}, Action{}},
         "0x18000 2636-023 The ActionName \"a\" for Structured Data number 1 is not unique within this Actions "
         "attribute.\n"},
        {"WeekDay 128", {with([](Action &a) {
             // The seven day bits add up to 127, so 128 is the first value out of range. The other
             // two arrays have one element each, to keep the counts equal.
             a.weekDay = {128};
             a.startTime = {0};
             a.endTime = {0};
         })},
         "0x18000 2636-026 Structured Data number 0 for array field \"WeekDay\" within the Actions attribute, element "
         "number 0 has an out-of-range value of 128.\n"},
        {"StartTime past midnight", {b, with([](Action &a) {
             // The bad value is element 1 of action 1, so both numbers in the message are checked
             // against something other than 0. It is also greater than its end, which shows that
             // the range is reported ahead of the order.
             a.weekDay = {0, 0};
             a.startTime = {0, 86401};
             a.endTime = {0, 0};
         })},
         "0x18000 2636-026 Structured Data number 1 for array field \"StartTime\" within the Actions attribute, "
         "element number 1 has an out-of-range value of 86401.\n"},
        {"fewer starts than days", {with([](Action &a) {
             // Starts and ends agree in number, so the only mismatch is between days and starts.
             a.weekDay = {1, 2};
             a.startTime = {0};
             a.endTime = {0};
         })},
         "0x18000 2636-024 Structured Data number 0 does not have the same number of elements within the WeekDay and "
         "StartTime arrays.\n"},
        // The counts before the elements: a shorter StartTime is never read past.
        {"more ends than starts", {with([](Action &a) {
             // The first window, 3600 to 7200, is good; only the extra end is at fault.
             a.weekDay = {0};
             a.startTime = {3600};
             a.endTime = {7200, 100};
         })},
         "0x18000 2636-025 Structured Data number 0 does not have the same number of elements within the StartTime "
         "and EndTime arrays.\n"},
        {"fewer ends than starts", {with([](Action &a) {
             // Days and starts agree here, so the check passes on to starts against ends.
             a.weekDay = {0, 0};
             a.startTime = {3600, 0};
             a.endTime = {7200};
         })},
         "0x18000 2636-025 Structured Data number 0 does not have the same number of elements within the StartTime "
         "and EndTime arrays.\n"},
        {"an end before its start", {with([](Action &a) {
             // Both values lie within 0 to 86400, which leaves their order as the only fault.
             a.weekDay = {0};
             a.startTime = {3600};
             a.endTime = {1800};
         })},
         "0x18000 2636-028 Structured Data number 0 for array field StartTime element number 0 is greater than the "
         "array field EndTime element number 0.\n"},
        {"EndTime past midnight", {with([](Action &a) {
             // 90000 is over 86400, and the start of 0 is below it, so no order fault can be
             // reported instead.
             a.weekDay = {0};
             a.startTime = {0};
             a.endTime = {90000};
         })},
         "0x18000 2636-026 Structured Data number 0 for array field \"EndTime\" within the Actions attribute, element "
         "number 0 has an out-of-range value of 90000.\n"},
        {"EventType 4", {with([](Action &a) { a.eventType = 4; })},
         "0x18000 2636-027 Structured Data number 0 for field \"EventType\" within the Actions attribute has an "
         "out-of-range value of 4.\n"},
        {"EventType 0", {with([](Action &a) { a.eventType = 0; })},
         "0x18000 2636-027 Structured Data number 0 for field \"EventType\" within the Actions attribute has an "
         "out-of-range value of 0.\n"},
        {"CheckReturnCode 2", {with([](Action &a) { a.checkReturnCode = 2; })},
         "0x18000 2636-027 Structured Data number 0 for field \"CheckReturnCode\" within the Actions attribute has an "
         "out-of-range value of 2.\n"},
        {"StandardOutFlag 5", {with([](Action &a) { a.standardOut = 5; })},
         "0x18000 2636-027 Structured Data number 0 for field \"StandardOutFlag\" within the Actions attribute has an "
         "out-of-range value of 5.\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.actions), c.want) << c.why;
}

// A field of another type is named in the message, each of the eleven.
TEST(ValidateActions, WrongTypeNamesTheField)
{
    // The order matters: the index of a name is the number given to wrongField, so entry 1 has to
    // be the field that 1 spoils.
    const char *names[] = {"ActionName", "WeekDay",  "StartTime",      "EndTime", "Command",     "EventType",
                           "CheckReturnCode", "ReturnCode", "StandardOutFlag", "EnvList", "UndefResFlag"};
    for (int field = 0; field < 11; ++field) {
        // A fresh action each round, so that one field at a time has the wrong type.
        Action a;
        a.wrongField = field;
        EXPECT_EQ(check({a}), std::string("0x18000 2636-021 Structured Data number 0 within the Actions attribute has "
                                          "the wrong data type for field ") +
                                  names[field] + ".\n")
            << field;
    }
}

class Matching : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The times below are written as UTC. Under another zone kMonday would fall at another
        // hour, or on Sunday, and the windows would not fit. The 1 replaces a TZ already set, and
        // tzset makes the C library take it up.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Puts the action alone in a list and asks about a whole second. Flags of 0 stand for an event
    // with none of the MC_EVENT bits set.
    static bool matches(const Action &a, time_t when, mc_event_flags_t flags = 0)
    {
        Actions list({a});
        struct timeval t = {when, 0};
        return actionMatches(list.at(0), &t, flags);
    }
};

// 2024-01-01 was a Monday (day 1, bit 2).
constexpr time_t kMonday = 1704067200;
// The cases count from Monday midnight: minus 14 hours is Sunday 10:00, and plus 5 days and 12
// hours is Saturday noon.
constexpr time_t kHour = 3600;

TEST_F(Matching, TimeWindows)
{
    Action office;
    // Sunday is bit 0, so Monday is 1 << 1, which is 2.
    office.weekDay = {2};
    office.startTime = {9 * 3600};
    // The end is exclusive: 61199 seconds into the day matches and 61200 does not.
    office.endTime = {17 * 3600};
    Action always;
    // Taken literally, a window from 0 to 0 would hold no time at all; the cases expect all zeros
    // to match at any time.
    always.weekDay = {0};
    always.startTime = {0};
    always.endTime = {0};
    Action none; // no window at all
    Action twoWindows;
    twoWindows.weekDay = {1, 0x40};      // Sundays 06:00-07:00, Saturdays all day
    // Each index is one window: 21600 to 25200 goes with day mask 1, and 0 to 86400 with 0x40,
    // which is 1 << 6.
    twoWindows.startTime = {6 * 3600, 0};
    twoWindows.endTime = {7 * 3600, 86400};
    struct Case {
        const char *why;
        // A reference, so the actions above have to outlive the table.
        const Action &action;
        time_t when;
        bool runs;
    } cases[] = {
        {"Monday 09:00:00", office, kMonday + 9 * kHour, true},
        {"Monday 16:59:59", office, kMonday + 17 * kHour - 1, true},
        {"Monday 17:00:00, the end is not in", office, kMonday + 17 * kHour, false},
        {"Monday 08:59:59", office, kMonday + 9 * kHour - 1, false},
        {"Tuesday 10:00", office, kMonday + 24 * kHour + 10 * kHour, false},
        {"Sunday 10:00", office, kMonday - 14 * kHour, false},
        {"{0},{0},{0} on Monday 03:00", always, kMonday + 3 * kHour, true},
        {"{0},{0},{0} on Saturday 23:59:59", always, kMonday + 6 * 24 * kHour - 1, true},
        {"no window, any time", none, kMonday + 5 * kHour + 17, true},
        {"the second window: Saturday noon", twoWindows, kMonday + 5 * 24 * kHour + 12 * kHour, true},
        {"the first window: Sunday 06:30", twoWindows, kMonday - 18 * kHour + 30 * 60, true},
        {"neither: Sunday 07:00", twoWindows, kMonday - 17 * kHour, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(c.action, c.when), c.runs) << c.why;
}

TEST_F(Matching, EventTypesAndUndefinedResources)
{
    struct Case {
        // Works as two bits: 1 takes plain events, 2 takes those flagged MC_EVENT_RE_ARM, and 3
        // takes both.
        zt_uint32_t eventType;
        // With 0 an event flagged MC_EVENT_UNASSIGN_UNDEF runs nothing; 1 and -1 both let it run.
        // MC_EVENT_ASSIGN_NEW_RESOURCE is not held back by 0.
        zt_int32_t undefRes;
        mc_event_flags_t flags;
        bool runs;
    } cases[] = {
        {1, 0, 0, true},
        {1, 0, MC_EVENT_RE_ARM, false},
        {2, 0, 0, false},
        {2, 0, MC_EVENT_RE_ARM, true},
        {3, 0, 0, true},
        {3, 0, MC_EVENT_RE_ARM, true},
        {1, 0, MC_EVENT_UNASSIGN_UNDEF, false},
        {1, 1, MC_EVENT_UNASSIGN_UNDEF, true},
        {1, -1, MC_EVENT_UNASSIGN_UNDEF, true},
        {1, 0, MC_EVENT_ASSIGN_NEW_RESOURCE, true},
    };
    for (const Case &c : cases) {
        // A default action has no window, so the time cannot decide the result and only type,
        // flags and undefRes count.
        Action a;
        a.eventType = c.eventType;
        a.undefRes = c.undefRes;
        EXPECT_EQ(matches(a, kMonday, c.flags), c.runs) << c.eventType << " " << c.undefRes << " " << c.flags;
    }
}

// What the matcher is handed may be anything the registry holds: a malformed action
// matches nothing.
TEST_F(Matching, MalformedActionsMatchNothing)
{
    Action shortAction;
    // The same count that the validator refuses above as not enough fields.
    shortAction.fields = 10;
    EXPECT_FALSE(matches(shortAction, kMonday));
    Action badDays;
    // Field 1 is WeekDay, as in the list of names above.
    badDays.wrongField = 1;
    EXPECT_FALSE(matches(badDays, kMonday));
    Action fewerStarts; // a window whose start and end are missing is not tried
    fewerStarts.weekDay = {0, 0};
    // The one complete window runs from second 1 to second 2, so at noon, second 43200, a match
    // could only come from the incomplete one.
    fewerStarts.startTime = {1};
    fewerStarts.endTime = {2};
    EXPECT_FALSE(matches(fewerStarts, kMonday + 12 * kHour));
    struct timeval t = {kMonday, 0};
    // A null action is answered with false as well.
    EXPECT_FALSE(actionMatches(nullptr, &t, 0));
}

} // namespace
