// The shared records and the requests of the client protocol, field by field at their
// offsets. Every record reads to its layout's end (pad and unset bytes included), so a
// body one byte short is refused rather than half read.
#include <gs_client_wire.h>

#include <string.h>

#include "gs_wire_internal.h"

namespace qgs_wire {

// ---- Layouts

static_assert(laid_out({{msg_hdr::kTypeOffset, 2, 2}, {msg_hdr::kLengthOffset, 2, 2}}, msg_hdr::kSize, 2));
// With 2-byte members a provider is 4 bytes long but may stand at an even offset. Inside the
// proposal head and the lists it still falls on multiples of 4.
static_assert(laid_out({{provider::kInstanceOffset, 2, 2}, {provider::kNodeOffset, 2, 2}}, provider::kSize, 2));
static_assert(laid_out({{protocol_token::kSequenceOffset, 4, 4}, {protocol_token::kLevelOffset, 4, 4}},
                       protocol_token::kSize, 4));
static_assert(laid_out({{lowest_group_level::kDaemonOffset, 2, 2}, {lowest_group_level::kClientOffset, 2, 2}},
                       lowest_group_level::kSize, 2));
static_assert(laid_out({{limits::kMessageOffset, 4, 4}, {limits::kStateOffset, 4, 4}, {limits::kNameOffset, 4, 4}},
                       limits::kSize, 4));
// The ten 16-bit values fill the first 20 bytes without a gap, and the two names follow directly,
// so take and put can run straight through.
static_assert(laid_out({{gattr::kVersionOffset, 2, 2},
                        {gattr::kLengthOffset, 2, 2},
                        {gattr::kSuppVersionOffset, 2, 2},
                        {gattr::kBatchOffset, 2, 2},
                        {gattr::kPhasesOffset, 2, 2},
                        {gattr::kReflPhasesOffset, 2, 2},
                        {gattr::kVoteOffset, 2, 2},
                        {gattr::kMergeOffset, 2, 2},
                        {gattr::kTimeLimitOffset, 2, 2},
                        {gattr::kReflTimeLimitOffset, 2, 2},
                        {gattr::kGroupNameOffset, kNameSize, 1},
                        {gattr::kSourceNameOffset, kNameSize, 1}},
                       gattr::kSize, 2));
// The time limit ends at 10 and the counter location needs a multiple of 4, so it stands at 12,
// the counter length at 16, and the record is 20 bytes long.
static_assert(laid_out({{responsiveness_transfer::kTypeOffset, 4, 4},
                        {responsiveness_transfer::kIntervalOffset, 4, 4},
                        {responsiveness_transfer::kTimeLimitOffset, 2, 2},
                        {responsiveness_transfer::kCounterLocationOffset, 4, 4},
                        {responsiveness_transfer::kCounterLengthOffset, 4, 4}},
                       responsiveness_transfer::kSize, 4));
// The interface name starts at 10 and ends at 26. Two pad bytes bring the name index to 28, and
// the entry to 36 bytes.
static_assert(laid_out({{adapter_info::kAddressOffset, 4, 4},
                        {adapter_info::kNodeOffset, 2, 2},
                        {adapter_info::kConfiguredOffset, 2, 2},
                        {adapter_info::kAdaptersOffset, 2, 2},
                        {adapter_info::kInterfaceOffset, adapter_info::kInterfaceSize, 1},
                        {adapter_info::kNameIndexOffset, 4, 4},
                        {adapter_info::kTypeIndexOffset, 4, 4}},
                       adapter_info::kSize, 4));
// Both string lengths stand in the fixed part, apart from each other, and the strings themselves
// come after its 48 bytes.
static_assert(laid_out({{init_msg::kPidOffset, 4, 4},
                        {init_msg::kResponsivenessOffset, responsiveness_transfer::kSize, 4},
                        {init_msg::kScriptLengthOffset, 4, 4},
                        {init_msg::kSuppVersionOffset, 4, 4},
                        {init_msg::kEuidOffset, 4, 4},
                        {init_msg::kEgidOffset, 4, 4},
                        {init_msg::kCwdLengthOffset, 4, 4},
                        {init_msg::kSockCtrlOffset, 4, 4}},
                       init_msg::kFixedSize, 4));
// The least size is that of a message with both strings empty: the trailer is there even then.
static_assert(init_msg::kLeastSize == init_msg::kFixedSize + init_msg::kTrailerSize);
static_assert(laid_out({{join_msg::kTokenOffset, 4, 4},
                        {join_msg::kAttrOffset, gattr::kSize, 2},
                        {join_msg::kInstanceOffset, 2, 2},
                        {join_msg::kNameOffset, kNameSize, 1}},
                       join_msg::kSize, 4));
static_assert(laid_out({{protocol_hdr::kTokenOffset, 4, 4},
                        {protocol_hdr::kProtocolTokenOffset, protocol_token::kSize, 4},
                        {protocol_hdr::kProviderOffset, provider::kSize, 2}},
                       protocol_hdr::kSize, 4));
// The 16-byte head, a word and the time limit end at 22, rounded to 24. The request asserts below
// start their own members from this rounded end.
static_assert(laid_out({{proposal_fixed::kHeadOffset, protocol_hdr::kSize, 4},
                        {proposal_fixed::kPhasesOffset, 4, 4},
                        {proposal_fixed::kTimeLimitOffset, 2, 2}},
                       proposal_fixed::kSize, 4));
// The state's size stands at 24 and its bytes at 28. The 4 added for the least size are the bytes
// that follow the state, which makes 32 for an empty one.
static_assert(state_msg::kSizeOffset == proposal_fixed::kSize && state_msg::kStateOffset == state_msg::kSizeOffset + 4 &&
              state_msg::kLeastSize == state_msg::kStateOffset + 4);
// Unlike the state, the message has nothing after it, so the least size is where its bytes begin,
// 28.
static_assert(message_msg::kLengthOffset == proposal_fixed::kSize &&
              message_msg::kMessageOffset == message_msg::kLengthOffset + 4 &&
              message_msg::kLeastSize == message_msg::kMessageOffset);
static_assert(leave_msg::kCodeOffset == proposal_fixed::kSize && leave_msg::kSize == leave_msg::kCodeOffset + 4);
// The providers begin at 32. The two fours in the least size are the flag's length word and the
// four bytes after the flag, so a request without providers and flag is 40 bytes.
static_assert(expel_msg::kPhaseOffset == proposal_fixed::kSize && expel_msg::kCountOffset == expel_msg::kPhaseOffset + 4 &&
              expel_msg::kProvidersOffset == expel_msg::kCountOffset + 4 &&
              expel_msg::kLeastSize == expel_msg::kProvidersOffset + 4 + 4);
static_assert(laid_out({{subscribe_msg::kTokenOffset, 4, 4},
                        {subscribe_msg::kCtrlOffset, 4, 4},
                        {subscribe_msg::kNameOffset, kNameSize, 1}},
                       subscribe_msg::kSize, 4));
// The check stops where the state's bytes begin, at 28, since the message's length word has no
// fixed place: it follows the state.
static_assert(laid_out({{vote_msg::kTokenOffset, 4, 4},
                        {vote_msg::kProtocolTokenOffset, protocol_token::kSize, 4},
                        {vote_msg::kProviderOffset, provider::kSize, 2},
                        {vote_msg::kVoteOffset, 4, 4},
                        {vote_msg::kDefaultVoteOffset, 4, 4},
                        {vote_msg::kStateSizeOffset, 4, 4}},
                       vote_msg::kStateOffset, 4));
static_assert(vote_msg::kLeastSize == vote_msg::kStateOffset + 4);
static_assert(laid_out({{responsiveness_msg::kRcOffset, 4, 4}, {responsiveness_msg::kTokenOffset, protocol_token::kSize, 4}},
                       responsiveness_msg::kSize, 4));
// The backlevel words are checked as part of the layout although the record does not hold them.
// They come after the attributes, whose end may need padding to reach a multiple of 4.
static_assert(laid_out({{change_attributes_msg::kHeadOffset, protocol_hdr::kSize, 4},
                        {change_attributes_msg::kPhasesOffset, 4, 4},
                        {change_attributes_msg::kTimeLimitOffset, 2, 2},
                        {change_attributes_msg::kValidReflOffset, 2, 2},
                        {change_attributes_msg::kAttrOffset, gattr::kSize, 2},
                        {change_attributes_msg::kBacklevelOffset, change_attributes_msg::kBacklevelSize, 4}},
                       change_attributes_msg::kSize, 4));

// ---- Shared records

bool take(Reader &r, msg_hdr &o) { return r.u16(o.type) && r.u16(o.length); }
// The length is written as the caller gives it; it is not worked out here and has 16 bits, so
// 65535 is the largest it can say.
bool put(Writer &w, const msg_hdr &i) { return w.u16(i.type) && w.u16(i.length); }
size_t body_size(const msg_hdr &) { return msg_hdr::kSize; }

bool take(Reader &r, provider &o) { return r.u16(o.instance) && r.u16(o.node); }
bool put(Writer &w, const provider &i) { return w.u16(i.instance) && w.u16(i.node); }
size_t body_size(const provider &) { return provider::kSize; }

// The two words are read as plain values. Whether the token matches a running protocol is not a
// question for this layer.
bool take(Reader &r, protocol_token &o) { return r.u32(o.sequence_number) && r.u32(o.group_state_level); }
bool put(Writer &w, const protocol_token &i) { return w.u32(i.sequence_number) && w.u32(i.group_state_level); }
size_t body_size(const protocol_token &) { return protocol_token::kSize; }

bool take(Reader &r, lowest_group_level &o) { return r.u16(o.lowest_daemon_level) && r.u16(o.lowest_client_level); }
bool put(Writer &w, const lowest_group_level &i) { return w.u16(i.lowest_daemon_level) && w.u16(i.lowest_client_level); }
size_t body_size(const lowest_group_level &) { return lowest_group_level::kSize; }

bool take(Reader &r, limits &o)
{
    // The three limits are signed and taken without a range test, so negative values reach the
    // caller as they are.
    return r.i32(o.max_provider_message_length) && r.i32(o.max_state_value_length) && r.i32(o.max_group_name_length);
}
bool put(Writer &w, const limits &i)
{
    return w.i32(i.max_provider_message_length) && w.i32(i.max_state_value_length) && w.i32(i.max_group_name_length);
}
size_t body_size(const limits &) { return limits::kSize; }

bool take(Reader &r, gattr &o)
{
    // No step to an offset is needed: the twelve members follow one another without padding. The
    // names are fields of a fixed size, and `length` is carried as a value that does not decide
    // how much is read.
    return r.i16(o.qgs_version) && r.i16(o.length) && r.i16(o.supp_version) && r.u16(o.batch_control) &&
           r.u16(o.num_phases) && r.u16(o.src_refl_num_phases) && r.u16(o.default_vote) && r.u16(o.merge_ctrl) &&
           r.u16(o.time_limit) && r.u16(o.src_refl_time_limit) && r.text(o.group_name, kNameSize) &&
           r.text(o.src_grp_name, kNameSize);
}
bool put(Writer &w, const gattr &i)
{
    return w.i16(i.qgs_version) && w.i16(i.length) && w.i16(i.supp_version) && w.u16(i.batch_control) &&
           w.u16(i.num_phases) && w.u16(i.src_refl_num_phases) && w.u16(i.default_vote) && w.u16(i.merge_ctrl) &&
           w.u16(i.time_limit) && w.u16(i.src_refl_time_limit) && w.text(i.group_name, kNameSize) &&
           w.text(i.src_grp_name, kNameSize);
}
size_t body_size(const gattr &) { return gattr::kSize; }

bool take(Reader &r, responsiveness_transfer &o)
{
    // The walk stops at 10 after the time limit and moves to 16, over the padding and the counter
    // location. The location is not kept in the record.
    const size_t b = r.offset();
    return r.u32(o.type) && r.u32(o.interval) && r.u16(o.response_time_limit) &&
           r.to(b + responsiveness_transfer::kCounterLengthOffset) && r.u32(o.counter_length);
}
bool put(Writer &w, const responsiveness_transfer &i)
{
    // The writer stops at the counter location instead of jumping over it, because that word is
    // written as zero. The bytes take skips are thus the same for every message put writes.
    const size_t b = w.offset();
    return w.u32(i.type) && w.u32(i.interval) && w.u16(i.response_time_limit) &&
           w.to(b + responsiveness_transfer::kCounterLocationOffset) && w.u32(0) && w.u32(i.counter_length);
}
size_t body_size(const responsiveness_transfer &) { return responsiveness_transfer::kSize; }

// The interface name ends at a zero inside its 16 bytes: the client library may hand
// out the entry's own bytes as the name's text.
bool take(Reader &r, adapter_info &o)
{
    // After the name the walk is at 26 from the entry's start and moves to 28. In a list the
    // entries follow at 36-byte steps, so the start has to be taken anew for each.
    const size_t b = r.offset();
    return r.u32(o.ip_addr) && r.i16(o.node_number) && r.i16(o.configured) && r.i16(o.number_of_adapters_in_node) &&
           r.zero_ended_text(o.interface_name, adapter_info::kInterfaceSize) && r.to(b + adapter_info::kNameIndexOffset) &&
           r.i32(o.hb_network_name_index) && r.i32(o.hb_network_type_index);
}
bool put(Writer &w, const adapter_info &i)
{
    // The name needs its zero inside the field, so 15 bytes are the most it can have; the same
    // call on the reading side relies on that zero.
    const size_t b = w.offset();
    return w.u32(i.ip_addr) && w.i16(i.node_number) && w.i16(i.configured) && w.i16(i.number_of_adapters_in_node) &&
           w.zero_ended_text(i.interface_name, adapter_info::kInterfaceSize) && w.to(b + adapter_info::kNameIndexOffset) &&
           w.i32(i.hb_network_name_index) && w.i32(i.hb_network_type_index);
}
size_t body_size(const adapter_info &) { return adapter_info::kSize; }

// ---- Requests

namespace {

// A deactivate script is a path and the one zero that ends it, or nothing. The daemon
// runs it: a path that does not end at its zero would be read past its bytes, and one
// with a zero inside would run another program than the one the bytes name.
bool script_path(Bytes s) { return s.empty() || (s.back() == 0 && !memchr(s.data(), 0, s.size() - 1)); }
// The working directory the script runs in is all of its bytes: a zero among them would
// make the directory used another than the one they name.
bool directory_path(Bytes d) { return d.empty() || !memchr(d.data(), 0, d.size()); }

} // namespace

bool take(Reader &r, init_msg &o)
{
    // Both lengths are met before either string, with other members between them, so they wait in
    // locals. The strings then follow in the order of their lengths, script first, and each is
    // tested as soon as it is read. The element size is 1 because the lengths count bytes.
    size_t script = 0, cwd = 0;
    // The lengths are read in their places; the strings follow the fixed part.
    return r.i32(o.pid) && take(r, o.responsiveness) && take_count(r, script, 1) && r.i32(o.supp_version) &&
           r.u32(o.supp_euid) && r.u32(o.supp_egid) && take_count(r, cwd, 1) && r.u32(o.sock_ctrl) &&
           r.bytes(o.deactivate_script, script) && (script_path(o.deactivate_script) || r.refuse()) &&
           r.bytes(o.cwd, cwd) && (directory_path(o.cwd) || r.refuse()) && r.skip(init_msg::kTrailerSize);
}
bool put(Writer &w, const init_msg &i)
{
    // These are the two tests take makes, run before the first byte goes out, so the writer does
    // not send a script or a directory its own reader would refuse.
    if (!script_path(i.deactivate_script) || !directory_path(i.cwd))
        return w.refuse();
    // The sizes are tested before the casts to 32 bits below. The order of the lengths and of the
    // strings must stay that of take, since nothing in the message marks which string is which.
    return fits_i32(i.deactivate_script.size()) && fits_i32(i.cwd.size()) && w.i32(i.pid) &&
           put(w, i.responsiveness) && w.i32(int32_t(i.deactivate_script.size())) && w.i32(i.supp_version) &&
           w.u32(i.supp_euid) && w.u32(i.supp_egid) && w.i32(int32_t(i.cwd.size())) && w.u32(i.sock_ctrl) &&
           w.bytes(i.deactivate_script) && w.bytes(i.cwd) && w.zeros(init_msg::kTrailerSize);
}
// The script's size includes its ending zero: a path of 6 characters adds 7 bytes.
size_t body_size(const init_msg &i) { return init_msg::kLeastSize + i.deactivate_script.size() + i.cwd.size(); }

bool take(Reader &r, join_msg &o)
{
    // The name is the last member, and the record's size is rounded to 4. The final step takes in
    // that padding, so a body that ends with the name's last byte is refused if padding belongs
    // after it.
    const size_t b = r.offset();
    return r.i32(o.provider_token) && take(r, o.grp_attr) && r.i16(o.provider_instance) &&
           r.text(o.provider_name, kNameSize) && r.to(b + join_msg::kSize);
}
bool put(Writer &w, const join_msg &i)
{
    const size_t b = w.offset();
    return w.i32(i.provider_token) && put(w, i.grp_attr) && w.i16(i.provider_instance) &&
           w.text(i.provider_name, kNameSize) && w.to(b + join_msg::kSize);
}
size_t body_size(const join_msg &) { return join_msg::kSize; }

// These 16 bytes open the proposals and the attribute change. A vote carries the same three
// members in the same order, but as members of its own.
bool take(Reader &r, protocol_hdr &o) { return r.i32(o.provider_token) && take(r, o.token) && take(r, o.prov); }
bool put(Writer &w, const protocol_hdr &i) { return w.i32(i.provider_token) && put(w, i.token) && put(w, i.prov); }
size_t body_size(const protocol_hdr &) { return protocol_hdr::kSize; }

bool take(Reader &r, proposal_fixed &o)
{
    // The members end at 22 and the step to 24 passes the padding. The state, message, leave and
    // expel requests read their own words right after this call and depend on it.
    const size_t b = r.offset();
    return take(r, o.head) && r.u32(o.num_phases) && r.u16(o.time_limit) && r.to(b + proposal_fixed::kSize);
}
bool put(Writer &w, const proposal_fixed &i)
{
    // The same step on the writing side keeps the next request's words at 24; without it they
    // would start at 22 and be read two bytes off.
    const size_t b = w.offset();
    return put(w, i.head) && w.u32(i.num_phases) && w.u16(i.time_limit) && w.to(b + proposal_fixed::kSize);
}
size_t body_size(const proposal_fixed &) { return proposal_fixed::kSize; }

// The state value is followed by four unset bytes.
bool take(Reader &r, state_msg &o) { return take(r, o.fixed) && take_counted(r, o.state, true) && r.skip(4); }
// The four bytes after the state are written as zeros, and take skips them without looking at
// them. They are not padding: they follow the state at whatever offset it ends.
bool put(Writer &w, const state_msg &i) { return put(w, i.fixed) && put_counted(w, i.state) && w.zeros(4); }
// A state of 5 bytes gives 32 + 5 = 37 bytes; the size is not rounded.
size_t body_size(const state_msg &i) { return state_msg::kLeastSize + i.state.size(); }

// The message is the last thing in the body, with no bytes behind it, in contrast to the state
// request.
bool take(Reader &r, message_msg &o) { return take(r, o.fixed) && take_counted(r, o.message, true); }
bool put(Writer &w, const message_msg &i) { return put(w, i.fixed) && put_counted(w, i.message); }
size_t body_size(const message_msg &i) { return message_msg::kLeastSize + i.message.size(); }

bool take(Reader &r, leave_msg &o) { return take(r, o.fixed) && r.u32(o.leave_code); }
bool put(Writer &w, const leave_msg &i) { return put(w, i.fixed) && w.u32(i.leave_code); }
size_t body_size(const leave_msg &) { return leave_msg::kSize; }

// The flag is followed by four unset bytes; a longer flag than a writer may send is
// refused.
bool take(Reader &r, expel_msg &o)
{
    // The count is needed before the list and not after it: the vector's size stands for it in the
    // record.
    size_t count = 0;
    // The provider count and the flag's length are separate words, the second standing after the
    // list, so the list has to be read before the flag can be found.
    if (!(take(r, o.fixed) && r.i32(o.deactivate_phase) && take_count(r, count, provider::kSize) &&
          take_list(r, count, o.providers) && take_counted(r, o.flag, true)))
        return false;
    // The cap is tested after the flag is read, and a flag of just kMaxExpelFlag bytes is still
    // accepted. Both outcomes end the read: the four last bytes are passed, or the request is
    // refused.
    return o.flag.size() <= kMaxExpelFlag ? r.skip(4) : r.refuse();
}
bool put(Writer &w, const expel_msg &i)
{
    // Both limits are tested ahead of the first write, so a refused request has put none of its
    // bytes into the message. The flag's cap is the one take applies.
    if (i.flag.size() > kMaxExpelFlag || !fits_i32(i.providers.size()))
        return w.refuse();
    return put(w, i.fixed) && w.i32(i.deactivate_phase) && w.i32(int32_t(i.providers.size())) &&
           put_list(w, i.providers) && put_counted(w, i.flag) && w.zeros(4);
}
size_t body_size(const expel_msg &i)
{
    // Two providers and a flag of 3 bytes make 40 + 8 + 3 = 51 bytes.
    return expel_msg::kLeastSize + provider::kSize * i.providers.size() + i.flag.size();
}

bool take(Reader &r, subscribe_msg &o)
{
    // The name is a field of fixed size and comes last, so the request's length does not depend on
    // how long the name is.
    return r.i32(o.subscriber_token) && r.u32(o.subscription_ctrl) && r.text(o.group_name, kNameSize);
}
bool put(Writer &w, const subscribe_msg &i)
{
    return w.i32(i.subscriber_token) && w.u32(i.subscription_ctrl) && w.text(i.group_name, kNameSize);
}
size_t body_size(const subscribe_msg &) { return subscribe_msg::kSize; }

// The subscriber's token is the whole body; it is the number the subscription request carried as
// its first word.
bool take(Reader &r, unsubscribe_msg &o) { return r.i32(o.subscriber_token); }
bool put(Writer &w, const unsubscribe_msg &i) { return w.i32(i.subscriber_token); }
size_t body_size(const unsubscribe_msg &) { return unsubscribe_msg::kSize; }

bool take(Reader &r, vote_msg &o)
{
    // The state and the message are two counted values back to back. With a state of 5 bytes the
    // message's length word stands at 28 + 5 = 33, unaligned, so it can be found just by reading
    // the state first.
    return r.i32(o.provider_token) && take(r, o.token) && take(r, o.prov) && r.u32(o.vote_value) &&
           r.u32(o.default_vote_value) && take_counted(r, o.state, true) && take_counted(r, o.message, true);
}
bool put(Writer &w, const vote_msg &i)
{
    // Both counts are written even for empty values, because take expects two length words in
    // every vote.
    return w.i32(i.provider_token) && put(w, i.token) && put(w, i.prov) && w.u32(i.vote_value) &&
           w.u32(i.default_vote_value) && put_counted(w, i.state) && put_counted(w, i.message);
}
// The 32 bytes are the fixed part with both length words, so a vote with a 5-byte state and a
// 10-byte message is 47 bytes long.
size_t body_size(const vote_msg &i) { return vote_msg::kLeastSize + i.state.size() + i.message.size(); }

bool take(Reader &r, responsiveness_msg &o) { return r.u32(o.responsive_rc) && take(r, o.token); }
bool put(Writer &w, const responsiveness_msg &i) { return w.u32(i.responsive_rc) && put(w, i.token); }
size_t body_size(const responsiveness_msg &) { return responsiveness_msg::kSize; }

bool take(Reader &r, change_attributes_msg &o)
{
    // The start is kept for the last step alone, which passes the padding after the attributes and
    // the backlevel words together.
    const size_t b = r.offset();
    // Here a 16-bit value fills the two bytes that are padding in proposal_fixed, so the
    // attributes follow at 24 without a step. That is also why this request reads the head and the
    // two proposal values itself.
    return take(r, o.head) && r.u32(o.num_phases) && r.u16(o.time_limit) && r.i16(o.valid_src_ref_given) &&
           take(r, o.grp_attr) && r.to(b + change_attributes_msg::kSize);
}
bool put(Writer &w, const change_attributes_msg &i)
{
    const size_t b = w.offset();
    // The writer moves to the backlevel place and writes its two words as zeros. Ending the record
    // before them would make it 8 bytes short, and take would refuse it.
    return put(w, i.head) && w.u32(i.num_phases) && w.u16(i.time_limit) && w.i16(i.valid_src_ref_given) &&
           put(w, i.grp_attr) && w.to(b + change_attributes_msg::kBacklevelOffset) && w.u32(0) && w.u32(0);
}
size_t body_size(const change_attributes_msg &) { return change_attributes_msg::kSize; }

// The body is one word, of the same form as that of unsubscribe_msg. The two bytes forms cannot be
// told apart by themselves, so the message's type has to decide which record is read.
bool take(Reader &r, goodbye_msg &o) { return r.i32(o.provider_token); }
bool put(Writer &w, const goodbye_msg &i) { return w.i32(i.provider_token); }
size_t body_size(const goodbye_msg &) { return goodbye_msg::kSize; }

} // namespace qgs_wire
