// The client protocol's records against gswire/client.py's independent writing of the
// layouts (client_cases.h, written at build time), both ways: each record built here is
// written to the Python bytes, and the Python bytes read back to the same values. Then
// the offsets that matter, the refusals of short bodies and of counts that cannot fit,
// the cursor's bounds and the code tables.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gs_client_wire.h>

#include "client_cases.h"

using namespace qgs_wire;
using Raw = std::vector<uint8_t>;

namespace {

// The values make_client_cases.py writes (kept the same by hand).
gattr attrs()
{
    gattr a;
    a.qgs_version = 1;
    // The mark 40 is what `length` carries on the wire. It is not the size of the written
    // attributes, which take 84 bytes: twenty for the numbers, then two names of 32 each.
    a.length = 40;
    a.supp_version = 2;
    a.batch_control = 5;
    a.num_phases = 2;
    a.src_refl_num_phases = 1;
    a.default_vote = 1;
    a.merge_ctrl = 3;
    a.time_limit = 30;
    a.src_refl_time_limit = 10;
    a.group_name = "grp";
    a.src_grp_name = "src";
    return a;
}

// The fixed part that the state, message, leave and expel rows share. The attribute change takes
// just its inner head, as head().head, and sets the phases and time limit in its own fields. A
// value changed here must change in `same_head` and in the Python cases too.
proposal_fixed head()
{
    proposal_fixed f;
    f.head.provider_token = 7;
    f.head.token = {0x1234, 9};
    f.head.prov = {3, 2};
    f.num_phases = 2;
    f.time_limit = 45;
    return f;
}

// Each provider is an instance and then a node, 16 bits apiece, so {1, 5} is written as 01 00 05
// 00. The two together take 8 bytes, which the offsets worked out further down depend on.
const std::vector<provider> kProviders = {{1, 5}, {2, 6}};
// Two entries of 4 bytes and, below, one entry of 4. The alias blocks keep a view of these arrays
// and not a copy, so the arrays stand at namespace scope, where they outlast every row.
const uint8_t kAliases[] = {10, 0, 0, 1, 10, 0, 0, 2};
const uint8_t kChangingAliases[] = {10, 0, 0, 3};

// Copies a view into a vector so that two byte ranges can be compared by value and printed on
// failure; std::span has no equality operator of its own.
Raw raw(Bytes b) { return Raw(b.begin(), b.end()); }
std::string str(Bytes b) { return std::string(b.begin(), b.end()); }

// The body a record is written to. It is written twice, once by encode() and once over
// a buffer of stale bytes, which must come out the same: every byte of a body is set,
// pad and unset bytes included, so nothing of a buffer's earlier contents goes out.
template <class Record>
Raw written(const Record &r)
{
    // encode() gives no value when the record breaks a limit. The test then goes on with an empty
    // body, so the caller's comparison with the Python bytes fails as well instead of reading an
    // empty optional.
    auto body = encode(r);
    EXPECT_TRUE(body.has_value());
    // The buffer is sized by body_size() and filled with 0xEE, a value that shows up wherever
    // put() passes over a byte without setting it.
    Raw stale(body_size(r), 0xEE);
    Writer w(stale.data(), stale.size());
    // Two things are checked at once: that put() accepts the record, and that it stops exactly at
    // body_size(). A size that is too small makes the writer refuse; one too large leaves the
    // offset short of the end.
    EXPECT_TRUE(put(w, r) && w.offset() == stale.size());
    EXPECT_EQ(body.value_or(Raw()), stale) << "a byte of the buffer's earlier contents went out";
    return body ? *body : Raw();
}

// One row: the record written here must be the Python bytes; the Python bytes read
// here must give the same values (checked field by field in `same`), and written again
// the same bytes.
struct Row {
    const char *why;
    // A reference and not a copy: LengthsAndOffsets finds the row of a case by comparing the
    // addresses of these constants, so a row must be given the constant itself. The constant must
    // also outlive the row.
    const Raw &python;
    // Writes the record through written(), so a call also runs the check over stale bytes.
    std::function<Raw()> write;
    // Reads a body and checks its values. It returns nothing, which the fatal ASSERT macros inside
    // it require.
    std::function<void(Bytes)> read;
};

// Ties one record value to its Python bytes. Callers name the record type (row<join_msg>), since
// the compiler cannot deduce it from a lambda passed where a std::function is expected.
template <class Record>
Row row(const char *why, const Raw &python, Record value, std::function<void(const Record &)> same)
{
    // The value is captured by copy because the closure runs after rows() has returned. Copying a
    // record copies its Bytes members as views, not the bytes they point at.
    return Row{why, python, [value] { return written(value); },
               [same](Bytes body) {
                   Record got;
                   // Starts at 99 so that a decode() which forgot to report the bytes left over
                   // would fail the comparison with 0, instead of passing on a zero it never
                   // wrote.
                   size_t left = 99;
                   ASSERT_TRUE(decode(body, got, &left));
                   EXPECT_EQ(0u, left);
                   same(got);
                   // Writing the decoded record again catches what `same` does not look at: a
                   // field read wrongly but not compared there still changes the bytes. The views
                   // in `got` point into `body`, which is alive for the whole call.
                   EXPECT_EQ(raw(body), written(got)) << "read, then written again";
               }};
}

// Builds the table afresh at each call. The closures run after this function has returned, so any
// Bytes in a record must view storage that outlasts it: string literals, static arrays or the
// arrays at namespace scope. A view of an ordinary local would dangle by the time a row is
// written.
std::vector<Row> rows()
{
    using namespace clientcases;
    std::vector<Row> out;

    join_msg join{5, attrs(), 4, "me"};
    out.push_back(row<join_msg>("join", kJoin, join, [](const join_msg &m) {
        EXPECT_EQ(5, m.provider_token);
        EXPECT_TRUE(m.grp_attr == attrs());
        EXPECT_EQ(4, m.provider_instance);
        EXPECT_EQ("me", m.provider_name);
    }));
    // Names of exactly 32 bytes fill their fields, so the reader must stop at the field's end and
    // not look for a zero. The token -1 and the instance -2 check that both fields keep their
    // sign, and the empty source name sits right after a full one, where an overrun would show.
    join_msg full{-1, gattr{0, 40, 10, 4, 1, 0, 3, 0, 0, 0, std::string(32, 'g'), ""}, -2, std::string(32, 'n')};
    out.push_back(row<join_msg>("names of 32 bytes have no zero", kJoinFullNames, full, [](const join_msg &m) {
        EXPECT_EQ(std::string(32, 'g'), m.grp_attr.group_name);
        EXPECT_EQ("", m.grp_attr.src_grp_name);
        EXPECT_EQ(std::string(32, 'n'), m.provider_name);
        EXPECT_EQ(-2, m.provider_instance);
        EXPECT_EQ(3, m.grp_attr.default_vote);
    }));

    // With no script the directory follows the fixed part directly at 48. The body is 58 + 4 = 62
    // bytes: 48 fixed, the 4 of "/tmp", and 10 zeros at the end.
    init_msg init;
    init.pid = 1000;
    init.responsiveness = {1, 10, 5, 0};
    init.supp_version = 10;
    init.supp_euid = 1001;
    init.supp_egid = 1002;
    init.sock_ctrl = 2;
    init.cwd = bytes_of("/tmp");
    out.push_back(row<init_msg>("init without a script", kInitNoScript, init, [](const init_msg &m) {
        EXPECT_EQ(1000, m.pid);
        EXPECT_TRUE(m.responsiveness == (responsiveness_transfer{1, 10, 5, 0}));
        EXPECT_EQ(10, m.supp_version);
        EXPECT_EQ(1001u, m.supp_euid);
        EXPECT_EQ(1002u, m.supp_egid);
        EXPECT_EQ(2u, m.sock_ctrl);
        EXPECT_TRUE(m.deactivate_script.empty());
        EXPECT_EQ("/tmp", str(m.cwd));
    }));
    init_msg script;
    script.pid = 77;
    script.responsiveness = {0, 0, 0, 9};
    script.supp_version = 3;
    script.supp_egid = 5;
    // Static because the record holds a view of it and is written after rows() returns. sizeof
    // counts the ending zero, so the view is 15 bytes for a path of 14, which is the form the
    // script field needs.
    static const char kScript[] = "/usr/bin/deact"; // with its zero
    script.deactivate_script = Bytes(reinterpret_cast<const uint8_t *>(kScript), sizeof kScript);
    // The directory is passed without a zero, unlike the script: bytes_of() leaves it out, and the
    // length on the wire is 7 for "/var/ha".
    script.cwd = bytes_of("/var/ha");
    out.push_back(row<init_msg>("init with a script and its zero", kInitScript, script, [](const init_msg &m) {
        // The length 15 is given so that the string keeps the literal's ending zero. Built from
        // the literal alone it would have 14 characters and differ from what was read.
        EXPECT_EQ(std::string("/usr/bin/deact", 15), str(m.deactivate_script));
        EXPECT_EQ("/var/ha", str(m.cwd));
        EXPECT_EQ(9u, m.responsiveness.counter_length);
        EXPECT_EQ(5u, m.supp_egid);
    }));

    // Checks the shared fixed part against head(). The rows that use it capture by value ([=]),
    // because this closure is a local that is gone when they run.
    auto same_head = [](const proposal_fixed &f) {
        EXPECT_EQ(7, f.head.provider_token);
        EXPECT_TRUE(f.head.token == (protocol_token{0x1234, 9}));
        EXPECT_TRUE(f.head.prov == (provider{3, 2}));
        EXPECT_EQ(2u, f.num_phases);
        EXPECT_EQ(45, f.time_limit);
    };
    out.push_back(row<state_msg>("state change", kState, state_msg{head(), bytes_of("abc")}, [=](const state_msg &m) {
        same_head(m.fixed);
        EXPECT_EQ("abc", str(m.state));
    }));
    // An empty state still has its size word, holding 0, and must come back as an empty view, not
    // as a refusal.
    out.push_back(row<state_msg>("empty state", kStateEmpty, state_msg{head(), {}},
                                 [](const state_msg &m) { EXPECT_TRUE(m.state.empty()); }));
    out.push_back(row<message_msg>("provider message", kMessage, message_msg{head(), bytes_of("hello")},
                                   [=](const message_msg &m) {
                                       same_head(m.fixed);
                                       EXPECT_EQ("hello", str(m.message));
                                   }));
    out.push_back(row<message_msg>("empty provider message", kMessageEmpty, message_msg{head(), {}},
                                   [](const message_msg &m) { EXPECT_TRUE(m.message.empty()); }));
    out.push_back(row<leave_msg>("leave", kLeave, leave_msg{head(), 42}, [=](const leave_msg &m) {
        same_head(m.fixed);
        EXPECT_EQ(42u, m.leave_code);
    }));
    // No flag is written as a flag length of 0, not left out. The body is therefore 40 + 4 x 2 =
    // 48 bytes, and the length word stands at 40, right behind the two providers.
    out.push_back(row<expel_msg>("expel of two without a flag", kExpelNoFlag, expel_msg{head(), 1, kProviders, {}},
                                 [=](const expel_msg &m) {
                                     same_head(m.fixed);
                                     EXPECT_EQ(1, m.deactivate_phase);
                                     EXPECT_EQ(kProviders, m.providers);
                                     EXPECT_TRUE(m.flag.empty());
                                 }));
    // One provider moves the flag's length word to 36 and the flag to 40, which is where the
    // patched count tests below reach for it.
    out.push_back(row<expel_msg>("expel with a flag", kExpelFlag,
                                 expel_msg{head(), 0, {kProviders[0]}, bytes_of("deact-flag")}, [](const expel_msg &m) {
                                     EXPECT_EQ(1u, m.providers.size());
                                     EXPECT_EQ("deact-flag", str(m.flag));
                                 }));
    out.push_back(row<subscribe_msg>("subscribe", kSubscribe, subscribe_msg{3, 14, "HostMembership"},
                                     [](const subscribe_msg &m) {
                                         EXPECT_EQ(3, m.subscriber_token);
                                         EXPECT_EQ(14u, m.subscription_ctrl);
                                         EXPECT_EQ("HostMembership", m.group_name);
                                     }));
    out.push_back(row<unsubscribe_msg>("unsubscribe", kUnsubscribe, unsubscribe_msg{3},
                                       [](const unsubscribe_msg &m) { EXPECT_EQ(3, m.subscriber_token); }));
    out.push_back(row<vote_msg>("vote without state or message", kVoteEmpty,
                                vote_msg{7, {0x1234, 9}, {3, 2}, 1, 3, {}, {}}, [](const vote_msg &m) {
                                    EXPECT_EQ(7, m.provider_token);
                                    EXPECT_TRUE(m.prov == (provider{3, 2}));
                                    EXPECT_EQ(1u, m.vote_value);
                                    EXPECT_EQ(3u, m.default_vote_value);
                                    EXPECT_TRUE(m.state.empty() && m.message.empty());
                                }));
    // A state of one byte is chosen so that nothing can be aligned by accident: the state's size
    // is at 24, "x" at 28, and the message's size word at 29. A writer or reader that padded the
    // state to 4 would put that word at 32.
    out.push_back(row<vote_msg>("vote: the message right after the state", kVote,
                                vote_msg{7, {0x1234, 9}, {3, 2}, 2, 0, bytes_of("x"), bytes_of("yy")},
                                [](const vote_msg &m) {
                                    EXPECT_EQ("x", str(m.state));
                                    EXPECT_EQ("yy", str(m.message));
                                    EXPECT_EQ(2u, m.vote_value);
                                }));
    out.push_back(row<responsiveness_msg>("responsiveness answer", kAnswer, responsiveness_msg{1, {11, 2}},
                                          [](const responsiveness_msg &m) {
                                              EXPECT_EQ(1u, m.responsive_rc);
                                              EXPECT_TRUE(m.token == (protocol_token{11, 2}));
                                          }));
    // The attributes travel whole at 24 behind the head, the phases, the time limit and the flag
    // at 22. That makes 24 + 84 = 108 bytes, and the body is 116, so the last 8 are zeros the
    // writer has to supply.
    change_attributes_msg change;
    change.head = head().head;
    change.num_phases = 2;
    change.time_limit = 45;
    change.valid_src_ref_given = 1;
    change.grp_attr = gattr{1, 40, 4, 1, 2, 1, 1, 0, 30, 0, "", ""};
    out.push_back(row<change_attributes_msg>("attribute change", kChangeAttributes, change,
                                             [](const change_attributes_msg &m) {
                                                 EXPECT_EQ(1, m.valid_src_ref_given);
                                                 EXPECT_EQ(4, m.grp_attr.supp_version);
                                                 EXPECT_EQ(45, m.time_limit);
                                                 EXPECT_EQ("", m.grp_attr.group_name);
                                             }));
    out.push_back(row<goodbye_msg>("goodbye", kGoodbye, goodbye_msg{9},
                                   [](const goodbye_msg &m) { EXPECT_EQ(9, m.provider_token); }));

    responsiveness_request check;
    check.transfer = {1, 10, 5, 0};
    check.token = {12, 3};
    out.push_back(row<responsiveness_request>("responsiveness check", kCheck, check,
                                              [](const responsiveness_request &m) {
                                                  EXPECT_EQ(0u, m.notification_type);
                                                  EXPECT_EQ(5, m.transfer.response_time_limit);
                                                  EXPECT_TRUE(m.token == (protocol_token{12, 3}));
                                              }));
    // The request is carried as plain bytes and read back as a view. Decoding that view as a
    // goodbye shows that its start and its length are both right: one byte off would give another
    // token or a refusal.
    delayed_error_hdr error;
    error.request_token = 9;
    error.protocol_type = GR_SV_JOIN;
    error.delayed_error_rc = GR_SV_BACKLEVEL_PROVIDERS;
    // The number 9 as four bytes, low byte first, which is the host order of a little-endian
    // machine. Static for the same reason as the script above: the record keeps a view.
    static const uint8_t kGoodbyeBody[] = {9, 0, 0, 0};
    error.request = Bytes(kGoodbyeBody);
    out.push_back(row<delayed_error_hdr>("delayed error carrying a goodbye", kDelayedError, error,
                                         [](const delayed_error_hdr &m) {
                                             EXPECT_EQ(2u, m.notification_type);
                                             EXPECT_EQ(26, m.delayed_error_rc);
                                             goodbye_msg copy;
                                             ASSERT_TRUE(decode(m.request, copy));
                                             EXPECT_EQ(9, copy.provider_token);
                                         }));
    proposal_msg_hdr ph{3, 2, 5, 0x11, 30, 0, 0x2FFF};
    out.push_back(row<proposal_msg_hdr>("protocol notification head", kProposalHead, ph, [](const proposal_msg_hdr &m) {
        EXPECT_EQ(3u, m.notification_type);
        EXPECT_EQ(0x11u, m.summary_code);
        EXPECT_EQ(30, m.time_limit);
        EXPECT_EQ(0x2FFFu, m.use_cached_fields);
    }));

    // The head's sixth value, present_fields, is left 0 here and reads back as 0x12FFF. The writer
    // sets those bits from the optionals that hold a value: fourteen fields are set, and 0x12FFF
    // has fourteen bits. A caller's job is to fill the fields, not the mask.
    proposal_notification p;
    p.head = {GR_SV_APPROVED_NOTIFICATION, 2, GR_SV_EXPEL, 1, 30, 0, 0x40};
    p.fields.token = protocol_token{5, 7};
    p.fields.lowest_level = lowest_group_level{10, 4};
    p.fields.phase = phase_info{2, 1};
    p.fields.proposer = provider{3, 2};
    p.fields.whats_changed = 0x21;
    p.fields.current_providers = std::vector<provider>{{1, 2}};
    p.fields.changing_providers = kProviders;
    p.fields.leave = std::vector<leave_info>{{1, 7}, {8, 0}};
    p.fields.expel = expel_info{1, bytes_of("flag")};
    p.fields.current_state = bytes_of("abc");
    // Present but empty, which differs from absent: the optional holds a view of length 0, so the
    // field is written with its head and must come back as an engaged optional with nothing in it.
    p.fields.proposed_state = Bytes();
    p.fields.source_state = bytes_of("source");
    p.fields.provider_message = bytes_of("hi");
    p.fields.new_attributes = attrs();
    out.push_back(row<proposal_notification>("protocol notification with every field", kProposal, p,
                                             [](const proposal_notification &m) {
                                                 const proposal_fields &f = m.fields;
                                                 EXPECT_EQ(0u, m.stopped_at);
                                                 EXPECT_EQ(0x12FFFu, m.head.present_fields);
                                                 EXPECT_EQ(0x40u, m.head.use_cached_fields);
                                                 EXPECT_TRUE(f.token == (protocol_token{5, 7}));
                                                 EXPECT_TRUE(f.lowest_level == (lowest_group_level{10, 4}));
                                                 EXPECT_TRUE(f.phase == (phase_info{2, 1}));
                                                 EXPECT_TRUE(f.proposer == (provider{3, 2}));
                                                 EXPECT_EQ(0x21u, f.whats_changed.value_or(0));
                                                 EXPECT_EQ(kProviders, f.changing_providers.value_or(std::vector<provider>()));
                                                 // Asserted before the indexing below: dereferencing
                                                 // an empty optional, or asking for the second of
                                                 // fewer entries, would be undefined and could end
                                                 // the whole test run.
                                                 ASSERT_TRUE(f.leave && f.leave->size() == 2);
                                                 EXPECT_TRUE((*f.leave)[1] == (leave_info{8, 0}));
                                                 ASSERT_TRUE(f.expel);
                                                 EXPECT_EQ("flag", str(f.expel->flag));
                                                 ASSERT_TRUE(f.current_state && f.proposed_state && f.source_state);
                                                 EXPECT_EQ("abc", str(*f.current_state));
                                                 EXPECT_TRUE(f.proposed_state->empty());
                                                 EXPECT_EQ("source", str(*f.source_state));
                                                 EXPECT_EQ("hi", str(f.provider_message.value_or(Bytes())));
                                                 EXPECT_TRUE(f.new_attributes == attrs());
                                             }));
    out.push_back(row<announcement_hdr>("announcement of two", kAnnouncement,
                                        announcement_hdr{GR_SV_ANNOUNCEMENT_NOTIFICATION, 4, 128, kProviders},
                                        [](const announcement_hdr &m) {
                                            EXPECT_EQ(4, m.provider_token);
                                            EXPECT_EQ(128u, m.summary_code);
                                            EXPECT_EQ(kProviders, m.providers);
                                        }));
    // Here the head's subscription_type is given by the caller, unlike the mask of a protocol
    // notification.
    subscription_notification s;
    s.head = {GR_SV_SUBSCRIPTION_NOTIFICATION, 3, 0x4F};
    s.fields.state = bytes_of("abcde");
    s.fields.membership = kProviders;
    s.fields.changing = std::vector<provider>{{2, 6}};
    s.fields.special = special_data_transfer{3, 7};
    s.fields.adapter_deaths = std::vector<leave_info>{{1, 0}};
    // Flag, number of entries, size of an entry, then the entries. The view must hold number x
    // size bytes: 2 x 4 = 8 here, and 1 x 4 = 4 for the changing aliases below.
    s.fields.current_aliases = special_block_transfer{2, 2, 4, Bytes(kAliases)};
    s.fields.changing_aliases = special_block_transfer{4, 1, 4, Bytes(kChangingAliases)};
    out.push_back(row<subscription_notification>("subscription with every field", kSubscription, s,
                                                 [](const subscription_notification &m) {
                                                     const subscription_fields &f = m.fields;
                                                     EXPECT_EQ(0u, m.stopped_at);
                                                     EXPECT_EQ(0x4Fu, m.head.subscription_type);
                                                     EXPECT_EQ("abcde", str(f.state.value_or(Bytes())));
                                                     EXPECT_EQ(kProviders, f.membership.value_or(std::vector<provider>()));
                                                     EXPECT_EQ(1u, f.changing.value_or(std::vector<provider>()).size());
                                                     EXPECT_TRUE(f.special == (special_data_transfer{3, 7}));
                                                     ASSERT_TRUE(f.current_aliases && f.changing_aliases);
                                                     EXPECT_EQ(2, f.current_aliases->gs_special_num_entries);
                                                     EXPECT_EQ(raw(Bytes(kAliases)), raw(f.current_aliases->entries));
                                                     EXPECT_EQ(4u, f.changing_aliases->gs_special_flag);
                                                 }));
    // The other extreme: no field at all. The body ends with the 12-byte head, and the walk over
    // the fields must accept that it has nothing to read.
    subscription_notification dissolved;
    dissolved.head = {GR_SV_SUBSCRIPTION_NOTIFICATION, 5, GR_SV_SUBSCRIPTION_DISSOLVED};
    out.push_back(row<subscription_notification>("a dissolved group: the head alone", kDissolved, dissolved,
                                                 [](const subscription_notification &m) {
                                                     EXPECT_EQ(5, m.head.subscriber_token);
                                                     EXPECT_FALSE(m.fields.state || m.fields.membership);
                                                 }));
    ffdc_notification_hdr ffdc;
    // The length on the wire counts the ending zero, so an identifier of 42 characters reads back
    // with ffdc_id_len 43.
    ffdc.ffdc_id = std::string(42, 'F');
    out.push_back(row<ffdc_notification_hdr>("failure identifier", kFfdc, ffdc, [](const ffdc_notification_hdr &m) {
        EXPECT_EQ(99u, m.notification_type);
        EXPECT_EQ(43, m.ffdc_id_len);
        EXPECT_EQ(std::string(42, 'F'), m.ffdc_id);
    }));
    // `lim` is not set, so the row holds the defaults of limits() against the numbers in the
    // Python bytes. Changing a default on one side alone fails here.
    nodenum_and_limits_notification_hdr node;
    node.node_number = 3;
    out.push_back(row<nodenum_and_limits_notification_hdr>("node number and limits", kNodeLimits, node,
                                                           [](const nodenum_and_limits_notification_hdr &m) {
                                                               EXPECT_EQ(100u, m.notification_type);
                                                               EXPECT_EQ(3, m.node_number);
                                                               EXPECT_TRUE(m.lim == limits());
                                                           }));
    adapter_info_notification_hdr names;
    names.number_of_configured_adapters = 3;
    names.number_of_configured_nodes = 2;
    names.new_number_of_configured_adapters = 3;
    names.number_of_packages = 3;
    names.package_number = 1;
    names.adapter_config_id = 7;
    // The second name and the second type are the longest that fit: 47 characters and a zero in a
    // slot of 48, 15 and a zero in a slot of 16. The short ones before them show that each text
    // gets its whole slot, whatever its length.
    names.network_names = {"net_0", std::string(47, 'n')};
    names.network_types = {"ip", std::string(15, 't')};
    out.push_back(row<adapter_info_notification_hdr>("adapter package 1: the network names and types", kAdapterNames,
                                                     names, [](const adapter_info_notification_hdr &m) {
                                                         EXPECT_EQ(1, m.package_number);
                                                         EXPECT_EQ(48, m.hb_network_name_len);
                                                         EXPECT_EQ(16, m.hb_network_type_len);
                                                         EXPECT_EQ(std::vector<std::string>({"net_0", std::string(47, 'n')}),
                                                                   m.network_names);
                                                         EXPECT_EQ(std::vector<std::string>({"ip", std::string(15, 't')}),
                                                                   m.network_types);
                                                         EXPECT_TRUE(m.entries.empty());
                                                     }));
    // Starts from the first package so the configuration counts and the identifier stay the same,
    // then swaps the names for entries. The number of entries is not set here, yet 2 is read back:
    // the writer takes it from the vector.
    adapter_info_notification_hdr entries = names;
    entries.package_number = 2;
    entries.network_names.clear();
    entries.network_types.clear();
    // The second entry has a node number of -1, which must keep its sign, and an interface name of
    // 15 characters, the longest that leaves room for the zero in its 16 bytes.
    entries.entries = {adapter_info{0x0100000a, 2, 1, 2, "eth0", 0, 1},
                       adapter_info{0x0200000a, -1, 0, 1, std::string(15, 'i'), 1, 0}};
    out.push_back(row<adapter_info_notification_hdr>("adapter package 2: entries", kAdapterEntries, entries,
                                                     [](const adapter_info_notification_hdr &m) {
                                                         EXPECT_EQ(2, m.number_of_entries);
                                                         ASSERT_EQ(2u, m.entries.size());
                                                         EXPECT_TRUE(m.entries[0] ==
                                                                     (adapter_info{0x0100000a, 2, 1, 2, "eth0", 0, 1}));
                                                         EXPECT_EQ(std::string(15, 'i'), m.entries[1].interface_name);
                                                         EXPECT_EQ(-1, m.entries[1].node_number);
                                                     }));
    out.push_back(row<gattr>("group attributes", kAttrs, attrs(), [](const gattr &m) { EXPECT_TRUE(m == attrs()); }));
    return out;
}

TEST(ClientWire, EveryRecordIsWrittenAndReadAsTheIndependentReadingLaysItOut)
{
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.why);
        // Comparing with the Python bytes comes first and is what ties the writer to the other
        // side. Reading starts from the Python bytes too, so a mistake made alike in the writer
        // and the reader cannot hide by cancelling out.
        EXPECT_EQ(r.python, r.write());
        r.read(Bytes(r.python));
    }
}

// The lengths and offsets of the layouts as both sides write them.
TEST(ClientWire, LengthsAndOffsets)
{
    using namespace clientcases;
    // The whole field of 32 bytes: two letters and 30 zeros. Comparing the full width, not just
    // the text, checks the zero fill as well.
    const std::string me = std::string("me") + std::string(30, '\0');
    const std::string src = std::string("src") + std::string(29, '\0');
    struct Offset {
        size_t at;
        // Strings with zeros in them are built with an explicit length in the cases below; without
        // it the text would end at its first zero, and fewer bytes would be compared than meant.
        std::string bytes;
    };
    struct Case {
        const char *why;
        const Raw &python;
        // Either written in the case itself or left empty, to be filled from the matching row
        // before the comparison.
        Raw mine;
        size_t length;
        std::vector<Offset> at;
    } cases[] = {
        {"a join is 124, the instance at 88, the name at 90", kJoin, written(join_msg{5, attrs(), 4, "me"}), 124,
         {{88, std::string("\x04\x00", 2)}, {90, me}, {122, std::string(2, '\0')}}},
        {"an attribute change is 116, bytes 108 to 115 zero", kChangeAttributes, Raw(), 116,
         {{108, std::string(8, '\0')}, {22, std::string("\x01\x00", 2)}}},
        {"an init without a script is 58 + cwd, the directory at 48", kInitNoScript, Raw(), 58 + 4,
         {{24, std::string(4, '\0')}, {40, std::string("\x04\0\0\0", 4)}, {48, "/tmp"}, {52, std::string(10, '\0')}}},
        {"an empty provider message is 28", kMessageEmpty, written(message_msg{head(), {}}), 28,
         {{24, std::string(4, '\0')}}},
        {"a vote without state or message is 32", kVoteEmpty, Raw(), 32, {{24, std::string(8, '\0')}}},
        {"an expel of 2 without a flag is 48", kExpelNoFlag, Raw(), 48,
         {{28, std::string("\x02\0\0\0", 4)}, {32, std::string("\x01\0\x05\0\x02\0\x06\0", 8)}, {40, std::string(8, '\0')}}},
        {"node number and limits are 20", kNodeLimits, Raw(), 20, {{8, std::string("\0\x08\0\0\0\x01\0\0\x20\0\0\0", 12)}}},
        {"FFDC is 52 with 43 at 4", kFfdc, Raw(), 52, {{4, std::string("\x2b\x00", 2)}, {6, std::string(42, 'F')}}},
        {"the proposal head is 28", kProposalHead, Raw(), 28, {{16, std::string("\x1e\0\0\0", 4)}}},
        {"group attributes are 84, the source name at 52", kAttrs, written(attrs()), 84, {{2, "\x28"}, {52, src}}},
    };
    std::vector<Row> all = rows();
    for (Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Cases without bytes of their own borrow the row for the same constant. The match is by
        // address, not by contents; if none is found, `mine` stays empty and the length assertion
        // below fails, so a case cannot pass unwritten.
        if (c.mine.empty())
            for (const Row &r : all)
                if (&r.python == &c.python)
                    c.mine = r.write();
        // The Python bytes and the bytes written here go through the same checks. That is stronger
        // than comparing the two with each other, which would not notice both being wrong.
        for (const Raw *side : {&c.python, static_cast<const Raw *>(&c.mine)}) {
            // Must be fatal and come before the offsets: the slices below build iterators from
            // them, and on a body that is too short those would run past its end.
            ASSERT_EQ(c.length, side->size());
            for (const Offset &o : c.at)
                EXPECT_EQ(o.bytes, std::string(side->begin() + o.at, side->begin() + o.at + o.bytes.size()))
                    << "at " << o.at;
        }
    }
}

// A reader given a body one byte short of any record, or any shorter prefix, refuses
// it; the notifications whose fields run to the body's end are left out (a shorter
// one is a shorter notification).
TEST(ClientWire, ShortBodiesAreRefused)
{
    using namespace clientcases;
    join_msg join;
    EXPECT_FALSE(decode(Bytes(kJoin.data(), 123), join)) << "123 bytes of a join";
    EXPECT_TRUE(decode(Bytes(kJoin.data(), 124), join));

    struct Case {
        const char *why;
        const Raw &body;
        std::function<bool(Bytes)> read;
    };
    // Wraps decode() for one record type so that different types fit in one table. The closure
    // owns its record and is mutable because decode() fills it in. The same record takes every
    // call, so later reads start from what earlier ones left in it.
    auto reader = [](auto record) {
        return [record](Bytes b) mutable { return decode(b, record); };
    };
    const Case cases[] = {
        {"join", kJoin, reader(join_msg())},
        {"init", kInitScript, reader(init_msg())},
        {"state", kState, reader(state_msg())},
        {"message", kMessage, reader(message_msg())},
        {"leave", kLeave, reader(leave_msg())},
        {"expel", kExpelFlag, reader(expel_msg())},
        {"subscribe", kSubscribe, reader(subscribe_msg())},
        {"vote", kVote, reader(vote_msg())},
        {"answer", kAnswer, reader(responsiveness_msg())},
        {"attribute change", kChangeAttributes, reader(change_attributes_msg())},
        {"check", kCheck, reader(responsiveness_request())},
        {"announcement", kAnnouncement, reader(announcement_hdr())},
        {"ffdc", kFfdc, reader(ffdc_notification_hdr())},
        {"node and limits", kNodeLimits, reader(nodenum_and_limits_notification_hdr())},
        {"adapter names", kAdapterNames, reader(adapter_info_notification_hdr())},
        {"adapter entries", kAdapterEntries, reader(adapter_info_notification_hdr())},
        {"proposal head", kProposalHead, reader(proposal_msg_hdr())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The full body is read first, so that the refusals that follow can be put down to the
        // missing bytes and not to a body that was bad all along.
        EXPECT_TRUE(c.read(Bytes(c.body)));
        // Runs from the empty body up to one byte short, so each field boundary is cut once, and
        // so is every place inside a field.
        for (size_t n = 0; n < c.body.size(); ++n)
            EXPECT_FALSE(c.read(Bytes(c.body.data(), n))) << n << " bytes";
    }
}

// Counts and lengths that cannot fit the bytes left are refused before anything is
// allocated for them, with no arithmetic that wraps.
TEST(ClientWire, CountsThatCannotFitAreRefused)
{
    using namespace clientcases;
    // Returns a copy with four bytes replaced in host order, leaving the constant as it is. memcpy
    // lets the word stand at any offset, which the vote needs: its message size is at 29. The
    // caller must keep at + 4 within the body.
    auto patched = [](const Raw &body, size_t at, uint32_t v) {
        Raw out = body;
        memcpy(out.data() + at, &v, sizeof v);
        return out;
    };
    struct Case {
        const char *why;
        Raw body;
        std::function<bool(Bytes)> read;
    };
    auto reader = [](auto record) {
        return [record](Bytes b) mutable { return decode(b, record); };
    };
    const Case cases[] = {
        {"expel count -1", patched(kExpelNoFlag, 28, uint32_t(-1)), reader(expel_msg())},
        {"expel count one too many", patched(kExpelNoFlag, 28, 3), reader(expel_msg())},
        {"expel count whose 4 x wraps", patched(kExpelNoFlag, 28, 0x40000001), reader(expel_msg())},
        {"expel flag past the body", patched(kExpelFlag, 36, 11), reader(expel_msg())},
        {"vote state size -1", patched(kVote, 24, uint32_t(-1)), reader(vote_msg())},
        {"vote message past the body", patched(kVote, 29, 3), reader(vote_msg())},
        {"init script length -1", patched(kInitScript, 24, uint32_t(-1)), reader(init_msg())},
        {"init cwd length past the body", patched(kInitScript, 40, 100), reader(init_msg())},
        {"state size past the body", patched(kState, 24, 0x7FFFFFFF), reader(state_msg())},
        {"announcement count 2^32 - 1", patched(kAnnouncement, 12, 0xFFFFFFFF), reader(announcement_hdr())},
        {"adapter entries one too many", patched(kAdapterEntries, 24, 3), reader(adapter_info_notification_hdr())},
        {"adapter names of slot 0", patched(kAdapterNames, 40, 0), reader(adapter_info_notification_hdr())},
        {"adapter names 2^31 - 1", patched(kAdapterNames, 32, 0x7FFFFFFF), reader(adapter_info_notification_hdr())},
        // The second name's slot (96 to 143) ends in its zero at 143.
        {"a network name filling its slot", patched(kAdapterNames, 140, 0x6e6e6e6e),
         reader(adapter_info_notification_hdr())},
        // The subscription's first field (state) at 12: its length word at 16.
        {"subscription field longer than the body", patched(kSubscription, 16, 1000),
         reader(subscription_notification())},
        {"subscription field shorter than its value", patched(kSubscription, 16, 4),
         reader(subscription_notification())},
        {"subscription field length -1", patched(kSubscription, 16, uint32_t(-1)), reader(subscription_notification())},
        // The protocol notification's first field (token) at 28, the lowest levels at 44,
        // the phase at 56, the proposer at 68, what changed at 80, the current list at 92:
        // its count at 100.
        {"protocol list count past the body", patched(kProposal, 100, 0x3FFFFFFF), reader(proposal_notification())},
    };
    // The cases sit at different edges. Three providers would need 40 + 4 x 3 = 52 bytes where the
    // body has 48. The count 0x40000001 times 4 is 0x100000004, which cut to 32 bits is 4: one
    // provider, and it would seem to fit. A count read as -1 must not turn into a huge unsigned
    // size.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(c.read(Bytes(c.body)));
    }
    // An interface name filling its 16 bytes has no zero to end it (the second entry's,
    // 15 bytes and a zero, at 84 + 10): refused both ways.
    Raw full = kAdapterEntries;
    // Replaces the name's ending zero. The entries begin at 48 and take 36 bytes each, so the
    // second is at 84; its name then has 16 letters and no zero.
    full[84 + adapter_info::kInterfaceOffset + 15] = 'i';
    adapter_info_notification_hdr package;
    EXPECT_FALSE(decode(Bytes(full), package));
    // The writer's side of the same rule, with the 15-character name after it to show that the
    // length alone is what makes the difference.
    EXPECT_FALSE(encode(adapter_info{1, 1, 1, 1, std::string(16, 'i'), 0, 0}));
    EXPECT_TRUE(encode(adapter_info{1, 1, 1, 1, std::string(15, 'i'), 0, 0}));
    // Slots of size 0 hold nothing: a package 1 without names or types reads.
    Raw none(kAdapterNames.begin(), kAdapterNames.begin() + adapter_info_notification_hdr::kSize);
    // Sets both counts and both slot sizes to 0. The body was cut to the head alone, so a reader
    // that still expected a slot would run out of bytes. A slot size of 0 with a count above 0
    // stays refused, as the case on offset 40 shows.
    for (size_t at : {32, 36, 40, 44})
        none = patched(none, at, 0);
    adapter_info_notification_hdr empty;
    ASSERT_TRUE(decode(Bytes(none), empty));
    EXPECT_TRUE(empty.network_names.empty() && empty.network_types.empty());

    // Alias blocks whose count x size overflows 32 bits, or whose two negative words
    // multiply to a small positive number.
    for (uint32_t entries : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // Both values give 1 when multiplied by themselves in 32 bits: 0x7FFFFFFF squared is 2^62
        // - 2^32 + 1, whose low 32 bits are 1, and -1 times -1 is 1. A check on that product would
        // see one byte and let the block through.
        SCOPED_TRACE(entries);
        subscription_notification s;
        Raw alias = {0x07, 0, 0, 0, 0x03, 0, 0, 0, 0x40, 0, 0, 0, // head
                     0x00, 0x40, 0, 0, 0x14, 0, 0, 0,             // 16384, 20 bytes
                     0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The field's value starts at 20, after the 12-byte head and the 8-byte field head. The
        // number of entries is its third word, at 28, and the entry size its fourth, at 32.
        memcpy(alias.data() + 28, &entries, 4);
        memcpy(alias.data() + 32, &entries, 4);
        EXPECT_FALSE(decode(Bytes(alias), s));
    }
}

// A limit the writer keeps binds the reader too: a record at the limit goes both ways,
// one past it is neither written nor read from the bytes it would have had (the limit's
// bytes grown by one element as the record below the limit grows into them).
TEST(ClientWire, TheWritersLimitsAreTheReadersToo)
{
    // The flag is a view of a temporary string, which lives until the end of the full expression.
    // encode() has copied it into the body by then, so what is returned does not depend on it.
    auto expel = [](size_t n) { return encode(expel_msg{head(), 0, kProviders, bytes_of(std::string(n, 'f'))}); };
    auto package = [](size_t n) {
        adapter_info_notification_hdr p;
        p.number_of_packages = 2;
        p.package_number = 2;
        p.entries.assign(n, adapter_info{0x0a000001, 1, 1, 1, "eth0", 0, 0});
        return encode(p);
    };
    // One more element: the count word at count_at raised, the element before insert_at
    // repeated there.
    auto grown = [](Raw body, size_t count_at, size_t insert_at, size_t element) {
        uint32_t n = 0;
        memcpy(&n, body.data() + count_at, 4);
        ++n;
        memcpy(body.data() + count_at, &n, 4);
        // Copied out before the insert, because a vector must not be given a range of its own
        // elements to insert: making room may move or reallocate them.
        const Raw copy(body.begin() + insert_at - element, body.begin() + insert_at);
        body.insert(body.begin() + insert_at, copy.begin(), copy.end());
        return body;
    };
    // The expel flag's length word follows the two providers; the flag after it.
    const size_t flag_at = expel_msg::kProvidersOffset + provider::kSize * kProviders.size() + 4;
    struct Case {
        const char *why;
        size_t limit;
        std::function<std::optional<Raw>(size_t)> written;
        std::function<Raw(Raw)> grow;
        std::function<bool(Bytes)> read;
    };
    const Case cases[] = {
        {"expel flag bytes", kMaxExpelFlag, expel, [&](Raw b) { return grown(b, flag_at - 4, flag_at + 1, 1); },
         [](Bytes b) {
             expel_msg m;
             return decode(b, m);
         }},
        {"adapter package entries", kMaxAdapterEntries, package,
         [&](Raw b) { return grown(b, 24, b.size(), adapter_info::kSize); },
         [](Bytes b) {
             adapter_info_notification_hdr m;
             return decode(b, m);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto below = c.written(c.limit - 1), at = c.written(c.limit);
        ASSERT_TRUE(below && at);
        // Shows that `grow` does what the writer does, on a step the writer can take. That is what
        // gives the next check its meaning: the body one past the limit is well formed in every
        // other way, so a refusal can only come from the limit.
        EXPECT_EQ(*at, c.grow(*below)) << "the growth gives the writer's bytes";
        EXPECT_TRUE(c.read(Bytes(*at)));
        EXPECT_FALSE(c.read(Bytes(c.grow(*at)))) << "one past the limit read";
        EXPECT_FALSE(c.written(c.limit + 1)) << "one past the limit written";
    }
}

// A subscription's field heads stand at multiples of 4 from the body's start: a length
// word that moves the next head off them is refused; one that keeps them there (more
// padding than the value needs) is read.
TEST(ClientWire, SubscriptionFieldHeadsStandAtMultiplesOf4)
{
    subscription_notification s;
    s.head.subscription_type = GR_SV_SUBSCRIPTION_STATE | GR_SV_SUBSCRIPTION_MEMBERSHIP;
    s.fields.state = bytes_of("abc");
    s.fields.membership = kProviders;
    const Raw body = written(s);
    // The state field's head at 12, its length word at 16 (8: the size word, "abc" and a
    // pad byte), the membership's head at 28.
    const size_t length_at = subscription_notification_hdr::kSize + 4, value_at = length_at + 4;
    // Rebuilds the body with another length word for the state field: everything up to the value,
    // the 7 bytes that matter, zeros up to the new length, then the membership field as it was.
    // `length` must be at least 7, or resize() would cut the value itself.
    auto relaid = [&](int32_t length) {
        Raw out(body.begin(), body.begin() + value_at);
        memcpy(out.data() + length_at, &length, 4);
        const size_t value = 7; // the size word and "abc"
        out.insert(out.end(), body.begin() + value_at, body.begin() + value_at + value);
        out.resize(value_at + size_t(length), 0);
        out.insert(out.end(), body.begin() + value_at + 8, body.end());
        return out;
    };
    // With the length the writer uses, the rebuilding must give back the writer's bytes. Without
    // this check a refusal below could come from a mistake in relaid().
    ASSERT_EQ(body, relaid(8));
    struct Case {
        const char *why;
        int32_t length;
        bool reads;
    } cases[] = {
        {"the value unpadded: the next head at 27", 7, false},
        {"one byte more: the next head at 29", 9, false},
        {"two bytes more: the next head at 30", 10, false},
        {"four bytes more: the next head at 32", 12, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Raw bytes = relaid(c.length); // what was read stays a view into it
        subscription_notification got;
        // Fatal, because the lines after it look into optionals that are filled when the read
        // succeeded.
        ASSERT_EQ(decode(Bytes(bytes), got), c.reads);
        if (c.reads) {
            EXPECT_EQ("abc", str(*got.fields.state));
            EXPECT_EQ(kProviders.size(), got.fields.membership->size());
        }
    }
}

// A deactivate script is run by the daemon: only a path ending at its one zero is read
// or written (none is no bytes at all).
TEST(ClientWire, ADeactivateScriptIsAPathAndItsOneZero)
{
    using namespace clientcases;
    // kInitScript's script, "/usr/bin/deact" and its zero, stands at 48 to 62.
    struct Case {
        const char *why;
        size_t at;
        uint8_t byte;
    } cases[] = {
        {"its zero replaced: the path runs on into the directory", 62, 'x'},
        {"a zero inside: another program than the bytes name", 52, 0},
    };
    // With the byte at 52 set to 0, a C string starting at 48 would end as "/usr" while the length
    // still says 15 bytes. With 'x' at 62 it would not end in the script at all. Both are refused
    // by the reader, and by the writer when it is handed the same 15 bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Raw body = kInitScript;
        body[c.at] = c.byte;
        init_msg m;
        EXPECT_FALSE(decode(Bytes(body), m));
        init_msg out;
        out.deactivate_script = Bytes(body.data() + init_msg::kFixedSize, 15);
        // A valid directory, so that the refusal below is due to the script and nothing else.
        out.cwd = bytes_of("/var/ha");
        EXPECT_FALSE(encode(out));
    }
    // The unpatched body must read, with the zero counted in the script's 15 bytes.
    init_msg ok;
    ASSERT_TRUE(decode(Bytes(kInitScript), ok));
    EXPECT_EQ(15u, ok.deactivate_script.size());
}

// The working directory the daemon runs the script in is its supp_cwd_len bytes: a zero
// among them would make the directory used another than the one the bytes name.
TEST(ClientWire, AWorkingDirectoryHoldsNoZero)
{
    using namespace clientcases;
    Raw body = kInitScript; // the directory "/var/ha" at 63 to 69, then its own zero
    // Byte 66 is the 'r' of "/var/ha". With a zero there a C string would name "/va", while the
    // length word still says 7.
    body[66] = 0;
    init_msg m;
    EXPECT_FALSE(decode(Bytes(body), m));
    init_msg out;
    out.cwd = Bytes(body.data() + 63, 7);
    EXPECT_FALSE(encode(out));
    // The same record with a whole directory is written, which shows that the other fields, left
    // at their defaults, were not the cause of the refusal.
    out.cwd = bytes_of("/var/ha");
    EXPECT_TRUE(encode(out));
}

TEST(ClientWire, AnUnknownFieldIdEndsTheWalk)
{
    using namespace clientcases;
    // A subscription's alias id (16384) has no place in a protocol notification: the walk
    // stops there, what came before it is kept.
    proposal_notification p;
    // Two fields are set so that the unknown one can go between them: the token must survive and
    // the state behind it must not appear.
    p.fields.token = protocol_token{1, 2};
    p.fields.current_state = bytes_of("abc");
    Raw body = written(p);
    const uint8_t odd[] = {0x00, 0x40, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // Offset 28 + 8 + 8 = 44, just behind the token field. The 12 bytes are the id 0x4000, a
    // length of 4 and a value of 0. The head's mask stays as written and still counts the state,
    // and decode() accepts the body all the same: the walk goes by the field ids it meets.
    body.insert(body.begin() + proposal_msg_hdr::kSize + msg_field::kSize + protocol_token::kSize, std::begin(odd),
                std::end(odd));
    proposal_notification got;
    ASSERT_TRUE(decode(Bytes(body), got));
    EXPECT_EQ(0x4000u, got.stopped_at);
    EXPECT_TRUE(got.fields.token == (protocol_token{1, 2}));
    EXPECT_FALSE(got.fields.current_state);

    subscription_notification s;
    Raw sub = kSubscription;
    sub[13] = 0x20; // the state field's id (256, at 12) becomes 8192
    sub[12] = sub[14] = sub[15] = 0;
    // An unknown id is not a refusal: decode() succeeds and `stopped_at` tells the caller that
    // fields were left unread. Here the first field is the unknown one, so none is kept.
    ASSERT_TRUE(decode(Bytes(sub), s));
    EXPECT_EQ(0x2000u, s.stopped_at);
    EXPECT_FALSE(s.fields.state || s.fields.membership);
}

// The library walks a protocol notification by its fields' length words: a value is read
// inside its length, bytes after it within the length are passed over, and a length
// that does not hold its value, or runs past the body, refuses the notification.
TEST(ClientWire, ProtocolFieldsAreWalkedByTheirLengthWords)
{
    proposal_notification p;
    p.fields.token = protocol_token{5, 7};
    p.fields.whats_changed = 0x21;
    p.fields.current_state = bytes_of("abc");
    const Raw plain = written(p);
    // The token field's length word. It is the one that each case changes, being the first step of
    // the walk: whatever is wrong with it decides where every later head is looked for.
    const size_t token_length = proposal_msg_hdr::kSize + msg_field::kLengthOffset;
    const size_t after_token = proposal_msg_hdr::kSize + msg_field::kSize + protocol_token::kSize;
    auto length_set = [&](int32_t v) {
        Raw b = plain;
        memcpy(b.data() + token_length, &v, 4);
        return b;
    };
    // The length grows from 8 to 12 and four bytes are inserted to match, so the next head is
    // found where the length says. They are 0xEE, not zeros, to show that their contents do not
    // matter.
    Raw padded = length_set(protocol_token::kSize + 4);
    const uint8_t pad[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    padded.insert(padded.begin() + after_token, std::begin(pad), std::end(pad));
    Raw unknown = plain;
    const uint8_t odd[] = {0x00, 0x40, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    unknown.insert(unknown.begin() + after_token, std::begin(odd), std::end(odd));

    struct Case {
        const char *why;
        Raw body;
        // `read` says whether the walk succeeds, `whole` whether it also reached the fields behind
        // the token. They differ for an unknown id, where the walk succeeds but stops early.
        bool read, whole;
        uint32_t stopped_at;
    } cases[] = {
        {"as written", plain, true, true, 0},
        {"bytes after a value inside its length", padded, true, true, 0},
        {"an unknown id keeps what came before it", unknown, true, false, 0x4000},
        {"a length shorter than its value", length_set(4), false, false, 0},
        {"a length past the body", length_set(0x7FFFFFF0), false, false, 0},
        {"a negative length", length_set(-8), false, false, 0},
    };
    // The lengths are chosen to catch careless sums. The value starts at 36, and 36 + 0x7FFFFFF0
    // passes 2^31, so a signed 32-bit end offset would overflow. With -8 the 8-byte field head and
    // the length cancel out, and a walk that simply added them would stay at the same field
    // forever.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Reader r(c.body.data(), c.body.size());
        proposal_notification got;
        ASSERT_EQ(c.read, take_by_lengths(r, got));
        if (!c.read)
            continue;
        EXPECT_EQ(c.stopped_at, got.stopped_at);
        EXPECT_TRUE(got.fields.token == (protocol_token{5, 7}));
        EXPECT_EQ(c.whole, got.fields.whats_changed.value_or(0) == 0x21u);
        EXPECT_EQ(c.whole ? "abc" : "", str(got.fields.current_state.value_or(Bytes())));
    }
}

// The cursor: a reader refuses any take past its body and stays refused; a writer
// refuses past its buffer and past 65535, and zeroes what the layout leaves unset.
TEST(ClientWire, TheCursorKeepsItsBounds)
{
    // Six bytes: two 16-bit numbers, then two bytes left, which is too few for a 32-bit one.
    const uint8_t body[6] = {1, 0, 2, 0, 0, 0};
    Reader r(body, sizeof body);
    uint16_t a = 0, b = 0;
    uint32_t c = 0;
    EXPECT_TRUE(r.u16(a) && r.u16(b));
    EXPECT_FALSE(r.u32(c)) << "4 bytes with 2 left";
    // A refused take leaves the caller's variable as it was; the two bytes that were there are not
    // copied in part.
    EXPECT_EQ(0u, c);
    // Two bytes are still left and would be enough. The call fails because of the refusal before
    // it, which is why each check below starts with a new cursor.
    EXPECT_FALSE(r.u16(a)) << "a refusal is sticky";
    Reader back(body, sizeof body);
    EXPECT_TRUE(back.to(4));
    EXPECT_FALSE(back.to(2)) << "no move backwards";
    Reader past(body, sizeof body);
    // Offset 7 lies one past the end. Offset 6, the end itself, is a valid place to stand, as
    // taking all six bytes below shows.
    EXPECT_FALSE(past.to(7));
    Bytes view;
    Reader whole(body, sizeof body);
    EXPECT_TRUE(whole.bytes(view, 6));
    EXPECT_EQ(0u, whole.left());

    // Larger than the largest body on purpose, so that a refusal at 65535 comes from the limit of
    // the length field and not from the end of the buffer.
    std::vector<uint8_t> buffer(kMaxBody + 10, 0xEE);
    Writer small(buffer.data(), 5);
    EXPECT_TRUE(small.u32(7));
    EXPECT_FALSE(small.u16(1)) << "past its buffer";
    // The fifth byte was free, but a 16-bit number needs two. The refusal comes before anything is
    // stored, so that byte keeps its old value.
    EXPECT_EQ(0xEE, buffer[4]);
    Writer big(buffer.data(), buffer.size());
    // Leaves room for one byte: 65534 + 2 is refused, while 65534 + 1 = 65535 is accepted by the
    // writer after it.
    EXPECT_TRUE(big.zeros(kMaxBody - 1));
    EXPECT_FALSE(big.u16(0)) << "past 65535";
    Writer last(buffer.data(), buffer.size());
    EXPECT_TRUE(last.zeros(kMaxBody - 1) && last.bytes(bytes_of("x")));
    EXPECT_EQ(kMaxBody, last.offset());

    // Every unset byte of a written join is zero, whatever the buffer held.
    std::vector<uint8_t> join(join_msg::kSize, 0xEE);
    Writer jw(join.data(), join.size());
    ASSERT_TRUE(put(jw, join_msg{5, attrs(), 4, "me"}));
    EXPECT_EQ(clientcases::kJoin, join);

    // Records that break their own limits or the body's are not written.
    EXPECT_FALSE(encode(join_msg{1, attrs(), 1, std::string(33, 'n')}));
    std::string flag(kMaxExpelFlag, 'f');
    EXPECT_TRUE(encode(expel_msg{head(), 0, kProviders, bytes_of(flag)}));
    flag += 'f';
    EXPECT_FALSE(encode(expel_msg{head(), 0, kProviders, bytes_of(flag)}));
    // The longest state that fits: with the state's least size added, the body is exactly 65535
    // bytes, the most a header can count. One more letter is refused.
    const std::string state(kMaxBody - state_msg::kLeastSize, 's');
    auto most = encode(state_msg{head(), bytes_of(state)});
    ASSERT_TRUE(most);
    EXPECT_EQ(kMaxBody, most->size());
    EXPECT_FALSE(encode(state_msg{head(), bytes_of(state + "s")})) << "a body of 65536";
    adapter_info_notification_hdr names;
    names.package_number = 1;
    // The slot size was not set and is 48 by default, so a text of 48 characters is one too long.
    names.network_names = {std::string(48, 'n')}; // no room for its zero
    EXPECT_FALSE(encode(names));
    // Other slot sizes, as a package may carry them, are written as read.
    names.network_names = {std::string(19, 'n')};
    // The slot size belongs to the record, not to the protocol: 19 characters and a zero fit
    // exactly in a slot of 20, and the reader takes the size from the package.
    names.hb_network_name_len = 20;
    auto other = encode(names);
    ASSERT_TRUE(other);
    EXPECT_EQ(adapter_info_notification_hdr::kSize + 20 + 0u, other->size());
    adapter_info_notification_hdr reread;
    ASSERT_TRUE(decode(Bytes(*other), reread));
    EXPECT_EQ(20, reread.hb_network_name_len);
    EXPECT_EQ(names.network_names, reread.network_names);
    names.hb_network_name_len = -1;
    EXPECT_FALSE(encode(names));
    // A negative slot length is refused by the reader, so the writer never sends one,
    // even with no text to put in its slots.
    names.network_names.clear();
    EXPECT_FALSE(encode(names));
    names.hb_network_name_len = 48;
    names.hb_network_type_len = -1;
    EXPECT_FALSE(encode(names));
}

TEST(ClientWire, ProviderWordIsComputed)
{
    // The instance comes first in the record, yet it is the low half of the word: 3 x 65536 + 7 =
    // 0x00030007.
    const provider p{7, 3};
    EXPECT_EQ(0x00030007u, p.word());
    // A node number with its top bit set must come back as 0xFFFE; going through a signed type on
    // the way could spread that bit.
    EXPECT_TRUE(provider::of_word(0xFFFE0001) == (provider{1, 0xFFFE}));
    const Raw bytes = written(p);
    uint32_t word = 0;
    memcpy(&word, bytes.data(), 4);
    EXPECT_EQ(p.word(), word) << "read as one host-order word, the node is the high half";
}

TEST(ClientWire, CodeTables)
{
    // The first and last codes mark the ends of the range and are not requests, so the lookup
    // gives null for them. Callers have to test for that before using the entry.
    EXPECT_EQ(nullptr, request_kind(QGS_FIRST_MSG));
    EXPECT_EQ(nullptr, request_kind(QGS_LAST_MSG));
    struct Kind {
        uint16_t type;
        const char *name;
        // The exact body length of a fixed request, and for a variable one the length without its
        // variable parts: 58 for an init with neither script nor directory, 40 for an expel
        // without providers or flag.
        uint16_t length;
        bool variable;
    } kinds[] = {
        {1, "QGS_INIT_MSG", 58, true},          {2, "QGS_JOIN_MSG", 124, false},
        {3, "QGS_CHANGE_STATE_MSG", 32, true},  {4, "QGS_PROVIDER_MSG_MSG", 28, true},
        {5, "QGS_LEAVE_MSG", 28, false},        {6, "QGS_EXPEL_MSG", 40, true},
        {7, "QGS_MERGE_MSG", 0, true},          {8, "QGS_SUBSCRIBE_MSG", 40, false},
        {9, "QGS_UNSUBSCRIBE_MSG", 4, false},   {10, "QGS_VOTE_MSG", 32, true},
        {11, "QGS_RESPONSIVENESS_MSG", 12, false}, {12, "QGS_CHANGE_ATTRIBUTES_MSG", 116, false},
        {13, "QGS_GOODBYE_MSG", 4, false},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const RequestKind *got = request_kind(k.type);
        // Fatal, since the lines below read through the pointer.
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(k.type, got->type);
        EXPECT_STREQ(k.name, got->name);
        EXPECT_EQ(k.length, got->length);
        EXPECT_EQ(k.variable, got->variable);
    }

    // The daemon's kinds against the wire values, both ways.
    const int notices[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
                              {9, 99}, {10, 100}, {11, 101}, {12, 102}};
    // Up to 8 the two numberings agree; from 9 on the wire values jump to 99 and upwards. Each
    // pair is checked in both directions, so the two functions cannot drift apart on a listed
    // kind.
    for (const auto &n : notices) {
        EXPECT_EQ(n[1], notice_wire_type(n[0]));
        EXPECT_EQ(n[0], notice_kind(uint32_t(n[1])));
    }
    // Protocols have a table of their own: wire value 99 is kind 15 here but kind 9 among the
    // notices, and 100 is 12 here but 10 there. Using one table's function for the other's values
    // would give a valid but wrong kind.
    const int protocols[][2] = {{0, 0}, {1, 1}, {5, 5}, {11, 11}, {12, 100}, {13, 101}, {14, 102}, {15, 99}};
    for (const auto &p : protocols) {
        EXPECT_EQ(p[1], protocol_wire_type(p[0]));
        EXPECT_EQ(p[0], protocol_kind(uint32_t(p[1])));
    }
    EXPECT_EQ(-1, notice_wire_type(-1));
    // One past the last kind, 12; for protocols the last is 15. Both functions answer -1 outside
    // their range, on either side.
    EXPECT_EQ(-1, notice_wire_type(13));
    EXPECT_EQ(-1, protocol_wire_type(-1));
    EXPECT_EQ(-1, protocol_wire_type(16));
    // 9 is a kind but not a wire value, since that kind travels as 99. The same holds for protocol
    // kind 12, which travels as 100. A kind passed where a wire value belongs is thus answered
    // with -1.
    EXPECT_EQ(-1, notice_kind(9));
    EXPECT_EQ(-1, protocol_kind(12));
}

// The interface records hold pointers and are the compiler's: on x86_64 the attributes
// are 48 bytes and the responsiveness settings 32, not the 40 and 20 their 32-bit
// layouts had; nothing of the wire depends on them.
TEST(ClientWire, InterfaceRecordsAreTheCompilers)
{
#if defined(__x86_64__)
    EXPECT_EQ(48u, sizeof(gr_sv_group_attributes_t));
    EXPECT_EQ(32u, sizeof(gr_sv_responsiveness_t));
#endif
    EXPECT_EQ(4u, sizeof(gr_sv_provider_t));
    // The mark is the constant 40 and does not follow sizeof, which is 48 above. Filling the
    // length from sizeof would change the bytes sent, which the rows compare with the Python ones.
    EXPECT_EQ(40, kAttributesRecordMark);
    EXPECT_EQ(40, gattr().length) << "a new attribute record carries the mark";
}

} // namespace
