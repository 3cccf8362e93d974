// The printers' texts against golden printouts written out by hand from the formats, and
// the bookkeeping the printouts keep (slots released, entries freed); last, records the
// scripted library builds from notification lines, printed by callbacks in dispatch.
#include "sample_utility.h"

#include "gr_sv_script.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Runs print once and returns what it wrote to stdout. The first flush writes out text still
// waiting in the stdio buffer before gtest redirects the descriptor, or it would land in the
// capture; the second pushes print's own output through before it is read back. gtest allows one
// stdout capture at a time, so print must not call capture itself.
std::string capture(const std::function<void()> &print) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    print();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A notification printout without its first line (which holds the current time).
std::string body(const std::string &printout) {
    // A printout with no newline comes back whole, so a failing comparison shows what was really
    // printed rather than an empty string.
    size_t nl = printout.find('\n');
    return nl == std::string::npos ? printout : printout.substr(nl + 1);
}

// Zeroed first, then given its two numbers, which are narrowed to 16 bits, so both must stay
// within -32768 to 32767. In the printouts prov(103, 1) reads 103/1; checks on the slots compare
// gs_provider_id instead.
gr_sv_provider_t prov(int instance, int node) {
    gr_sv_provider_t p{};
    p._gs_provider_info._gs_instance_number = static_cast<int16_t>(instance);
    p._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    return p;
}

// The line of 70 stars that closes a notification and both opens and closes a subscription
// printout. Join information and delayed errors are framed by the sample code's own starz instead.
const std::string frame(70, '*');

// The printers read and change global arrays and counters (provId, in_group, sid, gattr and
// others), so a test that releases slot 3 would otherwise be seen by the next one. Resetting both
// before and after keeps the tests independent of the order they run in.
class Printers : public testing::Test {
protected:
    void SetUp() override { sample_reset_bookkeeping(); }
    void TearDown() override { sample_reset_bookkeeping(); }
};

// ---- Name tables --------------------------------------------------------------------

struct NameCase {
    // Used just in the message of a failing check, to tell which table the value was looked up in.
    const char *table;
    // The tables share this signature, which lets one loop drive them all from rows.
    const char *(*name)(int);
    int value;
    const char *expected;  // what the call returns
    const char *printed;   // what it prints on the way
};

// A known value pairs its name with empty printed text; an unknown one returns "Unknown" and
// prints a complaint as a side effect. Some tables also name combinations: for subscriptions 30 is
// 14 plus 16 and 78 is 14 plus 64, yet 16 alone is unknown. Summary codes are looked up one bit at
// a time, so 3 has no name. The adapter table differs: its "unknown" is in lower case and nothing
// is printed.
const NameCase name_cases[] = {
    {"protocol", sample_protocol_name, 1, "GR_SV_JOIN", ""},
    {"protocol", sample_protocol_name, 11, "GR_SV_GROUP_ATTRIBUTE_CHANGE", ""},
    {"protocol", sample_protocol_name, 12, "Unknown", "?? Unknown protocol request[12] ??"},
    {"protocol", sample_protocol_name, -1, "Unknown", "?? Unknown protocol request[-1] ??"},
    {"summary", sample_summary_name, 1, "GR_SV_EXPLICIT_APPROVE", ""},
    {"summary", sample_summary_name, 2048, "GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED", ""},
    // The last constant of each enumeration has its name too (the daemon sends them).
    {"summary", sample_summary_name, 4096, "GR_SV_GROUP_ATTRIBUTES_CHANGED", ""},
    {"summary", sample_summary_name, 8192, "Unknown", "?? Unknown summary code[8192] ??"},
    {"summary", sample_summary_name, 3, "Unknown", "?? Unknown summary code[3] ??"},
    {"phases", sample_phases_name, 1, "1_PHASE", ""},
    {"phases", sample_phases_name, 2, "N_PHASE", ""},
    {"phases", sample_phases_name, 0, "Unknown", "?? Unknown phase specification[0] ??"},
    {"batch", sample_batch_name, 3, "GR_SV_BATCH_BOTH", ""},
    {"batch", sample_batch_name, 5, "GR_SV_DEACTIVATE_ON_FAILURE|GR_SV_BATCH_JOINS", ""},
    {"batch", sample_batch_name, 8, "Unknown", "?? Unknown batch control[8] ??"},
    {"merge", sample_merge_name, 3, "GR_SV_DONTCARE_MERGE", ""},
    {"merge", sample_merge_name, 4, "Unknown", "?? Unknown merge control[4] ??"},
    {"responsiveness", sample_responsiveness_name, 2, "GR_SV_COUNTER_RESPONSIVENESS", ""},
    {"responsiveness", sample_responsiveness_name, 3, "Unknown", "?? Unknown responsiveness type [3] ??"},
    {"changed", sample_changed_name, 0, "GR_SV_NO_CHANGE", ""},
    {"changed", sample_changed_name, 8192, "GR_SV_REJECTED_GROUP_ATTRIBUTES", ""},
    {"changed", sample_changed_name, 16384, "GR_SV_CURRENT_STATE_VALUE", ""},
    {"changed", sample_changed_name, 32768, "Unknown", "?? Unknown what's changed control[32768] ??"},
    {"subscription", sample_subscription_ctrl_name, 0, "No subscriptions!", ""},
    {"subscription", sample_subscription_ctrl_name, 14, "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP", ""},
    {"subscription", sample_subscription_ctrl_name, 30, "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP|GR_SV_SUBSCRIBE_ADAPTER_INFO", ""},
    {"subscription", sample_subscription_ctrl_name, 78, "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP|GR_SV_SUBSCRIBE_SPECIAL_DATA", ""},
    {"subscription", sample_subscription_ctrl_name, 16, "Unknown", "?? Unknown subscription control[16] ??"},
    {"rc", sample_rc_name, 0, "GR_SV_OK", ""},
    {"rc", sample_rc_name, 16, "GR_SV_COLLIDE", ""},
    {"rc", sample_rc_name, 29, "GR_SV_ADAPTER_INFO_NOT_SENT", ""},
    {"rc", sample_rc_name, 30, "GR_SV_NOT_ADAPTER_GROUP", ""},
    {"rc", sample_rc_name, 31, "Unknown", "?? Unknown return code[31] ??"},
    {"vote", sample_vote_name, 3, "GR_SV_VOTE_REJECT", ""},
    {"vote", sample_vote_name, 4, "Unknown", "?? Unknown vote value[4] ??"},
    {"leave", sample_leave_reason_name, 32, "GR_SV_PROVIDER_SAID_GOODBYE", ""},
    {"leave", sample_leave_reason_name, 3, "Unknown", "Unknown leave code[3]!"},
    {"adapter", sample_adapter_down_name, 2, "GR_SV_ADAPTER_REMOVED", ""},
    {"adapter", sample_adapter_down_name, 3, "unknown", ""},
};

// Walks name_cases and checks two results of the same call, the returned name and the text printed
// on the way. For known values the empty expected text proves that the lookup stays silent.
TEST_F(Printers, NameTables) {
    for (const NameCase &c : name_cases) {
        std::string got;
        // The name is stored from inside the captured call, so the function runs once per row and
        // the complaint, if there is one, belongs to the very value returned.
        std::string printed = capture([&] { got = c.name(c.value); });
        EXPECT_EQ(got, c.expected) << c.table << " " << c.value;
        EXPECT_EQ(printed, c.printed) << c.table << " " << c.value;
    }
}

// ---- Values -------------------------------------------------------------------------

struct ValueCase {
    const char *why;
    // Chooses the heading: 1 gives "state value", 2 gives "provider message".
    int kind;
    // Rows holding zero bytes pass their size, since a plain literal would end at the first zero.
    // The literal "abc\x01" "ef" is split because a \x escape takes in as many hex digits as
    // follow, and e and f are hex digits.
    std::string bytes;
    int length;  // -1: the bytes' size
    const char *expected;
};

// The expected texts assume a little-endian host. "1111" is four bytes 0x31, read as the integer
// 0x31313131, which is 825307441. The hex line keeps memory order: the bytes 01 00 00 00 show as
// 0x01000000 there but as 1 on the integer line. Unprintable bytes appear as dots in the text
// line. Zero and negative lengths give empty brackets.
const ValueCase value_cases[] = {
    {"four characters: text, one integer, one group", 1, "1111", -1,
     "state value[[1111]\n[825307441]\n[0x31313131 ]]\n"},
    {"six bytes: no integer line, a short last group", 2, std::string("abc\x01" "ef", 6), -1,
     "provider message[[abc.ef]\n[0x61626301 0x6566 ]]\n"},
    {"eight bytes: two integers", 1, std::string("\x01\x00\x00\x00\xff\xff\xff\xff", 8), -1,
     "state value[[........]\n[1 -1]\n[0x01000000 0xffffffff ]]\n"},
    {"empty", 1, "", 0, "state value[]\n"},
    {"negative length", 2, "xx", -3, "provider message[]\n"},
};

TEST_F(Printers, Values) {
    for (const ValueCase &c : value_cases) {
        // Since -1 stands for the real size, the row for a negative length uses -3, which is
        // passed on unchanged together with two readable bytes that must not be shown.
        int length = c.length == -1 ? static_cast<int>(c.bytes.size()) : c.length;
        EXPECT_EQ(capture([&] { sample_print_value(c.kind, length, c.bytes.data()); }), c.expected) << c.why;
    }
}

TEST_F(Printers, ValueForm) {
    // Four bytes print as one integer and two bytes as plain text. In the longest row, the index
    // takes 4 bytes, the name 14 and the padding 3, which makes the 21 that Length reports,
    // although Value stops at the first zero after the name.
    struct {
        std::string bytes;
        const char *expected;
    } cases[] = {
        {"1111", "Length[4] Value[825307441]"},
        // The exerciser's form: index, then its name; the zero padding is not shown.
        {std::string("\x03\x00\x00\x00<grpexercise3>\0\0\0", 21), "Length[21] Value[3<grpexercise3>]"},
        {"ab", "Length[2] Value[ab]"},
    };
    for (auto &c : cases)
        EXPECT_EQ(capture([&] { sample_print_value_form(static_cast<int>(c.bytes.size()), c.bytes.data()); }),
                  c.expected);
}

// ---- Attributes and join information --------------------------------------------------

gr_sv_group_attributes_t attributes(const char *group, const char *source) {
    // These values and attributes_text spell out the same settings, so a change to one needs the
    // same change in the other. The names are passed separately because the tests vary them and
    // add the name line themselves.
    gr_sv_group_attributes_t a{};
    a.gs_version = 1;
    // A fixed number rather than the real sizeof: the printer shows the field as it stands, and
    // the golden text stays the same whatever the structure's size is on the platform.
    a.gs_sizeof_group_attributes = 40;
    a.gs_client_version = 1;
    a.gs_batch_control = GR_SV_BATCH_BOTH;
    a.gs_num_phases = GR_SV_N_PHASE;
    a.gs_source_reflection_num_phases = GR_SV_1_PHASE;
    a.gs_group_default_vote = GR_SV_VOTE_REJECT;
    a.gs_merge_control = GR_SV_DONTCARE_MERGE;
    a.gs_time_limit = 60;
    a.gs_source_reflection_time_limit = 30;
    // The fields take a plain char pointer, hence the casts. No copy is made, so the strings must
    // live as long as the attributes are in use; the callers pass literals.
    a.gs_group_name = const_cast<char *>(group);
    a.gs_source_group_name = const_cast<char *>(source);
    return a;
}

// Ends just before the group name line, the one part that differs between tests. It is reused
// wherever attributes appear inside a larger printout: join information, notifications and delayed
// errors.
const char attributes_text[] =
    "Group attributes: \n"
    " version[1] size[40] client version[1]\n"
    " Batching[GR_SV_BATCH_BOTH] Join/Fail phases[N_PHASE] Reflection phases[1_PHASE]\n"
    " Default vote[GR_SV_VOTE_REJECT] Merge[GR_SV_DONTCARE_MERGE]\n"
    " Time limits: join/fail[60] reflection[30]\n";

TEST_F(Printers, GroupAttributes) {
    gr_sv_group_attributes_t with = attributes("theTargetGroup", "theSourceGroup");
    EXPECT_EQ(capture([&] { sample_print_group_attributes(&with); }),
              std::string(attributes_text) + " Group name[theTargetGroup] Source group name[theSourceGroup]\n");
    // With a null source group the "Source group name" part is left out altogether rather than
    // printed with empty brackets.
    gr_sv_group_attributes_t without = attributes("theSourceGroup", nullptr);
    EXPECT_EQ(capture([&] { sample_print_group_attributes(&without); }),
              std::string(attributes_text) + " Group name[theSourceGroup]\n");
}

TEST_F(Printers, JoinInformation) {
    gr_sv_group_attributes_t a = attributes("theSourceGroup", nullptr);
    // The printout is built from what slot 0 holds at that moment, so the attributes and the
    // instance number have to be set before the call. The local name SourceJoin is not set here;
    // it comes from the sample code's own data for the slot.
    sample_set_attributes(0, &a);
    instance_numbers[0] = 103;
    EXPECT_EQ(capture([] { sample_print_join_info(0); }),
              std::string(starz) + "Attempting JOIN for group[theSourceGroup]:\n" +
                  " My instance #[103]  local name[SourceJoin]\n" + attributes_text +
                  " Group name[theSourceGroup]\n" + starz);
    // No attributes were set for slot 8 after the reset in SetUp, so the printer reports that and
    // stops, still closing with the stars.
    EXPECT_EQ(capture([] { sample_print_join_info(8); }),
              std::string(starz) + "No group attributes established for index [8]!  Leaving.\n" + starz);
}

TEST_F(Printers, TimeLine) {
    // The clock moves, so the shape is checked and not the value. regex_match has to cover the
    // whole text, which also proves the leading newline and that nothing, not even a newline,
    // follows the closing brackets.
    std::string line = capture([] { sample_time_line(); });
    EXPECT_TRUE(std::regex_match(line, std::regex("\n\\[TOD\\([A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d\\)\\]")))
        << line;
}

TEST_F(Printers, SubscriptionType) {
    // 0x8f is 128 + 8 + 4 + 2 + 1, hence five names. They come out from the lowest bit up, one to
    // a line, with the later lines indented to stand under the first name.
    EXPECT_EQ(capture([] { sample_print_subscription_type(0x8f); }),
              "Subscription data[GR_SV_SUBSCRIPTION_STATE\n"
              "                  GR_SV_SUBSCRIPTION_DELTA_JOIN\n"
              "                  GR_SV_SUBSCRIPTION_DELTA_LEAVE\n"
              "                  GR_SV_SUBSCRIPTION_MEMBERSHIP\n"
              "                  GR_SV_SUBSCRIPTION_DISSOLVED]\n");
    EXPECT_EQ(capture([] { sample_print_subscription_type(0); }), "Subscription data[]\n");
}

// ---- Notifications ------------------------------------------------------------------

// The pieces a notification's proposal points to.
struct Proposal {
    // The structures below point into these vectors and into each other, so a Proposal has to stay
    // where it was built and outlive the printout. A copy would still point into the original, and
    // growing a vector afterwards could leave the list pointing at released memory.
    std::vector<gr_sv_provider_t> current, changing;
    gr_sv_membership_t current_list{}, changing_list{};
    std::string state;
    gr_sv_state_value_t state_value{};
    std::vector<gr_sv_leave_info_t> leave_codes;
    gr_sv_leave_array_t leave{};
    gr_sv_proposal_t p{};

    // Builds an approved-style proposal in phase 1 of 1, with both provider lists and a current
    // state. The default state "1111" prints as Length[4] Value[825307441]. Pointers not set here
    // stay null, as p is zero-initialized; tests fill in the ones they need or null the ones they
    // want absent. The flags come as an int because or-ing enumerators gives an int.
    Proposal(gr_sv_provider_t by, int changed, std::vector<gr_sv_provider_t> cur, std::vector<gr_sv_provider_t> chg,
             std::string st = "1111")
        : current(std::move(cur)), changing(std::move(chg)), state(std::move(st)) {
        // Addresses are taken here, after the arguments have been moved into the members. Pointing
        // at the parameters instead would leave pointers to vectors that die when the constructor
        // returns.
        current_list = {static_cast<uint32_t>(current.size()), current.data()};
        changing_list = {static_cast<uint32_t>(changing.size()), changing.data()};
        state_value = {static_cast<int32_t>(state.size()), state.data()};
        p.gs_phase_info = {1, 1};
        p.gs_proposed_by = by;
        p.gs_whats_changed = static_cast<gr_sv_updates_t>(changed);
        p.gs_current_providers = &current_list;
        p.gs_changing_providers = &changing_list;
        p.gs_current_state_value = &state_value;
    }
    // Stores the codes in the member first and then points at them, so the temporary list a caller
    // passes may go away. Without this call gs_leave_info is null and a leave or an expel prints
    // "No leave info?!?".
    void leave_info(std::vector<gr_sv_leave_info_t> codes) {
        leave_codes = std::move(codes);
        leave = {static_cast<uint32_t>(leave_codes.size()), leave_codes.data()};
        p.gs_leave_info = &leave;
    }
};

// Slot 0 has no provider id yet after the reset, and the proposer 103/1 is also the one changing
// provider, so the printer takes that id as the slot's own and says so between the provider lists
// and the state.
TEST_F(Printers, ApprovedJoinGrabsTheProviderId) {
    Proposal pr(prov(103, 1), GR_SV_UPDATED_MEMBERSHIP, {prov(101, 2), prov(103, 1)}, {prov(103, 1)});
    gr_sv_approved_notification_t n{GR_SV_APPROVED_NOTIFICATION, 7, GR_SV_JOIN,
                                    static_cast<gr_sv_summary_code_t>(GR_SV_EXPLICIT_APPROVE | GR_SV_DEFAULT_APPROVE),
                                    &pr.p};
    std::string out = capture([&] { sample_print_notification(0, &n, SAMPLE_APPROVED); });
    // The first line holds the time, so its form is matched by pattern: 21 stars, two spaces,
    // weekday, month, day, time, year, then two spaces and 21 stars. body() removes this line for
    // the exact comparison that follows.
    EXPECT_TRUE(std::regex_match(out.substr(0, out.find('\n')),
                                 std::regex("\\*{21}  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}  \\*{21}")))
        << out;
    EXPECT_EQ(body(out), "Type[GR_SV_JOIN] Token[7]\n"
                         "Summary_Code[GR_SV_EXPLICIT_APPROVE GR_SV_DEFAULT_APPROVE]\n"
                         "NumPhases[1_PHASE] ThisPhase[1] Proposer[103/1]\n"
                         "WhatsChanged[GR_SV_UPDATED_MEMBERSHIP]\n"
                         "CurrentProviders[count[2] Members[101/2 103/1 ]]\n"
                         "ChangingProviders[count[1] Members[103/1 ]]\n"
                         ">>>> Grabbed my provider id [103/1]\n"
                         "CurrentState[Length[4] Value[825307441]]\n" +
                             frame + "\n");
    // The printed line alone would not prove it: the id must also be stored in the global slot,
    // because later leave and expel notifications are compared with it.
    EXPECT_EQ(provId[0].gs_provider_id, prov(103, 1).gs_provider_id);
}

TEST_F(Printers, AnotherProvidersJoinAndLeaveKeepTheSlotsId) {
    // A joined slot hears a newcomer's approved join, then the newcomer's leave: the slot
    // keeps its own id and stays joined (taking the newcomer's id, it would count the
    // newcomer's leave as its own and drop the group).
    const gr_sv_provider_t me = prov(101, 1), newcomer = prov(102, 3);
    // A joined slot is described by three separate globals, the provider id, the in_group flag and
    // the running total. They are set by hand here and must agree, since a release changes all
    // three.
    provId[0] = me;
    in_group[0] = 1;
    in_group_count = 1;
    // Both providers are current but just the newcomer is changing and proposing. Nothing in the
    // lists differs in form from the slot's own join, so it is the id already held that must stop
    // the grab.
    Proposal join(newcomer, GR_SV_UPDATED_MEMBERSHIP, {me, newcomer}, {newcomer});
    gr_sv_approved_notification_t n{GR_SV_APPROVED_NOTIFICATION, 4, GR_SV_JOIN, GR_SV_EXPLICIT_APPROVE, &join.p};
    std::string out = capture([&] { sample_print_notification(0, &n, SAMPLE_APPROVED); });
    EXPECT_EQ(out.find(">>>> Grabbed"), std::string::npos) << out;
    EXPECT_EQ(provId[0].gs_provider_id, me.gs_provider_id);
    // The slot's own provider is still among the current ones and the newcomer is the one leaving.
    // The record carries leave information so that the printout differs from a leave of its own
    // just in whose id it names.
    Proposal leave(newcomer, GR_SV_UPDATED_MEMBERSHIP, {me}, {newcomer});
    leave.leave_info({{GR_SV_VOLUNTARY_LEAVE, 7}});
    gr_sv_approved_notification_t l{GR_SV_APPROVED_NOTIFICATION, 4, GR_SV_LEAVE, GR_SV_EXPLICIT_APPROVE, &leave.p};
    out = capture([&] { sample_print_notification(0, &l, SAMPLE_APPROVED); });
    EXPECT_EQ(out.find(">>>> I have left the group"), std::string::npos) << out;
    EXPECT_EQ(in_group[0], 1);
    EXPECT_EQ(in_group_count, 1);
    EXPECT_EQ(provId[0].gs_provider_id, me.gs_provider_id);
    // Released, the slot takes the id of its next join again.
    provId[0].gs_provider_id = -1;
    // The very same join record is printed again and now leads to a grab. in_group[0] is still 1,
    // so the stored id of -1 is what marks the slot as ready to take one.
    out = capture([&] { sample_print_notification(0, &n, SAMPLE_APPROVED); });
    EXPECT_NE(out.find(">>>> Grabbed my provider id [102/3]"), std::string::npos) << out;
}

TEST_F(Printers, SummaryCodesTwoToALine) {
    // The summary holds four bits, 1, 2, 4 and 4096, to force a second line: two names, a break,
    // then two more indented under the first. The n-phase kind also prints its time limit after
    // the token.
    Proposal pr(prov(1, 1), GR_SV_NO_CHANGE, {}, {});
    gr_sv_n_phase_notification_t n{GR_SV_N_PHASE_NOTIFICATION, 2, GR_SV_STATE_VALUE_CHANGE,
                                   static_cast<gr_sv_summary_code_t>(1 | 2 | 4 | 4096), 30, &pr.p};
    // A null provider list drops its line, while a null state still prints a line saying there is
    // none. The changing list is empty rather than null, and no line is expected for it either.
    pr.p.gs_current_providers = nullptr;
    pr.p.gs_current_state_value = nullptr;
    EXPECT_EQ(body(capture([&] { sample_print_notification(1, &n, SAMPLE_N_PHASE); })),
              "Type[GR_SV_STATE_VALUE_CHANGE] Token[2] TimeLimit[30]\n"
              "Summary_Code[GR_SV_EXPLICIT_APPROVE GR_SV_EXPLICIT_REJECT\n"
              "             GR_SV_DEFAULT_APPROVE GR_SV_GROUP_ATTRIBUTES_CHANGED]\n"
              "NumPhases[1_PHASE] ThisPhase[1] Proposer[1/1]\n"
              "WhatsChanged[GR_SV_NO_CHANGE]\n"
              "CurrentState[No current state!?!]\n" +
                  frame + "\n");
}

// One notification about slot 3 and what should become of the slot. The outcome depends on the
// kind, the protocol, who proposed it and who is changing, so the rows vary these four.
struct FateCase {
    const char *why;
    enum sample_kind kind;
    gr_sv_request_t protocol;
    gr_sv_provider_t by;
    std::vector<gr_sv_provider_t> changing;
    const char *expected_lines;  // the lines after ChangingProviders, through LeaveInfo
    // Whether the slot gives up its provider id, its in_group flag and its share of
    // in_group_count, which are checked together.
    bool released;
};

TEST_F(Printers, LeavesAndExpelsReleaseTheSlot) {
    const gr_sv_provider_t me = prov(303, 2), other = prov(101, 1);
    const FateCase cases[] = {
        {"approved leave of the slot's provider", SAMPLE_APPROVED, GR_SV_LEAVE, me, {me},
         ">>>> I have left the group, provider id was [303/2]\nLeaveInfo[[0: reason[GR_SV_VOLUNTARY_LEAVE] code[5]]\n]\n",
         true},
        {"approved expel naming it", SAMPLE_APPROVED, GR_SV_EXPEL, other, {me},
         ">>>> They've expelled me [303/2] from the group!  The rats!\n"
         "LeaveInfo[[0: reason[GR_SV_VOLUNTARY_LEAVE] code[5]]\n]\n",
         true},
        {"approved expel of itself", SAMPLE_APPROVED, GR_SV_EXPEL, me, {me},
         ">>>> I've expelled myself [303/2] from the group!  Ouch!\n"
         "LeaveInfo[[0: reason[GR_SV_VOLUNTARY_LEAVE] code[5]]\n]\n",
         true},
        {"rejected expel naming it keeps it", SAMPLE_REJECTED, GR_SV_EXPEL, other, {me},
         "They tried to expel me [303/2] but failed.  HA!\n", false},
        {"approved expel of another keeps it", SAMPLE_APPROVED, GR_SV_EXPEL, me, {other},
         "LeaveInfo[[0: reason[GR_SV_VOLUNTARY_LEAVE] code[5]]\n]\n", false},
        {"approved leave of another keeps it", SAMPLE_APPROVED, GR_SV_LEAVE, other, {other},
         "LeaveInfo[[0: reason[GR_SV_VOLUNTARY_LEAVE] code[5]]\n]\n", false},
    };
    for (const FateCase &c : cases) {
        // The fixture resets between tests, not between rows, and a row that releases the slot
        // leaves it cleared. Each row therefore starts from fresh globals and joins slot 3 again.
        sample_reset_bookkeeping();
        provId[3] = me;
        in_group[3] = 1;
        // Two, although one slot is marked as joined: a release must then give 1, which tells
        // subtracting one apart from setting the count to zero.
        in_group_count = 2;
        Proposal pr(c.by, GR_SV_UPDATED_MEMBERSHIP, {}, c.changing);
        pr.p.gs_current_providers = nullptr;
        pr.leave_info({{GR_SV_VOLUNTARY_LEAVE, 5}});
        // The same structure serves approved and rejected notifications. Its type field is kept in
        // step with the kind given to the printer.
        gr_sv_approved_notification_t n{c.kind == SAMPLE_APPROVED ? GR_SV_APPROVED_NOTIFICATION
                                                                  : GR_SV_REJECTED_NOTIFICATION,
                                        9, c.protocol, GR_SV_EXPLICIT_APPROVE, &pr.p};
        std::string out = body(capture([&] { sample_print_notification(3, &n, c.kind); }));
        // Rebuilds the member text as the printer writes it, with a space after each provider, for
        // example "303/2 ".
        std::string members;
        for (auto &m : c.changing)
            members += std::to_string(m._gs_provider_info._gs_instance_number) + "/" +
                       std::to_string(m._gs_provider_info._gs_node_number) + " ";
        // Marks where the interesting lines begin. The count in it is fixed at 1, so a new row has
        // to name exactly one changing provider.
        std::string from = "ChangingProviders[count[1] Members[" + members + "]]\n";
        size_t at = out.find(from);
        // Must stop the test: with npos the arithmetic below would wrap around and cut a
        // meaningless piece out of the printout.
        ASSERT_NE(at, std::string::npos) << c.why << "\n" << out;
        // A dependable end mark, since Proposal supplies a current state in each row and its line
        // comes right after the leave information.
        size_t end = out.find("CurrentState[");
        EXPECT_EQ(out.substr(at + from.size(), end - at - from.size()), c.expected_lines) << c.why;
        EXPECT_EQ(in_group[3], c.released ? 0 : 1) << c.why;
        EXPECT_EQ(in_group_count, c.released ? 1 : 2) << c.why;
        EXPECT_EQ(provId[3].gs_provider_id, c.released ? -1 : me.gs_provider_id) << c.why;
    }
}

TEST_F(Printers, LeaveOfAnotherMemberByTheProposerIsFlagged) {
    // A leave is expected to change its proposer, here 1/1. The second changing provider, 2/1,
    // does not match, so the error is written in the middle of the member list, right before that
    // member. No leave codes were added, which shows the line for missing leave information.
    Proposal pr(prov(1, 1), GR_SV_ONGOING_MEMBERSHIP, {}, {prov(1, 1), prov(2, 1)});
    pr.p.gs_current_providers = nullptr;
    gr_sv_n_phase_notification_t n{GR_SV_N_PHASE_NOTIFICATION, 1, GR_SV_LEAVE, GR_SV_EXPLICIT_APPROVE, 0, &pr.p};
    std::string out = capture([&] { sample_print_notification(5, &n, SAMPLE_N_PHASE); });
    EXPECT_NE(out.find("ChangingProviders[count[2] Members[1/1 \nError: proposer is [1/1] but changer is:2/1 ]]\n"
                       "LeaveInfo[No leave info?!?]\n"),
              std::string::npos)
        << out;
}

TEST_F(Printers, ExpelStateMessageAndAttributes) {
    // Five flags, each with its own piece of data set below. The names are printed from the lowest
    // bit up and two to a line, not in the order they are or-ed here, so the expel flag comes
    // fourth.
    Proposal pr(prov(1, 1),
                GR_SV_EXPEL_INFORMATION | GR_SV_PROPOSED_STATE_VALUE | GR_SV_UPDATED_PROVIDER_MESSAGE |
                    GR_SV_REFLECTED_SOURCE_STATE_VALUE | GR_SV_UPDATED_GROUP_ATTRIBUTES,
                {}, {});
    pr.p.gs_current_providers = nullptr;
    char flag[] = {'g', 'o', 'X'};  // counted: the X is past the flag
    gr_sv_expel_info_t expel{2, 2, flag};
    pr.p.gs_expel_info = &expel;
    // Zero length with a null pointer stands for an absent state. It serves both the proposed and
    // the source state, which have different wordings for it.
    gr_sv_state_value_t empty{0, nullptr};
    pr.p.gs_proposed_state_value = &empty;
    // Six counted bytes: the integer 5 in the first four, low byte first, then "hi", printed
    // together as 5hi. The literal's closing zero is a seventh byte and is not counted.
    char text[] = "\x05\x00\x00\x00hi";
    gr_sv_provider_message_t message{6, text};
    pr.p.gs_provider_message = &message;
    pr.p.gs_source_state_value = &empty;
    // Neither name fits slot 2: the group is renamed and the source group is null, which the
    // printer compares as an empty name. Both mismatches are reported after the attributes,
    // against the sample code's own names for the slot, and the new attributes are established all
    // the same.
    gr_sv_group_attributes_t renamed = attributes("theNewName", nullptr);
    pr.p.gs_new_group_attributes = &renamed;
    gr_sv_approved_notification_t n{GR_SV_APPROVED_NOTIFICATION, 4, GR_SV_EXPEL, GR_SV_EXPLICIT_APPROVE, &pr.p};
    std::string out = body(capture([&] { sample_print_notification(2, &n, SAMPLE_APPROVED); }));
    EXPECT_EQ(out, "Type[GR_SV_EXPEL] Token[4]\n"
                   "Summary_Code[GR_SV_EXPLICIT_APPROVE]\n"
                   "NumPhases[1_PHASE] ThisPhase[1] Proposer[1/1]\n"
                   "WhatsChanged[GR_SV_PROPOSED_STATE_VALUE GR_SV_UPDATED_PROVIDER_MESSAGE\n"
                   "             GR_SV_REFLECTED_SOURCE_STATE_VALUE GR_SV_EXPEL_INFORMATION\n"
                   "             GR_SV_UPDATED_GROUP_ATTRIBUTES]\n"
                   "LeaveInfo[No leave info?!?]\n"
                   "ExpelInfo[Deactivate script execution phase [2]\n flag:[go]]\n"
                   "CurrentState[Length[4] Value[825307441]]\n"
                   "ProposedState[No proposed state]\n"
                   "ProviderMessage[Length[6] Value[5hi]]\n"
                   "SourceState[No source state]\n"
                   "New group attributes established for the group!\n" +
                       std::string(attributes_text) +
                       " Group name[theNewName]\n"
                       "Error: New attributes have group name [theNewName], old have [theTargetGroup]!\n"
                       "Error: New attributes have source group name [], old have [theSourceGroup]!\n" +
                       frame + "\n");
    // The established attributes became the slot's own copy.
    ASSERT_NE(gattr[2], nullptr);
    // Equal text at a different address shows that the name was duplicated. Keeping the pointer
    // would tie the slot to memory that belongs to whoever made the notification.
    EXPECT_STREQ(gattr[2]->gs_group_name, "theNewName");
    EXPECT_NE(gattr[2]->gs_group_name, renamed.gs_group_name);
}

TEST_F(Printers, OtherKinds) {
    // An announcement carries no proposal, so its record points straight to a list of affected
    // providers, and the printout goes from the summary code to that list and the closing frame.
    gr_sv_provider_t affected[] = {prov(5, 3)};
    gr_sv_membership_t list{1, affected};
    gr_sv_announcement_notification_t a{GR_SV_ANNOUNCEMENT_NOTIFICATION, 6, GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY,
                                        &list};
    EXPECT_EQ(body(capture([&] { sample_print_notification(1, &a, SAMPLE_ANNOUNCEMENT); })),
              "Type[GR_SV_ANNOUNCEMENT_NOTIFICATION] Token[6]\n"
              "Summary_Code[GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY]\n"
              "AffectedProviders[count[1] Members[5/3 ]]\n" +
                  frame + "\n");
    // This record has neither token nor summary code, which is why its printout shows two types,
    // that of the notification and that of the responsiveness check, followed by the two times.
    gr_sv_responsiveness_notification_t r{};
    r.gs_notification_type = GR_SV_RESPONSIVENESS_NOTIFICATION;
    r.gs_responsiveness_information.gs_responsiveness_type = GR_SV_PING_RESPONSIVENESS;
    r.gs_responsiveness_information.gs_responsiveness_interval = 3600;
    r.gs_responsiveness_information.gs_responsiveness_response_time_limit = 10;
    EXPECT_EQ(body(capture([&] { sample_print_notification(1, &r, SAMPLE_RESPONSIVENESS); })),
              "Type[GR_SV_RESPONSIVENESS_NOTIFICATION] Type[GR_SV_PING_RESPONSIVENESS]\n"
              "Interval[3600 seconds] Response time limit[10 seconds]\n" +
                  frame + "\n");
    // The kind argument, not the type stored in the record, decides how the record is read: the
    // same responsiveness record given as kind 9 is refused. The time line is still printed, and
    // body() removes it, but no closing frame follows.
    EXPECT_EQ(body(capture([&] { sample_print_notification(1, &r, static_cast<enum sample_kind>(9)); })),
              "Unknown protocol notification type: 9\n");
}

// ---- Delayed errors -----------------------------------------------------------------

TEST_F(Printers, DelayedErrors) {
    // The request records filled in below point at these locals without copying them, so they are
    // declared ahead of the table and live until the loop is done.
    gr_sv_provider_t targets[] = {prov(101, 1), prov(202, 2)};
    char state[] = "1111";
    gr_sv_group_attributes_t a = attributes("theTargetGroup", "theSourceGroup");
    // Each row fills the part of the request that its protocol uses and lists the text expected
    // for it. The last two rows fill nothing: a cast-out is turned away with a message of its own,
    // and 12 is not a known protocol.
    struct {
        gr_sv_request_t protocol;
        // std::function rather than a plain function pointer, because some of the lambdas capture
        // the locals above by reference.
        std::function<void(gr_sv_proposal_info_t &)> fill;
        std::string expected;
    } cases[] = {
        {GR_SV_JOIN,
         [&](gr_sv_proposal_info_t &r) {
             r._gs_protocol_info._gs_join_request.gs_provider_instance = 103;
             r._gs_protocol_info._gs_join_request.gs_provider_local_name = const_cast<char *>("SourceJoin");
             r._gs_protocol_info._gs_join_request.gs_group_attributes = &a;
         },
         "Join proposal: Instance[103]  Local name[SourceJoin]\n" + std::string(attributes_text) +
             " Group name[theTargetGroup] Source group name[theSourceGroup]\n"},
        {GR_SV_LEAVE, [](gr_sv_proposal_info_t &r) { r._gs_protocol_info._gs_leave_request = {GR_SV_N_PHASE, 20, 7}; },
         "Voluntary leave proposal: Number phases[N_PHASE]  Time limit[20]\nLeave code: value[7]\n"},
        {GR_SV_EXPEL,
         [&](gr_sv_proposal_info_t &r) {
             // Two targets are counted and listed, while the last member, the deactivate flag, is
             // null and is reported as not given.
             r._gs_protocol_info._gs_expel_request = {GR_SV_1_PHASE, 0, {2, targets}, 1, nullptr};
         },
         "Expel proposal: Number phases[1_PHASE]  Time limit[0]\nDeactivate phase[1] Number of providers[2]\n"
         "Targeted providers[101/1 202/2 ]\nNo deactivate flag given.\n"},
        {GR_SV_STATE_VALUE_CHANGE,
         [&](gr_sv_proposal_info_t &r) { r._gs_protocol_info._gs_state_change_request = {GR_SV_1_PHASE, 5, {4, state}}; },
         "State change proposal: Number phases[1_PHASE]  Time limit[5]\nProposed state: length[4]\n"
         "state value[[1111]\n[825307441]\n[0x31313131 ]]\n"},
        {GR_SV_CAST_OUT, [](gr_sv_proposal_info_t &) {},
         "Merge/failure/cast out/reflection protocols should never be here!\n"},
        {static_cast<gr_sv_request_t>(12), [](gr_sv_proposal_info_t &) {},
         "Bad news, bucko.  I don't understand the given request[12]!\n"},
    };
    for (auto &c : cases) {
        // A new zeroed request for every row, so that fields filled in by an earlier protocol
        // cannot show up in a later one.
        gr_sv_proposal_info_t request{};
        c.fill(request);
        gr_sv_delayed_error_notification_t n{GR_SV_DELAYED_ERROR_NOTIFICATION, 4, c.protocol, GR_SV_COLLIDE, &request};
        // For an unknown protocol the name function prints its complaint itself and then returns
        // "Unknown" for the caller to print. Both land inside the Request brackets, complaint
        // first, so the expected text joins them without a space.
        std::string protocol = c.protocol == 12 ? "?? Unknown protocol request[12] ??Unknown"
                                                : capture([&] { printf("%s", sample_protocol_name(c.protocol)); });
        EXPECT_EQ(capture([&] { sample_print_delayed_error(&n); }),
                  std::string(starz) + "Very sorry to report that your proposal request is erroneous.\n" +
                      " Token[4]  Request[" + protocol + "]  Return code[GR_SV_COLLIDE]\n" + c.expected + starz)
            << c.protocol;
    }
}

// ---- Subscriptions ------------------------------------------------------------------

int subscribe_entry(int entry, gr_sv_token_t token, const char *name, int ctrl) {
    // Fills an entry by hand the way a successful subscription would leave it: token, control,
    // name and one more in the total. The entry must be free beforehand, since an old name would
    // be overwritten. strdup gives it a heap copy of its own; the tests keep no other pointer to
    // it and do not free it themselves.
    sid[entry] = token;
    subCtrl[entry] = ctrl;
    subNames[entry] = strdup(name);
    subscribed_to_count++;
    return entry;
}

TEST_F(Printers, DissolvedSubscriptionFreesItsEntry) {
    // Two entries, so the test can show that the one is found by its token, 11, and the other is
    // left alone.
    subscribe_entry(0, 11, "theSourceGroup", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP);
    subscribe_entry(1, 12, "otherGroup", GR_SV_SUBSCRIBE_STATE);
    // Zeroed, so no state, membership or special data is attached. Token 11 is not among the
    // adapter tokens either, which accounts for the line about it in the expected text.
    gr_sv_subscription_notification_t n{};
    n.gs_notification_type = GR_SV_SUBSCRIPTION_NOTIFICATION;
    n.gs_subscriber_token = 11;
    n.gs_subscription_type = static_cast<gr_sv_subscription_type_t>(GR_SV_SUBSCRIPTION_DISSOLVED);
    EXPECT_EQ(capture([&] { sample_print_subscription(&n); }),
              frame + "\nType[GR_SV_SUBSCRIPTION] Token[11] GroupName[theSourceGroup]\n" +
                  "Subscription data[GR_SV_SUBSCRIPTION_DISSOLVED]\n" + "It's not adapter group token.\n" +
                  "\n Subscription has been DISSOLVED.\n   Group has gone away...\n\n" + frame + "\n");
    // All four parts of the entry have to be given back together. The printout above still shows
    // theSourceGroup, so the name must be looked up and printed before it is released.
    EXPECT_EQ(sid[0], -1);
    EXPECT_EQ(subCtrl[0], 0);
    EXPECT_EQ(subNames[0], nullptr);
    EXPECT_EQ(subscribed_to_count, 1);
    EXPECT_EQ(sid[1], 12);  // the other entry stays
    // The freed entry is found free again; a second dissolve of the token is unknown.
    n.gs_subscription_type = static_cast<gr_sv_subscription_type_t>(GR_SV_SUBSCRIPTION_DISSOLVED |
                                                                    GR_SV_SUBSCRIPTION_GS_HAS_DIED);
    // The record still holds token 11, whose entry is gone. The complaint is printed during the
    // name lookup and so appears inside the GroupName brackets, ahead of "Unknown!!".
    std::string again = capture([&] { sample_print_subscription(&n); });
    EXPECT_NE(again.find("GroupName[Received subscriber token [11], but cannot find it in subscription array!\n"
                         "Unknown!!]\n"),
              std::string::npos)
        << again;
    EXPECT_NE(again.find("   Group Services has gone away, taking all groups with it...\n\n"), std::string::npos);
    // Still 1: a token that matches no entry must not lower the count a second time.
    EXPECT_EQ(subscribed_to_count, 1);
}

TEST_F(Printers, FailedSubscriptionRequestFreesItsEntry) {
    // The entry sits at index 4, so it has to be found by searching for token 21. A delayed error
    // means the subscription did not come about, and the printer therefore releases the entry made
    // for it.
    subscribe_entry(4, 21, "ChainGang", GR_SV_SUBSCRIBE_STATE);
    gr_sv_proposal_info_t request{};
    request._gs_protocol_info._gs_subscribe_request = {GR_SV_SUBSCRIBE_STATE, const_cast<char *>("ChainGang"), nullptr};
    EXPECT_EQ(capture([&] { sample_print_failing_request(GR_SV_SUBSCRIPTION, 21, &request); }),
              "subscription request:\nGroup[ChainGang] Subscription desired[GR_SV_SUBSCRIBE_STATE]\n");
    EXPECT_EQ(sid[4], -1);
    EXPECT_EQ(subscribed_to_count, 0);
    // The request is still described in full from its own record, and the missing entry is
    // reported after it.
    EXPECT_EQ(capture([&] { sample_print_failing_request(GR_SV_SUBSCRIPTION, 21, &request); }),
              "subscription request:\nGroup[ChainGang] Subscription desired[GR_SV_SUBSCRIBE_STATE]\n"
              "Received delayed error on unkown subscription token [21]\n");
}

TEST_F(Printers, MembershipAdapterGroupAndState) {
    subscribe_entry(0, 30, "ifFirstIWin", GR_SV_SUBSCRIBE_ALL_MEMBERSHIP | GR_SV_SUBSCRIBE_STATE);
    subscribe_entry(1, 31, "foreign", GR_SV_SUBSCRIBE_STATE);
    // Marks token 30 as belonging to an adapter group. That is what brings out the reason flags
    // and the IP lists; for other tokens the printout says it is not an adapter group token.
    adapterToken[0] = 30;
    gr_sv_provider_t full[] = {prov(1, 1), prov(2, 2)};
    gr_sv_provider_t gone[] = {prov(2, 2)};
    gr_sv_membership_t full_list{2, full}, gone_list{1, gone};
    // Runs parallel to the changing list: reason 0 belongs to the leaving provider 2/2.
    gr_sv_adapter_death_t reasons[] = {GR_SV_ADAPTER_REMOVED};
    gr_sv_ip_addr ips[2]{};
    inet_pton(AF_INET, "10.0.0.1", &ips[0].ip4);
    inet_pton(AF_INET, "10.0.0.2", &ips[1].ip4);
    gr_sv_adapter_ip_membership_t full_ips{2, ips}, gone_ips{1, &ips[1]};
    // Seven counted bytes: the integer 2, low byte first, and the text <x>. Both printouts below
    // use these bytes, once as 2<x> and once in full.
    char value[] = "\x02\x00\x00\x00<x>";
    gr_sv_state_value_t state{7, value};
    gr_sv_subscription_notification_t n{};
    n.gs_subscriber_token = 30;
    n.gs_subscription_type = static_cast<gr_sv_subscription_type_t>(GR_SV_SUBSCRIPTION_MEMBERSHIP |
                                                                    GR_SV_SUBSCRIPTION_DELTA_LEAVE |
                                                                    GR_SV_SUBSCRIPTION_STATE);
    n.gs_state_value = &state;
    n.gs_full_membership = &full_list;
    n.gs_changing_membership = &gone_list;
    n.gs_full_ip_membership = &full_ips;
    n.gs_changing_ip_membership = &gone_ips;
    n.gs_reason_flags = reasons;
    EXPECT_EQ(capture([&] { sample_print_subscription(&n); }),
              frame + "\nType[GR_SV_SUBSCRIPTION] Token[30] GroupName[ifFirstIWin]\n" +
                  "Subscription data[GR_SV_SUBSCRIPTION_STATE\n"
                  "                  GR_SV_SUBSCRIPTION_DELTA_LEAVE\n"
                  "                  GR_SV_SUBSCRIPTION_MEMBERSHIP]\n"
                  "CurrentProviders[count[2] Members[1/1 2/2 ]]\n"
                  "LeavingProviders[count[1] Members[2/2 ] gs_reason_flags[0]:GR_SV_ADAPTER_REMOVED \n]\n"
                  // One of the exerciser's groups: its value form inside.
                  "CurrentState[Length[7] Value[Length[7] Value[2<x>]]]\n"
                  " subscription full ip membership:\n[10.0.0.1],[10.0.0.2],\n"
                  " subscription changing ip membership:\n[10.0.0.2],\n" +
                  frame + "\n");
    // Another program's group: its value in full.
    n.gs_subscriber_token = 31;
    // The membership and IP pointers stay set from the first printout, yet nothing of them may
    // appear now: the type announces just a state and token 31 is not an adapter token.
    n.gs_subscription_type = GR_SV_SUBSCRIPTION_STATE;
    // With seven bytes there is no integer line, and the hex line ends in a short group of three,
    // 0x3c783e.
    EXPECT_EQ(capture([&] { sample_print_subscription(&n); }),
              frame + "\nType[GR_SV_SUBSCRIPTION] Token[31] GroupName[foreign]\n" +
                  "Subscription data[GR_SV_SUBSCRIPTION_STATE]\n"
                  "CurrentState[Length[7] Value[state value[[....<x>]\n[0x02000000 0x3c783e ]]\n]]\n"
                  "It's not adapter group token.\n" +
                  frame + "\n");
}

TEST_F(Printers, SpecialData) {
    // The widths behind the line break add up as 1, 3, 4, 6, 7, 8 over the first six entries, so
    // the break comes after entry 5 and entry 6 starts a new line. The value 7 is no known reason
    // and prints as "Unknown?".
    int32_t deaths[] = {1, 2, 1, 7, 1, 1, 2};
    // More words than needed: the block counts 6 entries and steps one word for each, as 6 bytes
    // hold one whole word of 4, so the first six addresses are the ones shown.
    uint32_t aliases[20];
    for (int i = 0; i < 20; i++)
        inet_pton(AF_INET, ("192.168.100." + std::to_string(100 + i)).c_str(), &aliases[i]);
    // The chain is built from its tail, because each block points at the next: death, then alias,
    // then this one. Its type is unknown to the printer, which names no flag, still shows the
    // counts and the pointer, and then complains.
    gr_sv_special_block_t other{8, nullptr, 1, 4, deaths};
    // Entries of 6 bytes step by one word.
    gr_sv_special_block_t alias{GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY, &other, 6, 6, aliases};
    gr_sv_special_block_t death{GR_SV_ADAPTER_DEATH_ARRAY, &alias, 7, 4, deaths};
    // Three blocks but two flags: the heading prints the flags given here and is not worked out
    // from the blocks.
    gr_sv_special_data_t data{3, GR_SV_ADAPTER_DEATH_ARRAY | GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY, &death};
    char pointers[3][64];
    // Addresses differ from run to run, so this part of the golden text is written when the test
    // runs. The first and the last block share the deaths array, hence pointers[0] appears twice
    // in the expected text.
    snprintf(pointers[0], sizeof(pointers[0]), "0x%lx", reinterpret_cast<unsigned long>(deaths));
    snprintf(pointers[1], sizeof(pointers[1]), "0x%lx", reinterpret_cast<unsigned long>(aliases));
    std::string address_line;
    for (int i = 0; i < 5; i++)
        address_line += "192.168.100." + std::to_string(100 + i) + " ";
    EXPECT_EQ(capture([&] { sample_print_special_data(&data); }),
              std::string("\nThe subscription has 'special' data.  How special!\n"
                          "Special data contains [3] blocks.  Flags:\n"
                          " GR_SV_ADAPTER_DEATH_ARRAY GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY\nDisplaying data:\n"
                          "Special block 1:  Flag: GR_SV_ADAPTER_DEATH_ARRAY\n"
                          " Number entries [7]  Entry length [4]  Data pointer [") +
                  pointers[0] + "]\n" +
                  // Died counts 1, the others 2: a new line once the count passes 7.
                  "0:Died 1:Removed! 2:Died 3:Unknown? 4:Died 5:Died \n6:Removed! \n"
                  "Special block 2:  Flag: GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY\n"
                  " Number entries [6]  Entry length [6]  Data pointer [" +
                  pointers[1] + "]\n" + address_line + "\n" + "192.168.100.105 \n" +
                  "Special block 3:  Flag:\n Number entries [1]  Entry length [4]  Data pointer [" + pointers[0] +
                  "]\nUnknown special data block type [8] !!!\n");
}

}  // namespace

// ---- Through the scripted library -------------------------------------------------
// The records come from notification lines, as the samples' script tests make them, and
// go through dispatch to a callback that prints them.

namespace {

void print_subscription_cb(gr_sv_subscription_notification_t *n) { sample_print_subscription(n); }
// The callback is given no slot, so it fixes slot 6, and the attribute test below looks for its
// results there.
void print_approved_cb(gr_sv_approved_notification_t *n) { sample_print_notification(6, n, SAMPLE_APPROVED); }
void print_delayed_cb(gr_sv_delayed_error_notification_t *n) { sample_print_delayed_error(n); }

// Adds to Printers a pipe whose read end the scripted library treats as its connection. A test
// joins or subscribes to get a token and register a callback, then writes lines to feed; dispatch
// turns them into records and hands these to the callbacks, whose printouts are compared.
class Scripted : public Printers {
protected:
    // The write end of the pipe. It starts at -1 because gtest runs TearDown even when SetUp stops
    // at a failed ASSERT, and closing -1 merely fails.
    int feed = -1;
    void SetUp() override {
        Printers::SetUp();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // This process holds the write end open itself, so a blocking read from the drained pipe
        // would wait forever instead of reporting that there is nothing more.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        feed = fds[1];
        // Has to come before gr_sv_setup, which hands out the descriptor set here; the check on d
        // below confirms that it did.
        gr_sv_script_set_input(fds[0]);
        gr_sv_responsiveness_t r{};
        gr_sv_descriptor_t d = -1;
        // The delayed error callback is registered here, for the whole session, while the
        // subscription and approval callbacks come with the requests that the tests make.
        ASSERT_EQ(gr_sv_setup(10, 7, &d, GR_SV_SOCKET_NO_SIGNAL, &r, nullptr, nullptr, print_delayed_cb, nullptr),
                  GR_SV_OK);
        EXPECT_EQ(d, fds[0]);
        reader = fds[0];
    }
    void TearDown() override {
        // The library is shut down while its descriptor is still open, then the pipe is closed,
        // and the base class resets the globals last, undoing SetUp in reverse.
        gr_sv_quit();
        close(feed);
        close(reader);
        Printers::TearDown();
    }
    // Dispatches the lines; what the callbacks printed.
    std::string dispatch(const std::string &lines) {
        // Each line needs its newline, and the text has to fit in the pipe's buffer: the reader
        // runs in this same thread, so a write that blocked would never be relieved.
        EXPECT_EQ(write(feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        // One call handles whatever has been written, so several lines may be passed at once, as
        // the attribute test does with two.
        return capture([] { EXPECT_EQ(gr_sv_dispatch(GR_SV_NON_BLOCKING), GR_SV_OK); });
    }
    int reader = -1;
};

TEST_F(Scripted, SubscriptionWithSpecialDataAndAddresses) {
    gr_sv_token_t token = -1;
    gr_sv_proposal_info_t request{};
    // The control, the group name and the callback to be run for this subscription;
    // gr_sv_subscribe fills in the token.
    request._gs_protocol_info._gs_subscribe_request = {GR_SV_SUBSCRIBE_ALL_MEMBERSHIP,
                                                       const_cast<char *>("allAdapterMembership"),
                                                       print_subscription_cb};
    ASSERT_EQ(gr_sv_subscribe(&token, &request), GR_SV_OK);
    // The printer finds the group name through this table, so the entry must carry the token the
    // library has just given out, and it must be there before the dispatch.
    subscribe_entry(2, token, "allAdapterMembership", 30);
    // Without this the reasons and both IP lists expected below would be missing from the
    // printout.
    adapterToken[0] = token;
    // The type 76 is 64 + 8 + 4: special data, full membership and leaving members. Each block
    // gives its type, its entry length and its entries, so block=1:4:1 is one 4-byte entry of
    // value 1, printed as 0:Died, and the second block has two 8-byte entries parted by a slash.
    // No token is given, and the line reaches the subscription made above.
    std::string out = dispatch("subscription type=76 full=1/1,2/2 changing=2/2 reasons=1 ips=10.1.0.1,10.1.0.2 "
                               "cips=10.1.0.2 block=1:4:1 block=4:8:10.1.0.9/10.1.0.10\n");
    EXPECT_NE(out.find("GroupName[allAdapterMembership]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LeavingProviders[count[1] Members[2/2 ] gs_reason_flags[0]:GR_SV_ADAPTER_DEAD \n]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Special data contains [2] blocks.  Flags:\n"
                       " GR_SV_ADAPTER_DEATH_ARRAY GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("]\n0:Died \nSpecial block 2:  Flag: GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY\n"
                       " Number entries [2]  Entry length [8]"),
              std::string::npos)
        << out;
    // 8-byte entries: two words a step.
    EXPECT_NE(out.find("]\n10.1.0.9 10.1.0.10 \n subscription full ip membership:\n[10.1.0.1],[10.1.0.2],\n"
                       " subscription changing ip membership:\n[10.1.0.2],\n"),
              std::string::npos)
        << out;
}

TEST_F(Scripted, ApprovedAttributeChangeAndDelayedExpel) {
    gr_sv_group_attributes_t a = attributes("ChainGang", "theTargetGroup");
    gr_sv_token_t token = -1;
    gr_sv_proposal_info_t request{};
    // The approval callback is the one that matters here; the other callbacks are null because no
    // line below calls for them.
    request._gs_protocol_info._gs_join_request = {&a, 600, const_cast<char *>("DaisyChain"), nullptr,
                                                  print_approved_cb, nullptr, nullptr, nullptr};
    ASSERT_EQ(gr_sv_join(&token, &request), GR_SV_OK);
    // The state is put together from an integer (4 bytes), a text of 14 characters with its angle
    // brackets percent-encoded, and 4 zero bytes: 22 in all, of which the padding is not shown. In
    // the second line %20 becomes the space in "go now".
    std::string out = dispatch("approved proto=11 changed=4096 by=606/3 cur=i:3+s:%3Cgrpexercise3%3E+z:4 "
                               "attrs=ChainGang,theTargetGroup,1,3,1,2,1,1,3,60,0\n"
                               "delayed proto=4 rc=24 phases=2 tl=9 list=101/1,202/2 dphase=2 flag=go%20now\n");
    EXPECT_NE(out.find("Type[GR_SV_GROUP_ATTRIBUTE_CHANGE] Token[" + std::to_string(token) + "]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("CurrentState[Length[22] Value[3<grpexercise3>]]\nNew group attributes established"),
              std::string::npos)
        << out;
    // The names in attrs agree with those the sample code holds for slot 6, so the mismatch errors
    // seen for slot 2 in the earlier test must not appear.
    EXPECT_EQ(out.find("Error: New attributes"), std::string::npos) << out;
    ASSERT_NE(gattr[6], nullptr);
    // The join was made with client version 1 and batching of both kinds, so 3 and joins alone can
    // have come just from the notification line.
    EXPECT_EQ(gattr[6]->gs_client_version, 3);
    EXPECT_EQ(gattr[6]->gs_batch_control, GR_SV_BATCH_JOINS);
    // Printed by the callback given to gr_sv_setup. The line names no token, and the record still
    // carries the one from the join.
    EXPECT_NE(out.find(" Token[" + std::to_string(token) +
                       "]  Request[GR_SV_EXPEL]  Return code[GR_SV_INVALID_DEACTIVATE_PHASE]\n"
                       "Expel proposal: Number phases[N_PHASE]  Time limit[9]\n"
                       "Deactivate phase[2] Number of providers[2]\nTargeted providers[101/1 202/2 ]\n"
                       "Deactivate flag[go now]\n"),
              std::string::npos)
        << out;
}

TEST_F(Scripted, ScriptedAnswersAndUnknownTokens) {
    // The answer is used up by the next vote, which returns it without a join having been made;
    // the vote after that falls back to GR_SV_OK.
    gr_sv_script_answer("gr_sv_vote", GR_SV_VOTE_NOT_EXPECTED);
    EXPECT_EQ(gr_sv_vote(0, GR_SV_VOTE_APPROVE, nullptr, nullptr, GR_SV_NULL_VOTE), GR_SV_VOTE_NOT_EXPECTED);
    EXPECT_EQ(gr_sv_vote(0, GR_SV_VOTE_APPROVE, nullptr, nullptr, GR_SV_NULL_VOTE), GR_SV_OK);
    // Token 999 was given to nobody in this test. The dispatch helper expects GR_SV_OK, so the
    // lines here are written and dispatched directly to see the failing return codes.
    const std::string line = "approved proto=1 token=999\n";
    ASSERT_EQ(write(feed, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(gr_sv_dispatch(GR_SV_NON_BLOCKING), GR_SV_BAD_MEMBER_TOKEN);
    // Comes last because a close line makes dispatch report failure, as a lost connection would.
    // The length 6 counts the newline and leaves out the terminating zero.
    ASSERT_EQ(write(feed, "close\n", 6), 6);
    EXPECT_EQ(gr_sv_dispatch(GR_SV_NON_BLOCKING), GR_SV_NOT_OK);
}

}  // namespace
