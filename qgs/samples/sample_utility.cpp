// The samples' printing module: every gr_sv.h constant by its own name, and printouts of
// everything the client library hands a callback. The printouts that see a provider's
// fate (joined, left, expelled, new attributes, an ended subscription) update the
// bookkeeping tables on the way, so the tables follow what the daemon decided.
#include "sample_utility.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ctype.h>
#include <string>

// ---- Bookkeeping --------------------------------------------------------------------

const char starz[] = "**********++++++++++==========**********++++++++++==========\n";
// 70 stars, a newline and the closing zero make the 72 bytes asserted below. Printouts use it
// whole as a closing line and cut it with %.21s at both sides of the date in a notification's head
// line.
const char asterisks[] = "**********************************************************************\n";
// sizeof counts the newline and the terminating zero, so 62 stands for 60 visible characters and
// 72 for 70. A change to either ruler breaks the build here instead of quietly shifting the
// printouts.
static_assert(sizeof(starz) == 62 && sizeof(asterisks) == 72);

// From here to group_names the tables are parallel: one index means the same join slot in each of
// them. -1 in gid means that the slot holds no token.
gr_sv_token_t gid[SAMPLE_SLOTS];
// Entries are owned: a heap structure with heap names, or null when the slot has no attributes.
// Replace an entry through sample_set_attributes or established_attributes, which free the old
// one; a plain assignment would leak it.
gr_sv_group_attributes_t *gattr[SAMPLE_SLOTS];
int instance_numbers[SAMPLE_SLOTS];
// The flag and in_group_count move together. release_slot lowers the count only while the flag is
// set, so code that sets the flag has to raise the count as well.
int in_group[SAMPLE_SLOTS];
int in_group_count;
// Two ids are reserved: 0 for a slot that never had a provider and -1 for one that was released.
// Both mean that the next approved join may store its id here.
gr_sv_provider_t provId[SAMPLE_SLOTS];
// These pointers are not owned: the reset points them at string literals and nothing here frees
// them. That differs from subNames, whose entries are heap strings.
const char *group_names[SAMPLE_GROUP_NAMES];
const char *source_group_names[SAMPLE_SOURCE_NAMES];
const char *prov_local_names[SAMPLE_SOURCE_NAMES];

#ifndef SAMPLE_UTILITY_PROVIDER
// An entry is in use when its token is zero or more; -1 marks it free. subCtrl and subNames
// describe the subscription at the same index, and subscribed_to_count counts the entries in use.
gr_sv_token_t sid[SAMPLE_SUBSCRIPTIONS];
int subCtrl[SAMPLE_SUBSCRIPTIONS];
// Owned strings, released with free on a reset or when the subscription ends. A name stored here
// therefore has to come from malloc or strdup, never from a literal.
char *subNames[SAMPLE_SUBSCRIPTIONS];
int subscribed_to_count;
gr_sv_token_t adapterToken[SAMPLE_ADAPTER_TOKENS];
#endif

static const char *const initial_group_names[SAMPLE_SLOTS] = {
    "theSourceGroup", "OnePhaseJoin", "theTargetGroup", "theLonelyGroup", "ifFirstIWin",
    "SourceOrNot",    "ChainGang",    "",               "",               "vj0Membership"};
// Indexed like the group names: slot 2 names theSourceGroup as its source, slot 6 theTargetGroup.
// An empty string means that the slot has no source group.
static const char *const initial_source_names[SAMPLE_SOURCE_NAMES] = {
    "", "", "theSourceGroup", "theMissingGroup", "", "theSourceGroup", "theTargetGroup", "", "", "", ""};
static const char *const initial_local_names[SAMPLE_SOURCE_NAMES] = {
    "SourceJoin", "SinglePhase", "Existing", "Missing", "AmIFirstOrALoser", "MaybeSourceIt",
    "DaisyChain", "NeverBeMe",   "",         "",        ""};

// Releases a structure together with its two names. Null is accepted, so callers can pass an empty
// table entry without a test. Both names must be separate heap blocks, or null.
static void free_attributes(gr_sv_group_attributes_t *attributes) {
    if (!attributes)
        return;
    free(attributes->gs_group_name);
    free(attributes->gs_source_group_name);
    free(attributes);
}

// Replaces a slot's attributes with a deep copy; the caller keeps its own structure and names.
// Null attributes clear the slot, and an index outside the table is ignored.
void sample_set_attributes(int slot, const gr_sv_group_attributes_t *attributes) {
    if (slot < 0 || slot >= SAMPLE_SLOTS)
        return;
    gr_sv_group_attributes_t *copy = nullptr;
    if (attributes) {
        copy = static_cast<gr_sv_group_attributes_t *>(calloc(1, sizeof(*copy)));
        // When memory runs out the function returns before touching the table, so the slot keeps
        // its former attributes rather than becoming empty.
        if (!copy)
            return;
        *copy = *attributes;
        // A missing group name becomes an empty string, while a missing source group name stays
        // null. sample_print_group_attributes relies on that difference: it leaves out the source
        // group for a null name but prints empty brackets for an empty one.
        copy->gs_group_name = strdup(attributes->gs_group_name ? attributes->gs_group_name : "");
        copy->gs_source_group_name = attributes->gs_source_group_name ? strdup(attributes->gs_source_group_name) : nullptr;
    }
    // The old entry is freed after the copy is finished, so a caller may pass gattr[slot] itself.
    // Freeing first would make the copy read released memory.
    free_attributes(gattr[slot]);
    gattr[slot] = copy;
}

// Returns every table to its starting state and frees what the tables own. It works on the first
// call too, because static storage starts zeroed and the frees then see null pointers. It tells
// the daemon nothing: tokens still in use there are simply forgotten here.
void sample_reset_bookkeeping(void) {
    for (int i = 0; i < SAMPLE_SLOTS; i++) {
        gid[i] = -1;
        sample_set_attributes(i, nullptr);
        // Gives each slot its own instance number, a hundred apart: slot 0 gets 100, slot 1 gets
        // 200, slot 4 gets 500.
        instance_numbers[i] = 100 * (i + 1);
        in_group[i] = 0;
        provId[i].gs_provider_id = 0;
        group_names[i] = initial_group_names[i];
    }
    for (int i = SAMPLE_SLOTS; i < SAMPLE_GROUP_NAMES; i++)
        group_names[i] = "";
    for (int i = 0; i < SAMPLE_SOURCE_NAMES; i++) {
        source_group_names[i] = initial_source_names[i];
        prov_local_names[i] = initial_local_names[i];
    }
    in_group_count = 0;
#ifndef SAMPLE_UTILITY_PROVIDER
    // The old names are freed before the pointers are cleared, so a second reset frees null and
    // does no harm. The count is set to zero afterwards instead of being lowered entry by entry.
    for (int i = 0; i < SAMPLE_SUBSCRIPTIONS; i++) {
        sid[i] = -1;
        subCtrl[i] = 0;
        free(subNames[i]);
        subNames[i] = nullptr;
    }
    subscribed_to_count = 0;
    for (int i = 0; i < SAMPLE_ADAPTER_TOKENS; i++)
        adapterToken[i] = -1;
#endif
}

namespace {
// The tables start filled, before main, so that every program and test sees them.
struct BookkeepingStart {
    // Runs during static initialization. The initial name arrays are constant data and already in
    // place by then, but a constructor of a static object in another source file may run earlier
    // and see the tables still zeroed, where 0 looks like a token in use.
    BookkeepingStart() { sample_reset_bookkeeping(); }
} bookkeeping_start;
}  // namespace

// ---- Name tables --------------------------------------------------------------------

static const char *unknown(const char *format, int value) {
    printf(format, value);
    return "Unknown";
}

// The name of a value in a dense table 0..n-1, or the inline message.
template <size_t N>
static const char *dense(const char *const (&names)[N], int value, const char *message) {
    // The sign is tested before the cast: a negative value turned into size_t would be huge, and
    // the test for zero keeps the rule visible. N comes from the array itself, so adding a name
    // widens the range by itself.
    if (value >= 0 && static_cast<size_t>(value) < N)
        return names[value];
    return unknown(message, value);
}

// The name of a one-bit value whose table starts at bit 0 (value 1), or the message.
template <size_t N>
static const char *one_bit(const char *const (&names)[N], int value, const char *message) {
    // The whole value has to equal one bit: 1 gives names[0] and 16 gives names[4]. Zero and
    // combinations such as 3 match nothing and end in the message, so masks have to be split
    // first, as print_bits does.
    for (size_t i = 0; i < N; i++)
        if (value == (1 << i))
            return names[i];
    return unknown(message, value);
}

// The position in the table is the protocol's numeric value, so the names must stay in the order
// of the constants. A name put in the middle would shift all those after it without any error.
const char *sample_protocol_name(int protocol) {
    static const char *const names[] = {
        "GR_SV_RESPONSIVENESS",  "GR_SV_JOIN",           "GR_SV_FAILURE_LEAVE",
        "GR_SV_LEAVE",           "GR_SV_EXPEL",          "GR_SV_STATE_VALUE_CHANGE",
        "GR_SV_PROVIDER_MESSAGE", "GR_SV_CAST_OUT",      "GR_SV_SOURCE_STATE_REFLECTION",
        "GR_SV_MERGE",           "GR_SV_SUBSCRIPTION",   "GR_SV_GROUP_ATTRIBUTE_CHANGE"};
    return dense(names, protocol, "?? Unknown protocol request[%d] ??");
}

// Thirteen names cover bits 0 to 12, which is why print_bits is called with 12 as last bit for
// summary codes. Extending this table means raising that number in both calls.
const char *sample_summary_name(int code) {
    static const char *const names[] = {
        "GR_SV_EXPLICIT_APPROVE",          "GR_SV_EXPLICIT_REJECT",
        "GR_SV_DEFAULT_APPROVE",           "GR_SV_DEFAULT_REJECT",
        "GR_SV_TIME_LIMIT_EXCEEDED",       "GR_SV_PROVIDER_FAILED",
        "GR_SV_RESPONSIVENESS_NO_RESPONSE", "GR_SV_RESPONSIVENESS_RESPONSE",
        "GR_SV_GROUP_DISSOLVED",           "GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY",
        "GR_SV_DEACTIVATE_UNSUCCESSFUL",   "GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED",
        "GR_SV_GROUP_ATTRIBUTES_CHANGED"};
    return one_bit(names, code, "?? Unknown summary code[%d] ??");
}

const char *sample_phases_name(int phases) {
    if (phases == GR_SV_1_PHASE)
        return "1_PHASE";
    if (phases == GR_SV_N_PHASE)
        return "N_PHASE";
    return unknown("?? Unknown phase specification[%d] ??", phases);
}

const char *sample_batch_name(int batch) {
    static const char *const names[] = {"GR_SV_NO_BATCHING", "GR_SV_BATCH_JOINS", "GR_SV_BATCH_LEAVES",
                                        "GR_SV_BATCH_BOTH"};
    // One buffer serves all calls, so a result is valid until the next call. Two calls within one
    // printf would both show the text written last.
    static char text[100];
    // The deactivate flag can be combined with any of the four batching values, so it is taken off
    // before the lookup and put back as a prefix. Joins batching with the flag reads
    // "GR_SV_DEACTIVATE_ON_FAILURE|GR_SV_BATCH_JOINS".
    int base = batch & ~GR_SV_DEACTIVATE_ON_FAILURE;
    const char *name = base >= 0 && base <= 3 ? names[base] : unknown("?? Unknown batch control[%d] ??", batch);
    snprintf(text, sizeof(text), "%s%s", (batch & GR_SV_DEACTIVATE_ON_FAILURE) ? "GR_SV_DEACTIVATE_ON_FAILURE|" : "",
             name);
    return text;
}

const char *sample_merge_name(int merge) {
    static const char *const names[] = {"GR_SV_DISSOLVE_MERGE", "GR_SV_LARGER_MERGE", "GR_SV_SMALLER_MERGE",
                                        "GR_SV_DONTCARE_MERGE"};
    return dense(names, merge, "?? Unknown merge control[%d] ??");
}

const char *sample_responsiveness_name(int type) {
    static const char *const names[] = {"GR_SV_NO_RESPONSIVENESS", "GR_SV_PING_RESPONSIVENESS",
                                        "GR_SV_COUNTER_RESPONSIVENESS"};
    return dense(names, type, "?? Unknown responsiveness type [%d] ??");
}

// Names one bit of a proposal's change mask. The table holds bits 0 to 14; a higher bit gets the
// unknown message, which shows up in the middle of the list print_bits is writing.
const char *sample_changed_name(int bit) {
    static const char *const names[] = {
        "GR_SV_PROPOSED_MEMBERSHIP",      "GR_SV_ONGOING_MEMBERSHIP",
        "GR_SV_PROPOSED_STATE_VALUE",     "GR_SV_ONGOING_STATE_VALUE",
        "GR_SV_UPDATED_PROVIDER_MESSAGE", "GR_SV_UPDATED_MEMBERSHIP",
        "GR_SV_REJECTED_MEMBERSHIP",      "GR_SV_UPDATED_STATE_VALUE",
        "GR_SV_REFLECTED_SOURCE_STATE_VALUE", "GR_SV_EXPEL_INFORMATION",
        "GR_SV_PROPOSED_GROUP_ATTRIBUTES", "GR_SV_ONGOING_GROUP_ATTRIBUTES",
        "GR_SV_UPDATED_GROUP_ATTRIBUTES", "GR_SV_REJECTED_GROUP_ATTRIBUTES",
        "GR_SV_CURRENT_STATE_VALUE"};
    // Zero is no bit, so one_bit would report it as unknown. It has to be answered before the
    // table is searched.
    if (bit == GR_SV_NO_CHANGE)
        return "GR_SV_NO_CHANGE";
    return one_bit(names, bit, "?? Unknown what's changed control[%d] ??");
}

// Matches whole control values, not single bits: just the combinations listed have a name. Any
// other mix of valid flags is reported as unknown with its number.
const char *sample_subscription_ctrl_name(int ctrl) {
    switch (ctrl) {
    case 0: return "No subscriptions!";
    case GR_SV_SUBSCRIBE_STATE: return "GR_SV_SUBSCRIBE_STATE";
    case GR_SV_SUBSCRIBE_DELTA_JOINS: return "GR_SV_SUBSCRIBE_DELTA_JOINS";
    case GR_SV_SUBSCRIBE_DELTA_LEAVES: return "GR_SV_SUBSCRIBE_DELTA_LEAVES";
    case GR_SV_SUBSCRIBE_DELTAS_ONLY: return "GR_SV_SUBSCRIBE_DELTAS_ONLY";
    case GR_SV_SUBSCRIBE_MEMBERSHIP: return "GR_SV_SUBSCRIBE_MEMBERSHIP";
    case GR_SV_SUBSCRIBE_ALL_MEMBERSHIP: return "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP";
    case GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP: return "GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP";
    case GR_SV_SUBSCRIBE_ALL_MEMBERSHIP | GR_SV_SUBSCRIBE_ADAPTER_INFO:
        return "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP|GR_SV_SUBSCRIBE_ADAPTER_INFO";
    case GR_SV_SUBSCRIBE_ALL_MEMBERSHIP | GR_SV_SUBSCRIBE_SPECIAL_DATA:
        return "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP|GR_SV_SUBSCRIBE_SPECIAL_DATA";
    default: return unknown("?? Unknown subscription control[%d] ??", ctrl);
    }
}

const char *sample_rc_name(int rc) {
    static const char *const names[] = {
        "GR_SV_OK",                      "GR_SV_NOT_OK",
        "GR_SV_EXISTS",                  "GR_SV_NO_INIT",
        "GR_SV_NAME_TOO_LONG",           "GR_SV_NO_MEMORY",
        "GR_SV_NOT_A_MEMBER",            "GR_SV_BAD_CLIENT_TOKEN",
        "GR_SV_BAD_MEMBER_TOKEN",        "GR_SV_BAD_PARAMETER",
        "GR_SV_UNKNOWN_GROUP",           "GR_SV_INVALID_GROUP",
        "GR_SV_NO_SOURCE_GROUP_PROVIDER", "GR_SV_BAD_GROUP_ATTRIBUTES",
        "GR_SV_WRONG_OLD_STATE",         "GR_SV_DUPLICATE_INSTANCE_NUMBER",
        "GR_SV_COLLIDE",                 "GR_SV_SOCK_CREATE_FAILED",
        "GR_SV_SOCK_INIT_FAILED",        "GR_SV_CONNECT_FAILED",
        "GR_SV_VOTE_NOT_EXPECTED",       "GR_SV_NOT_SUPPORTED",
        "GR_SV_INVALID_SOURCE_GROUP",    "GR_SV_UNKNOWN_PROVIDER",
        "GR_SV_INVALID_DEACTIVATE_PHASE", "GR_SV_PROVIDER_APPEARS_TWICE",
        "GR_SV_BACKLEVEL_PROVIDERS",     "GR_SV_NULL_ADAPTER_INFO",
        "GR_SV_ADAPTER_INFO_NOT_FOUND",  "GR_SV_ADAPTER_INFO_NOT_SENT",
        "GR_SV_NOT_ADAPTER_GROUP"};
    // Ties the number of names to the last return code, so a code added at the end without a name
    // fails to compile. It does not check the order, which still has to follow the constants.
    static_assert(sizeof(names) / sizeof(names[0]) == GR_SV_NOT_ADAPTER_GROUP + 1);
    return dense(names, rc, "?? Unknown return code[%d] ??");
}

const char *sample_vote_name(int vote) {
    static const char *const names[] = {"GR_SV_NULL_VOTE", "GR_SV_VOTE_APPROVE", "GR_SV_VOTE_CONTINUE",
                                        "GR_SV_VOTE_REJECT"};
    return dense(names, vote, "?? Unknown vote value[%d] ??");
}

const char *sample_leave_reason_name(int reason) {
    static const char *const names[] = {"GR_SV_VOLUNTARY_LEAVE",       "GR_SV_PROVIDER_FAILURE",
                                        "GR_SV_HOST_FAILURE",          "GR_SV_PROVIDER_EXPELLED",
                                        "GR_SV_SOURCE_PROVIDER_LEAVE", "GR_SV_PROVIDER_SAID_GOODBYE"};
    return one_bit(names, reason, "Unknown leave code[%d]!");
}

// Unlike the other name functions it prints nothing for an unknown reason, it just returns the
// word. The list of reason flags can therefore call it within a line.
const char *sample_adapter_down_name(int reason) {
    if (reason == GR_SV_ADAPTER_DEAD)
        return "GR_SV_ADAPTER_DEAD";
    if (reason == GR_SV_ADAPTER_REMOVED)
        return "GR_SV_ADAPTER_REMOVED";
    return "unknown";
}

// ---- Small printouts ----------------------------------------------------------------

const char *sample_time_text(time_t t) {
    // Shared by all calls, so print the result before asking for another time. The text ends in a
    // newline, as asctime_r writes it, and the fallback number does the same; callers that want no
    // line break cut it with a precision.
    static char text[64];
    struct tm tm;
    if (!localtime_r(&t, &tm) || !asctime_r(&tm, text))
        snprintf(text, sizeof(text), "%ld\n", static_cast<long>(t));
    return text;
}

void sample_time_line(void) {
    // The text has the form "Thu Jan  1 00:00:00 1970". Skipping 4 characters drops the weekday
    // and its blank, and 15 more give "Jan  1 00:00:00", without the year and the newline.
    const char *text = sample_time_text(time(nullptr));
    printf("\n[TOD(%.15s)]", text + 4);
}

void sample_print_vote(int vote) {
    printf("vote value[%s]", sample_vote_name(vote));
    fflush(stdout);
}

// Type is a mask, so several names may appear, in the order of the table and not of their arrival.
// Both arrays are read with the same index and must be changed together. Bits outside the table
// are passed over silently.
void sample_print_subscription_type(int type) {
    static const int bits[] = {GR_SV_SUBSCRIPTION_STATE,      GR_SV_SUBSCRIPTION_DELTA_JOIN,
                               GR_SV_SUBSCRIPTION_DELTA_LEAVE, GR_SV_SUBSCRIPTION_MEMBERSHIP,
                               GR_SV_SUBSCRIPTION_DISSOLVED,  GR_SV_SUBSCRIPTION_GS_HAS_DIED};
    static const char *const names[] = {"GR_SV_SUBSCRIPTION_STATE",       "GR_SV_SUBSCRIPTION_DELTA_JOIN",
                                        "GR_SV_SUBSCRIPTION_DELTA_LEAVE", "GR_SV_SUBSCRIPTION_MEMBERSHIP",
                                        "GR_SV_SUBSCRIPTION_DISSOLVED",   "GR_SV_SUBSCRIPTION_GS_HAS_DIED"};
    printf("Subscription data[");
    bool first = true;
    for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); i++) {
        if (!(type & bits[i]))
            continue;
        // Names after the first start on a new line, indented by the 18 characters of
        // "Subscription data[" so that they line up below it.
        printf("%s%s", first ? "" : "\n                  ", names[i]);
        first = false;
    }
    printf("]\n");
    fflush(stdout);
}

// Null attributes print nothing at all, not even the heading, so callers pass an optional pointer
// without testing it.
void sample_print_group_attributes(const gr_sv_group_attributes_t *a) {
    if (!a)
        return;
    printf("Group attributes: \n");
    printf(" version[%d] size[%d] client version[%d]\n", a->gs_version, a->gs_sizeof_group_attributes,
           a->gs_client_version);
    // One call per name: each may print its own message, and the batch name's buffer
    // is static.
    printf(" Batching[%s]", sample_batch_name(a->gs_batch_control));
    printf(" Join/Fail phases[%s]", sample_phases_name(a->gs_num_phases));
    printf(" Reflection phases[%s]\n", sample_phases_name(a->gs_source_reflection_num_phases));
    printf(" Default vote[%s]", sample_vote_name(a->gs_group_default_vote));
    printf(" Merge[%s]\n", sample_merge_name(a->gs_merge_control));
    printf(" Time limits: join/fail[%d] reflection[%d]\n", a->gs_time_limit, a->gs_source_reflection_time_limit);
    printf(" Group name[%s]", a->gs_group_name ? a->gs_group_name : "");
    if (a->gs_source_group_name)
        printf(" Source group name[%s]", a->gs_source_group_name);
    printf("\n");
    fflush(stdout);
}

void sample_print_join_info(int slot) {
    printf("%s", starz);
    // The range is tested before gattr is read. A slot out of range and one without attributes
    // take the same path to the message, and neither touches the other tables.
    if (slot >= 0 && slot < SAMPLE_SLOTS && gattr[slot]) {
        printf("Attempting JOIN for group[%s]:\n", gattr[slot]->gs_group_name ? gattr[slot]->gs_group_name : "");
#ifdef SAMPLE_UTILITY_PROVIDER
        printf(" My instance #[%d]\n", instance_numbers[slot]);
#else
        printf(" My instance #[%d]  local name[%s]\n", instance_numbers[slot],
               prov_local_names[slot] ? prov_local_names[slot] : "");
#endif
        sample_print_group_attributes(gattr[slot]);
        printf("%s", starz);
    } else {
        printf("No group attributes established for index [%d]!  Leaving.\n", slot);
        printf("%s", starz);
    }
    fflush(stdout);
}

// Shows the same bytes up to three times: as text with dots for unprintable bytes, as 32-bit
// integers, and in hex. Kind 1 is labelled a state value, any other kind a provider message. An
// empty or missing value gives just the label and its closing bracket.
void sample_print_value(int kind, int length, const char *bytes) {
    printf(kind == 1 ? "state value[" : "provider message[");
    if (length <= 0 || !bytes) {
        printf("]\n");
        fflush(stdout);
        return;
    }
    std::string text;
    for (int i = 0; i < length; i++) {
        // isprint is defined for unsigned char values and EOF; a plain char above 127 may be
        // negative, so the conversion has to come first.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        text += isprint(c) ? static_cast<char>(c) : '.';
    }
    printf("[%s]\n", text.c_str());
    // Integers are shown only if the length divides into whole words: 8 bytes give two numbers, 6
    // bytes give none. They are read in host byte order, and memcpy is used because the bytes need
    // not be aligned for an int32_t.
    if (length % 4 == 0) {
        printf("[");
        for (int i = 0; i < length; i += 4) {
            int32_t word;
            memcpy(&word, bytes + i, 4);
            printf("%s%d", i ? " " : "", word);
        }
        printf("]\n");
    }
    std::string hex;
    char digits[4];
    for (int i = 0; i < length; i++) {
        // A new "0x" starts at every fourth byte, and a blank follows each full group and the last
        // byte. The six bytes 01 to 06 become "0x01020304 0x0506 ", in memory order whatever the
        // host's byte order.
        if (i % 4 == 0)
            hex += "0x";
        snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(bytes[i]));
        hex += digits;
        if (i % 4 == 3 || i == length - 1)
            hex += ' ';
    }
    // The second closing bracket belongs to the one opened with the label at the top of the
    // function.
    printf("[%s]]\n", hex.c_str());
    fflush(stdout);
}

// The exerciser's values start with its index as a 32-bit integer and go on with its
// program name and text; a shorter value has no integer and shows as text. The text
// stops at the first zero byte (the values are padded with zeros).
void sample_print_value_form(int length, const char *bytes) {
    printf("Length[%d] Value[", length);
    int at = 0;
    // A value of 9 bytes holding the integer 3 and then "<g>ab" prints as "Length[9]
    // Value[3<g>ab]". With fewer than 4 bytes the text starts at offset 0.
    if (length >= 4 && bytes) {
        int32_t word;
        memcpy(&word, bytes, 4);
        printf("%d", word);
        at = 4;
    }
    std::string text;
    // Ends at the length or the first zero, whichever comes first, since a value that fills its
    // length has no terminator. Newlines are kept here, where sample_print_value shows a dot.
    for (; bytes && at < length && bytes[at]; at++) {
        unsigned char c = static_cast<unsigned char>(bytes[at]);
        text += isprint(c) || c == '\n' ? static_cast<char>(c) : '.';
    }
    printf("%s]", text.c_str());
}

// ---- Notification printout ----------------------------------------------------------

// The names of the set bits, two to a line.
static void print_bits(int value, int last_bit, const char *(*name)(int)) {
    // Counts the names printed, not the bits visited, to choose the separator: a blank before the
    // second name, a line break before the third, a blank before the fourth. Bits above last_bit
    // are skipped silently. last_bit must not pass 30, as the shifted 1 is an int.
    int printed = 0;
    for (int bit = 0; bit <= last_bit; bit++) {
        int v = 1 << bit;
        if (!(value & v))
            continue;
        if (printed > 0)
            printf(printed % 2 ? " " : "\n             ");
        printf("%s", name(v));
        printed++;
    }
}

static bool same(gr_sv_provider_t a, gr_sv_provider_t b) { return a.gs_provider_id == b.gs_provider_id; }

static void print_member(gr_sv_provider_t p) {
    printf("%d/%d ", p._gs_provider_info._gs_instance_number, p._gs_provider_info._gs_node_number);
}

// A null list, a zero count and a missing array all give the same sentence, so the loop below
// never follows a null pointer.
static void print_providers(const gr_sv_membership_t *list) {
    if (!list || list->gs_count == 0 || !list->gs_providers) {
        printf("No providers in list!");
        return;
    }
    printf("count[%u] Members[", list->gs_count);
    for (uint32_t i = 0; i < list->gs_count; i++)
        print_member(list->gs_providers[i]);
    printf("]");
}

// The slot must be in range; callers test own_slot first. Setting the id to -1 does two things:
// later notifications no longer match this slot as their own, and the next approved join may
// record a new id.
static void release_slot(int slot) {
    provId[slot].gs_provider_id = -1;
    // A slot already released (a leave seen in its vote and again when approved) is not
    // counted twice.
    if (in_group[slot]) {
        in_group[slot] = 0;
        in_group_count--;
    }
}

// The value pointer must not be null, which callers check. A zero length prints the given text
// instead, so that an empty value can be told from one with content.
static void print_optional_value(const char *label, const char *empty, const gr_sv_state_value_t *v) {
    printf("%s[", label);
    if (v->gs_length == 0)
        printf("%s", empty);
    else
        sample_print_value_form(v->gs_length, v->gs_state);
    printf("]\n");
}

static const char *name_or_empty(const char *s) { return s ? s : ""; }

// Makes attributes approved by the group the slot's current ones. A provider-only build compiles
// this to nothing, so there gattr keeps what was set before.
static void established_attributes(int slot, const gr_sv_group_attributes_t *a) {
#ifdef SAMPLE_UTILITY_PROVIDER
    (void)slot;
    (void)a;
#else
    if (slot < 0 || slot >= SAMPLE_SLOTS)
        return;
    // gr_sv_copy_group_attributes needs both names: a missing one is copied as "".
    gr_sv_group_attributes_t source = *a;
    // The local structure borrows its names from the notification or from a literal, so it must
    // not be freed. The heap copy filled from it is what the table keeps.
    source.gs_group_name = const_cast<char *>(name_or_empty(a->gs_group_name));
    source.gs_source_group_name = const_cast<char *>(name_or_empty(a->gs_source_group_name));
    auto *copy = static_cast<gr_sv_group_attributes_t *>(calloc(1, sizeof(gr_sv_group_attributes_t)));
    if (!copy)
        return;
    gr_sv_copy_group_attributes(copy, &source);
    const char *old_name = name_or_empty(group_names[slot]);
    // The source name table has its own size, so the index is checked against it separately from
    // the slot check above.
    const char *old_source = slot < SAMPLE_SOURCE_NAMES ? name_or_empty(source_group_names[slot]) : "";
    // The comparison is with the names configured for the slot, not with the old gattr entry. A
    // difference is reported and nothing more: the new attributes still take the slot.
    if (strcmp(name_or_empty(copy->gs_group_name), old_name) != 0)
        printf("Error: New attributes have group name [%s], old have [%s]!\n", name_or_empty(copy->gs_group_name),
               old_name);
    if (strcmp(name_or_empty(copy->gs_source_group_name), old_source) != 0)
        printf("Error: New attributes have source group name [%s], old have [%s]!\n",
               name_or_empty(copy->gs_source_group_name), old_source);
    // The old attributes are released only now, after the copy exists, so a failed allocation
    // leaves the slot unchanged. The copy will later pass through free_attributes, which frees
    // both names as well.
    free_attributes(gattr[slot]);
    gattr[slot] = copy;
#endif
}

// Kind tells which structure the untyped pointer is cast to, so the two must agree. The vote,
// approved and rejected kinds are reduced to a protocol, a summary and a proposal and share the
// code after the switch; the others print and return early. With a slot outside the table
// everything is printed but no table changes.
void sample_print_notification(int slot, const void *notification, enum sample_kind kind) {
    const bool own_slot = slot >= 0 && slot < SAMPLE_SLOTS;
    // 21 stars, 2 blanks, 24 characters of date, 2 blanks and 21 stars make 70 columns, the width
    // of the closing line. The precision 24 also drops the newline at the end of the date.
    printf("%.21s  %.24s  %.21s\n", asterisks, sample_time_text(time(nullptr)), asterisks);
    int protocol = -1;
    int summary = 0;
    const gr_sv_proposal_t *proposal = nullptr;
    switch (kind) {
    case SAMPLE_RESPONSIVENESS: {
        auto *n = static_cast<const gr_sv_responsiveness_notification_t *>(notification);
        const gr_sv_responsiveness_t &r = n->gs_responsiveness_information;
        printf("Type[GR_SV_RESPONSIVENESS_NOTIFICATION] Type[%s]\n",
               sample_responsiveness_name(r.gs_responsiveness_type));
        printf("Interval[%d seconds] Response time limit[%d seconds]\n", static_cast<int>(r.gs_responsiveness_interval),
               r.gs_responsiveness_response_time_limit);
        if (r.gs_responsiveness_type == GR_SV_COUNTER_RESPONSIVENESS) {
            // The whole address: a 64-bit pointer does not fit %x.
            printf(" Counter location[%lx] Counter length[%d] Current value[\n",
                   reinterpret_cast<unsigned long>(r.gs_counter_location), static_cast<int>(r.gs_counter_length));
            // The counter lives in this process's memory, where the client said it is.
            auto *counter = static_cast<const unsigned char *>(r.gs_counter_location);
            // The null test sits in the loop condition, so a missing counter location prints an
            // empty list. The bytes are read at the time of printing and may have moved on since
            // the notification was made.
            for (uint32_t i = 0; counter && i < r.gs_counter_length; i++)
                printf("%02x ", counter[i]);
            printf("]\n");
        }
        printf("%s", asterisks);
        fflush(stdout);
        return;
    }
    case SAMPLE_N_PHASE: {
        auto *n = static_cast<const gr_sv_n_phase_notification_t *>(notification);
        printf("Type[%s] Token[%d] TimeLimit[%d]\n", sample_protocol_name(n->gs_protocol_type), n->gs_provider_token,
               n->gs_time_limit);
        protocol = n->gs_protocol_type;
        summary = n->gs_summary_code;
        proposal = n->gs_proposal;
        break;
    }
    case SAMPLE_APPROVED:
    case SAMPLE_REJECTED: {
        // The approved and rejected records have the same layout.
        static_assert(sizeof(gr_sv_approved_notification_t) == sizeof(gr_sv_rejected_notification_t));
        // Both kinds are read through the approved type. The assertion compares sizes only, so the
        // fields used here also have to sit at the same offsets in the rejected record.
        auto *n = static_cast<const gr_sv_approved_notification_t *>(notification);
        printf("Type[%s] Token[%d]\n", sample_protocol_name(n->gs_protocol_type), n->gs_provider_token);
        protocol = n->gs_protocol_type;
        summary = n->gs_summary_code;
        proposal = n->gs_proposal;
        break;
    }
    case SAMPLE_ANNOUNCEMENT: {
        auto *n = static_cast<const gr_sv_announcement_notification_t *>(notification);
        printf("Type[GR_SV_ANNOUNCEMENT_NOTIFICATION] Token[%d]\n", n->gs_provider_token);
        printf("Summary_Code[");
        print_bits(n->gs_summary_code, 12, sample_summary_name);
        printf("]\n");
        // An announcement carries a list of providers in place of a proposal, which is why this
        // case closes the printout itself and does not reach the shared part.
        if (n->gs_announcement) {
            printf("AffectedProviders[");
            print_providers(n->gs_announcement);
            printf("]\n");
        }
        printf("%s", asterisks);
        fflush(stdout);
        return;
    }
    default:
        printf("Unknown protocol notification type: %d\n", static_cast<int>(kind));
        fflush(stdout);
        return;
    }

    printf("Summary_Code[");
    print_bits(summary, 12, sample_summary_name);
    printf("]\n");
    // Everything below reads through the proposal, so a notification without one ends here, after
    // its summary and the closing line.
    if (!proposal) {
        printf("%s", asterisks);
        fflush(stdout);
        return;
    }
    // Copied by value, so the proposer can still be compared and printed after release_slot has
    // changed the slot's own id.
    const gr_sv_provider_t by = proposal->gs_proposed_by;
    const int changed = proposal->gs_whats_changed;
    printf("NumPhases[%s] ThisPhase[%d] Proposer[%d/%d]\n", sample_phases_name(proposal->gs_phase_info.gs_num_phases),
           proposal->gs_phase_info.gs_phase_number, by._gs_provider_info._gs_instance_number,
           by._gs_provider_info._gs_node_number);
    printf("WhatsChanged[");
    if (changed == 0)
        printf("GR_SV_NO_CHANGE");
    else
        print_bits(changed, 30, sample_changed_name);
    printf("]\n");

    if (proposal->gs_current_providers) {
        printf("CurrentProviders[");
        print_providers(proposal->gs_current_providers);
        printf("]\n");
    }

    if (changed & (GR_SV_PROPOSED_MEMBERSHIP | GR_SV_ONGOING_MEMBERSHIP | GR_SV_UPDATED_MEMBERSHIP |
                   GR_SV_REJECTED_MEMBERSHIP)) {
        // The loop only notes what happened; messages and table changes wait until the list is
        // closed. Releasing the slot inside the loop would set its id to -1, and later members
        // would be compared with that instead of the real id.
        bool recorded = false, left = false, expelled = false, self_expelled = false;
        const gr_sv_membership_t *list = proposal->gs_changing_providers;
        printf("ChangingProviders[");
        if (!list || list->gs_count == 0 || !list->gs_providers) {
            printf("No changing providers!");
        } else {
            printf("count[%u] Members[", list->gs_count);
            for (uint32_t i = 0; i < list->gs_count; i++) {
                // In an approved join the changing member must also be the proposer before its id
                // is stored. So if 100/3 proposes and is listed, an empty slot takes 100/3; a slot
                // already holding an id keeps it.
                const gr_sv_provider_t member = list->gs_providers[i];
                // Another provider's join approved in a joined slot names that provider:
                // only a slot without an id yet (never joined, or released) takes it.
                if (own_slot && protocol == GR_SV_JOIN && kind == SAMPLE_APPROVED && same(member, by) &&
                    (provId[slot].gs_provider_id == 0 || provId[slot].gs_provider_id == -1)) {
                    provId[slot] = by;
                    recorded = true;
                } else if (protocol == GR_SV_LEAVE) {
                    // For a leave it is the proposer who goes, so the slot's id is compared with
                    // the proposer and not with the listed member. A member that differs is
                    // reported in front of its own entry.
                    if (own_slot && same(provId[slot], by))
                        left = true;
                    if (!same(member, by))
                        printf("\nError: proposer is [%d/%d] but changer is:", by._gs_provider_info._gs_instance_number,
                               by._gs_provider_info._gs_node_number);
                } else if (own_slot && protocol == GR_SV_EXPEL && same(member, provId[slot])) {
                    // An expel names its targets in the list, so here the member is compared.
                    // Proposer and target being the same provider only changes the wording below.
                    expelled = true;
                    if (same(by, provId[slot]))
                        self_expelled = true;
                }
                print_member(member);
            }
            printf("]");
        }
        printf("]\n");
        if (own_slot) {
            // Read after the loop, so a freshly stored id is shown, and before release_slot, which
            // overwrites the id. Fetching the numbers later would print those of the -1 marker.
            const int inst = provId[slot]._gs_provider_info._gs_instance_number;
            const int node = provId[slot]._gs_provider_info._gs_node_number;
            if (recorded)
                printf(">>>> Grabbed my provider id [%d/%d]\n", inst, node);
            if (left) {
                printf(">>>> I have left the group, provider id was [%d/%d]\n", inst, node);
                release_slot(slot);
            }
            // Only an approved expel frees the slot. During the voting phases neither branch
            // applies, so the provider stays in the tables until the group has decided; a
            // rejection just prints a line.
            if (expelled && kind == SAMPLE_APPROVED) {
                if (self_expelled)
                    printf(">>>> I've expelled myself [%d/%d] from the group!  Ouch!\n", inst, node);
                else
                    printf(">>>> They've expelled me [%d/%d] from the group!  The rats!\n", inst, node);
                release_slot(slot);
            } else if (expelled && kind == SAMPLE_REJECTED) {
                if (self_expelled)
                    printf("I failed to expel myself [%d/%d].  Strange, but true!\n", inst, node);
                else
                    printf("They tried to expel me [%d/%d] but failed.  HA!\n", inst, node);
            }
        }
    }

    // For an expel the leave codes are printed once it is approved, while the other leave
    // protocols show them for any notification kind that gets this far.
    if (protocol == GR_SV_FAILURE_LEAVE || protocol == GR_SV_LEAVE || protocol == GR_SV_CAST_OUT ||
        (protocol == GR_SV_EXPEL && kind == SAMPLE_APPROVED)) {
        const gr_sv_leave_array_t *leave = proposal->gs_leave_info;
        printf("LeaveInfo[");
        if (!leave || leave->gs_count == 0 || !leave->gs_leave_codes) {
            printf("No leave info?!?");
        } else {
            for (uint32_t i = 0; i < leave->gs_count; i++) {
                const gr_sv_leave_info_t &e = leave->gs_leave_codes[i];
                printf("[%u: reason[%s]", i, sample_leave_reason_name(static_cast<int>(e.gs_voluntary_or_failure)));
                printf(" code[%d]]\n", static_cast<int>(e.gs_voluntary_leave_code));
            }
        }
        printf("]\n");
    }

    if (changed & GR_SV_EXPEL_INFORMATION) {
        if (protocol == GR_SV_EXPEL) {
            const gr_sv_expel_info_t *e = proposal->gs_expel_info;
            printf("ExpelInfo[");
            if (!e) {
                printf("No expel info?!?");
            } else {
                // The flag is counted, not zero-terminated.
                int flag_length = e->gs_expel_flag ? e->gs_expel_flag_length : 0;
                printf("Deactivate script execution phase [%d]\n flag:[%.*s]", e->gs_deactivate_phase,
                       flag_length > 0 ? flag_length : 0, e->gs_expel_flag ? e->gs_expel_flag : "");
            }
            printf("]\n");
        } else {
            printf("Have expel information but not an expel protocol notification?!?\n");
        }
    }

    printf("CurrentState[");
    // Printed for every proposal that gets here, whatever the change mask says. A missing state
    // and an empty one read the same.
    if (proposal->gs_current_state_value && proposal->gs_current_state_value->gs_length > 0)
        sample_print_value_form(proposal->gs_current_state_value->gs_length,
                                proposal->gs_current_state_value->gs_state);
    else
        printf("No current state!?!");
    printf("]\n");

    if ((changed & (GR_SV_PROPOSED_STATE_VALUE | GR_SV_ONGOING_STATE_VALUE | GR_SV_UPDATED_STATE_VALUE)) &&
        proposal->gs_proposed_state_value)
        print_optional_value("ProposedState", "No proposed state", proposal->gs_proposed_state_value);
    if ((changed & GR_SV_UPDATED_PROVIDER_MESSAGE) && proposal->gs_provider_message) {
        // A provider message has the state value's layout.
        gr_sv_state_value_t as_value = {proposal->gs_provider_message->gs_length,
                                        proposal->gs_provider_message->gs_message};
        print_optional_value("ProviderMessage", "No message", &as_value);
    }
    if ((changed & GR_SV_REFLECTED_SOURCE_STATE_VALUE) && proposal->gs_source_state_value)
        print_optional_value("SourceState", "No source state", proposal->gs_source_state_value);

    if (changed & (GR_SV_PROPOSED_GROUP_ATTRIBUTES | GR_SV_ONGOING_GROUP_ATTRIBUTES | GR_SV_UPDATED_GROUP_ATTRIBUTES |
                   GR_SV_REJECTED_GROUP_ATTRIBUTES)) {
        // The order of the tests settles a mask with several of these bits: proposed or ongoing
        // wins over updated, and rejected is what remains.
        if (changed & (GR_SV_PROPOSED_GROUP_ATTRIBUTES | GR_SV_ONGOING_GROUP_ATTRIBUTES))
            printf("New group attributes proposed for the group!\n");
        else if (changed & GR_SV_UPDATED_GROUP_ATTRIBUTES)
            printf("New group attributes established for the group!\n");
        else
            printf("New group attributes rejected for the group!\n");
        const gr_sv_group_attributes_t *a = proposal->gs_new_group_attributes;
        sample_print_group_attributes(a);
        // The table is changed only for updated attributes that are not still proposed or ongoing,
        // so a vote never alters what the slot holds. Missing attributes are skipped because
        // established_attributes reads through the pointer.
        if (a && !(changed & (GR_SV_PROPOSED_GROUP_ATTRIBUTES | GR_SV_ONGOING_GROUP_ATTRIBUTES)) &&
            (changed & GR_SV_UPDATED_GROUP_ATTRIBUTES))
            established_attributes(slot, a);
    }
    printf("%s", asterisks);
    fflush(stdout);
}

// ---- Delayed errors -----------------------------------------------------------------

// "<what>[<phases>]  Time limit[<limit>]": the head line of a failing request.
static void print_request_head(const char *what, int phases, int time_limit) {
    // Takes two calls so that the phase name is complete before the limit is printed. An unknown
    // phase number puts its message in front of this head line.
    printf("%s[%s]", what, sample_phases_name(phases));
    printf("  Time limit[%d]\n", time_limit);
}

// A failing state change or provider message: the head, the length and the value.
static void print_value_request(const char *what, const char *length_label, int kind, int phases, int time_limit,
                                int length, const char *bytes) {
    print_request_head(what, phases, time_limit);
    printf("%s: length[%d]\n", length_label, length);
    sample_print_value(kind, length, bytes);
}

// Prints the request that failed, picking the member of the protocol information that belongs to
// the protocol number. The token matters only for a subscription, where the failed entry is also
// removed from the table.
void sample_print_failing_request(int protocol, gr_sv_token_t token, const gr_sv_proposal_info_t *request) {
    // The request cases read through the pointer, so a null request for a known protocol ends
    // silently here. A number outside the range passes even with null and reaches the default
    // case, which prints only the number.
    if (!request && protocol >= GR_SV_JOIN && protocol <= GR_SV_GROUP_ATTRIBUTE_CHANGE)
        return;
    switch (protocol) {
    case GR_SV_JOIN: {
        const gr_sv_join_request_t &r = request->_gs_protocol_info._gs_join_request;
        printf("Join proposal: Instance[%d]  Local name[%s]\n", r.gs_provider_instance,
               name_or_empty(r.gs_provider_local_name));
        sample_print_group_attributes(r.gs_group_attributes);
        break;
    }
    case GR_SV_LEAVE: {
        const gr_sv_leave_request_t &r = request->_gs_protocol_info._gs_leave_request;
        print_request_head("Voluntary leave proposal: Number phases", r.gs_num_phases, r.gs_time_limit);
        printf("Leave code: value[%d]\n", static_cast<int>(r.gs_leave_code));
        break;
    }
    case GR_SV_EXPEL: {
        const gr_sv_expel_request_t &r = request->_gs_protocol_info._gs_expel_request;
        print_request_head("Expel proposal: Number phases", r.gs_num_phases, r.gs_time_limit);
        printf("Deactivate phase[%d] Number of providers[%u]\n", r.gs_deactivate_phase, r.gs_expel_list.gs_count);
        printf("Targeted providers[");
        // A count without an array prints an empty list, as the pointer is tested before the first
        // member is read.
        for (uint32_t i = 0; r.gs_expel_list.gs_providers && i < r.gs_expel_list.gs_count; i++)
            print_member(r.gs_expel_list.gs_providers[i]);
        printf("]\n");
        if (r.gs_deactivate_flag)
            printf("Deactivate flag[%s]\n", r.gs_deactivate_flag);
        else
            printf("No deactivate flag given.\n");
        break;
    }
    case GR_SV_STATE_VALUE_CHANGE: {
        const gr_sv_state_change_request_t &r = request->_gs_protocol_info._gs_state_change_request;
        print_value_request("State change proposal: Number phases", "Proposed state", 1, r.gs_num_phases,
                            r.gs_time_limit, r.gs_new_state.gs_length, r.gs_new_state.gs_state);
        break;
    }
    case GR_SV_PROVIDER_MESSAGE: {
        const gr_sv_message_request_t &r = request->_gs_protocol_info._gs_message_request;
        print_value_request("Provider message proposal: Number phases", "Provider message", 2, r.gs_num_phases,
                            r.gs_time_limit, r.gs_message.gs_length, r.gs_message.gs_message);
        break;
    }
    case GR_SV_SUBSCRIPTION: {
        const gr_sv_subscribe_request_t &r = request->_gs_protocol_info._gs_subscribe_request;
        printf("subscription request:\nGroup[%s]", name_or_empty(r.gs_subscription_group));
        printf(" Subscription desired[%s]\n", sample_subscription_ctrl_name(r.gs_subscription_control));
#ifdef SAMPLE_UTILITY_PROVIDER
        (void)token;
#else
        int entry = -1;
        // Free entries hold -1, so a token of -1 would match the first of them; the test for zero
        // or more prevents that. The search stops at the first match.
        for (int i = 0; i < SAMPLE_SUBSCRIPTIONS; i++)
            if (sid[i] == token && token >= 0) {
                entry = i;
                break;
            }
        // A refused subscription will deliver nothing, so its entry is given back and the count
        // goes down. The group name printed above comes from the request, not from the entry whose
        // name is freed here.
        if (entry >= 0)
            sample_free_subscription(entry);
        else
            printf("Received delayed error on unkown subscription token [%d]\n", token);
#endif
        break;
    }
    case GR_SV_GROUP_ATTRIBUTE_CHANGE: {
        const gr_sv_attribute_change_request_t &r = request->_gs_protocol_info._gs_attribute_change_request;
        print_request_head("Change attributes proposal: Number of phases", r.gs_num_phases, r.gs_time_limit);
        sample_print_group_attributes(r.gs_group_attributes);
        break;
    }
    // These protocols have no request to show, so they get one sentence. A null request never
    // comes this far, because the range test at the top covers them too.
    case GR_SV_FAILURE_LEAVE:
    case GR_SV_CAST_OUT:
    case GR_SV_SOURCE_STATE_REFLECTION:
    case GR_SV_MERGE:
        printf("Merge/failure/cast out/reflection protocols should never be here!\n");
        break;
    default:
        printf("Bad news, bucko.  I don't understand the given request[%d]!\n", protocol);
        break;
    }
    fflush(stdout);
}

void sample_print_delayed_error(const gr_sv_delayed_error_notification_t *n) {
    printf("%s", starz);
    printf("Very sorry to report that your proposal request is erroneous.\n");
    // Each name on its own: an unknown one prints its message where the name goes.
    printf(" Token[%d]  Request[", n->gs_request_token);
    printf("%s]", sample_protocol_name(n->gs_protocol_type));
    printf("  Return code[%s]\n", sample_rc_name(n->gs_delayed_return_code));
    // More than a printout: for a failed subscription this call also frees its table entry, so
    // read the entry before this point if it is needed.
    sample_print_failing_request(n->gs_protocol_type, n->gs_request_token, n->gs_failing_request);
    printf("%s", starz);
    fflush(stdout);
}

// ---- Subscriptions ------------------------------------------------------------------

static void print_flag_names(uint32_t flag) {
    // Tests the bits one after the other, so a mask with several flags gives several names, each
    // with a blank in front. No flag or an unfamiliar one prints nothing.
    if (flag & GR_SV_ADAPTER_DEATH_ARRAY)
        printf(" GR_SV_ADAPTER_DEATH_ARRAY");
    if (flag & GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY)
        printf(" GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY");
    if (flag & GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY)
        printf(" GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY");
}

// The dotted form of the first four bytes at p (an address in network order).
static std::string dotted(const void *p) {
    // INET_ADDRSTRLEN covers the longest dotted form with its zero. The bytes are copied into the
    // structure first, because p may point into packed data that is not aligned.
    char text[INET_ADDRSTRLEN];
    struct in_addr a;
    memcpy(&a, p, 4);
    if (!inet_ntop(AF_INET, &a, text, sizeof(text)))
        return "?";
    return text;
}

// Walks a linked list of data blocks and prints each by its flag, either as reasons why adapters
// went down or as addresses. Null means that there is nothing special and prints nothing.
void sample_print_special_data(const gr_sv_special_data_t *special) {
    if (!special)
        return;
    printf("\nThe subscription has 'special' data.  How special!\n");
    printf("Special data contains [%d] block%s  Flags:\n", special->gs_length, special->gs_length == 1 ? "." : "s.");
    print_flag_names(special->gs_flag);
    printf("\nDisplaying data:\n");
    const gr_sv_special_block_t *block = special->gs_special_data;
    // Two limits hold at once: the announced number of blocks and the end of the list. A count
    // larger than the list stops at the null link, and a longer list is cut at the count.
    for (int number = 1; block && number <= special->gs_length; number++, block = block->gs_next_special_block) {
        printf("Special block %d:  Flag:", number);
        print_flag_names(block->gs_special_flag);
        // The whole address: a 64-bit pointer does not fit %x.
        printf("\n Number entries [%d]  Entry length [%d]  Data pointer [0x%lx]\n", block->gs_special_num_entries,
               block->gs_special_length, reinterpret_cast<unsigned long>(block->gs_special));
        const auto *data = static_cast<const unsigned char *>(block->gs_special);
        // A block without a data pointer is treated as having no entries, so the loops below do
        // not run whatever count it announces.
        const int entries = data ? block->gs_special_num_entries : 0;
        // Entries are read a whole 32-bit word at a time; a shorter entry still takes one.
        size_t stride = static_cast<size_t>(block->gs_special_length > 0 ? block->gs_special_length : 0) / 4 * 4;
        if (stride == 0)
            stride = 4;
        // Tested before the alias flags, so a block carrying both kinds of flag is printed as
        // reasons.
        if (block->gs_special_flag & GR_SV_ADAPTER_DEATH_ARRAY) {
            // Counts columns and not entries: a long word such as Removed takes two, Died takes
            // one. Once the sum passes 7 the line ends, so it holds eight Died or four Removed.
            int count = 0;
            for (int i = 0; i < entries; i++) {
                int32_t value;
                memcpy(&value, data + i * stride, 4);
                if (value == GR_SV_ADAPTER_REMOVED) {
                    printf("%d:Removed! ", i);
                    count += 2;
                } else if (value == GR_SV_ADAPTER_DEAD) {
                    printf("%d:Died ", i);
                    count += 1;
                } else {
                    printf("%d:Unknown? ", i);
                    count += 2;
                }
                if (count > 7) {
                    printf("\n");
                    count = 0;
                }
            }
            if (count > 0)
                printf("\n");
        } else if (block->gs_special_flag & (GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY | GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY)) {
            size_t line = 0;
            for (int i = 0; i < entries; i++) {
                std::string address = dotted(data + i * stride);
                // Breaks before an address that would pass column 80, its trailing blank included.
                // With 13-character addresses five take 70 columns, and the sixth would reach 84,
                // so it starts a new line. An empty line is never broken.
                if (line > 0 && line + address.size() + 1 > 80) {
                    printf("\n");
                    line = 0;
                }
                printf("%s ", address.c_str());
                line += address.size() + 1;
            }
            if (line > 0)
                printf("\n");
        } else {
            printf("Unknown special data block type [%d] !!!\n", static_cast<int>(block->gs_special_flag));
        }
    }
    fflush(stdout);
}

static void print_ip_list(const gr_sv_adapter_ip_membership_t *list) {
    // An empty list prints nothing, not even a line end, so the two headings of
    // sample_print_ip_membership then follow each other directly.
    if (!list || !list->gs_ip_members || list->gs_count == 0)
        return;
    for (uint32_t i = 0; i < list->gs_count; i++)
        printf("[%s],", dotted(&list->gs_ip_members[i].ip4).c_str());
    printf("\n");
}

void sample_print_ip_membership(const gr_sv_subscription_notification_t *n) {
    printf(" subscription full ip membership:\n");
    print_ip_list(n->gs_full_ip_membership);
    printf(" subscription changing ip membership:\n");
    print_ip_list(n->gs_changing_ip_membership);
    fflush(stdout);
}

#ifndef SAMPLE_UTILITY_PROVIDER
// Returns the entry that holds the token, or -1 after printing a message. The sign test in the
// loop condition keeps a negative token from matching a free entry, which holds -1.
int sample_find_subscription(gr_sv_token_t token) {
    for (int i = 0; token >= 0 && i < SAMPLE_SUBSCRIPTIONS; i++)
        if (sid[i] == token)
            return i;
    printf("Received subscriber token [%d], but cannot find it in subscription array!\n", token);
    return -1;
}

void sample_free_subscription(int entry) {
    // Entries out of range and entries already free are ignored. So the -1 of a failed search can
    // be passed in directly, and ending a subscription twice lowers the count once.
    if (entry < 0 || entry >= SAMPLE_SUBSCRIPTIONS || sid[entry] < 0)
        return;
    sid[entry] = -1;
    subCtrl[entry] = 0;
    free(subNames[entry]);
    subNames[entry] = nullptr;
    subscribed_to_count--;
}

// Also serves as the test whether a token belongs to an adapter group. It prints a line for each
// miss, so printing an ordinary subscription shows that sentence too, and not as an error.
int sample_find_adapter_token(gr_sv_token_t token) {
    for (int i = 0; token >= 0 && i < SAMPLE_ADAPTER_TOKENS; i++)
        if (adapterToken[i] == token)
            return i;
    printf("It's not adapter group token.\n");
    return -1;
}

static bool own_group(const char *name) {
    // Unused slots have an empty name and are skipped, otherwise a subscription with an empty name
    // would count as one of the program's own groups. Only the join slots are searched, not the
    // rest of group_names.
    for (int i = 0; name && i < SAMPLE_SLOTS; i++)
        if (group_names[i] && group_names[i][0] && strcmp(group_names[i], name) == 0)
            return true;
    return false;
}

static void print_changing(const gr_sv_membership_t *list) {
    // Makes the same three tests as print_providers, but with a sentence that speaks of changes
    // and not of the whole membership.
    if (!list || list->gs_count == 0 || !list->gs_providers)
        printf("No changing providers!");
    else
        print_providers(list);
}

// The type is a mask, so one notification may pass through several of the sections below, in a
// fixed order. Freeing a dissolved subscription comes last, because the sections before it still
// use the entry and its name.
void sample_print_subscription(const gr_sv_subscription_notification_t *n) {
    const int type = n->gs_subscription_type;
    printf("%s", asterisks);
    printf("Type[%s] Token[%d] GroupName[", sample_protocol_name(GR_SV_SUBSCRIPTION), n->gs_subscriber_token);
    const int entry = sample_find_subscription(n->gs_subscriber_token);
    // Borrowed from the table, not copied. sample_free_subscription near the end releases this
    // string, so the name must not be used after that call.
    const char *name = entry >= 0 ? subNames[entry] : nullptr;
    printf("%s]\n", entry >= 0 ? name_or_empty(name) : "Unknown!!");
    sample_print_subscription_type(type);
    if (type & GR_SV_SUBSCRIPTION_MEMBERSHIP) {
        printf("CurrentProviders[");
        print_providers(n->gs_full_membership);
        printf("]\n");
    }
    if (type & GR_SV_SUBSCRIPTION_DELTA_JOIN) {
        printf("JoiningProviders[");
        print_changing(n->gs_changing_membership);
        printf("]\n");
    }
    if (type & GR_SV_SUBSCRIPTION_DELTA_LEAVE) {
        printf("LeavingProviders[");
        const gr_sv_membership_t *list = n->gs_changing_membership;
        print_changing(list);
        // Reasons are printed only for adapter groups with at least one leaving member. The flags
        // run parallel to the member list, so flag 0 belongs to the first provider listed; without
        // a flag array the line stays empty.
        if (list && list->gs_count > 0 && list->gs_providers && sample_find_adapter_token(n->gs_subscriber_token) >= 0) {
            for (uint32_t i = 0; n->gs_reason_flags && i < list->gs_count; i++)
                printf(" gs_reason_flags[%u]:%s ", i, sample_adapter_down_name(n->gs_reason_flags[i]));
            printf("\n");
        }
        printf("]\n");
    }
    if ((type & GR_SV_SUBSCRIPTION_STATE) && n->gs_state_value) {
        const gr_sv_state_value_t *v = n->gs_state_value;
        printf("CurrentState[");
        if (v->gs_length > 0) {
            printf("Length[%d] Value[", v->gs_length);
            // Values in the program's own groups start with the stamped index and go into the
            // readable form. Those of foreign groups have no known layout and are shown as text,
            // integers and hex.
            if (own_group(name))
                sample_print_value_form(v->gs_length, v->gs_state);
            else
                sample_print_value(1, v->gs_length, v->gs_state);
            printf("]");
        } else {
            printf("No current state!?!");
        }
        printf("]\n");
    }
    if (type & GR_SV_SUBSCRIPTION_SPECIAL_DATA)
        sample_print_special_data(n->gs_subscription_special_data);
    if (sample_find_adapter_token(n->gs_subscriber_token) >= 0)
        sample_print_ip_membership(n);
    // The end of the whole service is looked at only inside this branch, where it merely selects
    // the sentence. The entry is freed in both cases, and an unknown token, with entry -1, changes
    // nothing.
    if (type & GR_SV_SUBSCRIPTION_DISSOLVED) {
        printf("\n Subscription has been DISSOLVED.\n");
        if (type & GR_SV_SUBSCRIPTION_GS_HAS_DIED)
            printf("   Group Services has gone away, taking all groups with it...\n\n");
        else
            printf("   Group has gone away...\n\n");
        sample_free_subscription(entry);
    }
    printf("%s", asterisks);
    fflush(stdout);
}
#endif

// ==== End of the printers. The dialogues, readers and lookups follow. ================
