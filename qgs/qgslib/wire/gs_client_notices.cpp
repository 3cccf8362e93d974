// The notifications of the client protocol and their tagged fields. A protocol
// notification's fields follow one another without padding and are walked by the sizes
// their values give (a count, a size word); a subscription notification's are padded to
// 4 bytes and walked by each field's length word. Either walk ends at an id it does not
// know, as the client library's does.
#include <gs_client_wire.h>

#include <utility>

#include "gs_wire_internal.h"

namespace qgs_wire {

// ---- Layouts

static_assert(laid_out({{responsiveness_request::kTypeOffset, 4, 4},
                        {responsiveness_request::kTransferOffset, responsiveness_transfer::kSize, 4},
                        {responsiveness_request::kTokenOffset, protocol_token::kSize, 4}},
                       responsiveness_request::kSize, 4));
// The copied request has no size of its own in the head, so the check ends where its bytes begin:
// four words, 16 bytes.
static_assert(laid_out({{delayed_error_hdr::kTypeOffset, 4, 4},
                        {delayed_error_hdr::kRequestTokenOffset, 4, 4},
                        {delayed_error_hdr::kProtocolTypeOffset, 4, 4},
                        {delayed_error_hdr::kRcOffset, 4, 4}},
                       delayed_error_hdr::kRequestOffset, 4));
// The four words and the 2-byte time limit end at 18, and the alignment of 4 rounds that to 20.
// The next assert ties the two words that follow to this rounded end, which is why take and put
// jump to kPresentOffset instead of going straight on after the time limit.
static_assert(laid_out({{proposal_msg_hdr::kTypeOffset, 4, 4},
                        {proposal_msg_hdr::kProviderTokenOffset, 4, 4},
                        {proposal_msg_hdr::kProtocolTypeOffset, 4, 4},
                        {proposal_msg_hdr::kSummaryOffset, 4, 4},
                        {proposal_msg_hdr::kTimeLimitOffset, 2, 2}},
                       proposal_msg_hdr::kNotificationHdrSize, 4));
static_assert(proposal_msg_hdr::kPresentOffset == proposal_msg_hdr::kNotificationHdrSize &&
              proposal_msg_hdr::kCachedOffset == after(proposal_msg_hdr::kPresentOffset, 4, 4) &&
              proposal_msg_hdr::kSize == after(proposal_msg_hdr::kCachedOffset, 4, 4));
static_assert(laid_out({{announcement_hdr::kTypeOffset, 4, 4},
                        {announcement_hdr::kProviderTokenOffset, 4, 4},
                        {announcement_hdr::kSummaryOffset, 4, 4},
                        {announcement_hdr::kCountOffset, 4, 4}},
                       announcement_hdr::kProvidersOffset, 4));
static_assert(laid_out({{subscription_notification_hdr::kTypeOffset, 4, 4},
                        {subscription_notification_hdr::kSubscriberTokenOffset, 4, 4},
                        {subscription_notification_hdr::kSubscriptionTypeOffset, 4, 4}},
                       subscription_notification_hdr::kSize, 4));
// The id is plain bytes after a 2-byte length, so its end need not fall on a multiple of 4. The
// record's size is rounded up, and both take and put finish by moving to kSize.
static_assert(laid_out({{ffdc_notification_hdr::kTypeOffset, 4, 4},
                        {ffdc_notification_hdr::kIdLengthOffset, 2, 2},
                        {ffdc_notification_hdr::kIdOffset, ffdc_notification_hdr::kIdSize, 1}},
                       ffdc_notification_hdr::kSize, 4));
// The node number ends at 6 while the limits need a multiple of 4, so two pad bytes stand between
// them and the limits begin at 8.
static_assert(laid_out({{nodenum_and_limits_notification_hdr::kTypeOffset, 4, 4},
                        {nodenum_and_limits_notification_hdr::kNodeOffset, 2, 2},
                        {nodenum_and_limits_notification_hdr::kLimitsOffset, limits::kSize, 4}},
                       nodenum_and_limits_notification_hdr::kSize, 4));
// Twelve words, 48 bytes, stand in front of every package. The last four describe the name and
// type slots and are filled in package 1; for another package put passes over them so that its
// entries still begin at 48.
static_assert(laid_out({{adapter_info_notification_hdr::kTypeOffset, 4, 4},
                        {adapter_info_notification_hdr::kAdaptersOffset, 4, 4},
                        {adapter_info_notification_hdr::kNodesOffset, 4, 4},
                        {adapter_info_notification_hdr::kNewAdaptersOffset, 4, 4},
                        {adapter_info_notification_hdr::kPackagesOffset, 4, 4},
                        {adapter_info_notification_hdr::kPackageOffset, 4, 4},
                        {adapter_info_notification_hdr::kEntriesOffset, 4, 4},
                        {adapter_info_notification_hdr::kConfigIdOffset, 4, 4},
                        {adapter_info_notification_hdr::kNamesOffset, 4, 4},
                        {adapter_info_notification_hdr::kTypesOffset, 4, 4},
                        {adapter_info_notification_hdr::kNameLengthOffset, 4, 4},
                        {adapter_info_notification_hdr::kTypeLengthOffset, 4, 4}},
                       adapter_info_notification_hdr::kSize, 4));
static_assert(laid_out({{msg_field::kIdOffset, 4, 4}, {msg_field::kLengthOffset, 4, 4}}, msg_field::kSize, 4));
static_assert(laid_out({{phase_info::kPhasesOffset, 2, 2}, {phase_info::kPhaseOffset, 2, 2}}, phase_info::kSize, 2));
static_assert(laid_out({{leave_info::kReasonOffset, 4, 4}, {leave_info::kCodeOffset, 4, 4}}, leave_info::kSize, 4));
static_assert(laid_out({{expel_info::kPhaseOffset, 4, 4}, {expel_info::kFlagLengthOffset, 4, 4}}, expel_info::kFlagOffset,
                       4));
// The alias word has its place in the layout although the record keeps no value for it: take skips
// it and put writes a zero there, which holds the value at 12 bytes.
static_assert(laid_out({{special_data_transfer::kLengthOffset, 4, 4},
                        {special_data_transfer::kFlagOffset, 4, 4},
                        {special_data_transfer::kAliasOffset, 4, 4}},
                       special_data_transfer::kSize, 4));
static_assert(laid_out({{special_block_transfer::kFlagOffset, 4, 4},
                        {special_block_transfer::kNextOffset, 4, 4},
                        {special_block_transfer::kEntriesCountOffset, 4, 4},
                        {special_block_transfer::kEntryLengthOffset, 4, 4}},
                       special_block_transfer::kEntriesOffset, 4));

// ---- Fixed notifications

bool take(Reader &r, responsiveness_request &o)
{
    // The type word is stored as it comes and not compared with the expected constant, so choosing
    // the right record for a body is up to the caller.
    return r.u32(o.notification_type) && take(r, o.transfer) && take(r, o.token);
}
bool put(Writer &w, const responsiveness_request &i)
{
    // The type written is the constant, whatever notification_type the record holds. The other
    // fixed notifications do the same, except the proposal head.
    return w.u32(GR_SV_RESPONSIVENESS_NOTIFICATION) && put(w, i.transfer) && put(w, i.token);
}
size_t body_size(const responsiveness_request &) { return responsiveness_request::kSize; }

// The copied request runs to the body's end.
bool take(Reader &r, delayed_error_hdr &o)
{
    // The operands of && run from left to right, so r.left() is asked after the four words are
    // taken and gives just the bytes behind them. Moving the call ahead of the words would ask for
    // 16 bytes too many.
    return r.u32(o.notification_type) && r.i32(o.request_token) && r.u32(o.protocol_type) &&
           r.i32(o.delayed_error_rc) && r.bytes(o.request, r.left());
}
bool put(Writer &w, const delayed_error_hdr &i)
{
    // The request goes out without a count, so its length is known to a reader from the body's end
    // alone. Nothing may be written after it in the same body.
    return w.u32(GR_SV_DELAYED_ERROR_NOTIFICATION) && w.i32(i.request_token) && w.u32(i.protocol_type) &&
           w.i32(i.delayed_error_rc) && w.bytes(i.request);
}
size_t body_size(const delayed_error_hdr &i) { return delayed_error_hdr::kRequestOffset + i.request.size(); }

// The head alone keeps the type it is given: 3, 4 or 5.
bool take(Reader &r, proposal_msg_hdr &o)
{
    // The start is kept because the offsets are relative to the record, while the reader's offset
    // counts from where its bytes begin. From the 18th byte the walk moves to the 20th, past the
    // padding, before it reads the two last words.
    const size_t b = r.offset();
    return r.u32(o.notification_type) && r.i32(o.provider_token) && r.u32(o.protocol_type) &&
           r.u32(o.summary_code) && r.u16(o.time_limit) && r.to(b + proposal_msg_hdr::kPresentOffset) &&
           r.u32(o.present_fields) && r.u32(o.use_cached_fields);
}
bool put(Writer &w, const proposal_msg_hdr &i)
{
    // The type and both field words are written as the record gives them. The put of a whole
    // proposal_notification therefore works out present_fields first and hands over a corrected
    // copy of the head.
    const size_t b = w.offset();
    return w.u32(i.notification_type) && w.i32(i.provider_token) && w.u32(i.protocol_type) &&
           w.u32(i.summary_code) && w.u16(i.time_limit) && w.to(b + proposal_msg_hdr::kPresentOffset) &&
           w.u32(i.present_fields) && w.u32(i.use_cached_fields);
}
size_t body_size(const proposal_msg_hdr &) { return proposal_msg_hdr::kSize; }

bool take(Reader &r, announcement_hdr &o)
{
    // The provider count is not a member of the record: it is taken together with the list, and
    // the vector's size stands for it afterwards.
    return r.u32(o.notification_type) && r.i32(o.provider_token) && r.u32(o.summary_code) &&
           take_counted_list(r, o.providers);
}
bool put(Writer &w, const announcement_hdr &i)
{
    return w.u32(GR_SV_ANNOUNCEMENT_NOTIFICATION) && w.i32(i.provider_token) && w.u32(i.summary_code) &&
           put_counted_list(w, i.providers);
}
size_t body_size(const announcement_hdr &i)
{
    // Three words and the count make 16 bytes, and a provider adds 4, so an announcement of three
    // providers is 16 + 12 = 28 bytes long.
    return announcement_hdr::kProvidersOffset + provider::kSize * i.providers.size();
}

bool take(Reader &r, subscription_notification_hdr &o)
{
    // These three words end at 12, a multiple of 4, so the fields that may follow start aligned
    // without padding after the head.
    return r.u32(o.notification_type) && r.i32(o.subscriber_token) && r.u32(o.subscription_type);
}
bool put(Writer &w, const subscription_notification_hdr &i)
{
    return w.u32(GR_SV_SUBSCRIPTION_NOTIFICATION) && w.i32(i.subscriber_token) && w.u32(i.subscription_type);
}
size_t body_size(const subscription_notification_hdr &) { return subscription_notification_hdr::kSize; }

bool take(Reader &r, ffdc_notification_hdr &o)
{
    const size_t b = r.offset();
    // The text field takes kIdSize bytes whatever ffdc_id_len says; the length is carried as a
    // separate value. The last step passes the padding, so that a body cut off inside it is
    // refused too.
    return r.u32(o.notification_type) && r.i16(o.ffdc_id_len) && r.text(o.ffdc_id, ffdc_notification_hdr::kIdSize) &&
           r.to(b + ffdc_notification_hdr::kSize);
}
bool put(Writer &w, const ffdc_notification_hdr &i)
{
    const size_t b = w.offset();
    // The length is written as the record holds it and is not worked out from ffdc_id, so the
    // caller sets both.
    return w.u32(GR_SV_NOTIFICATION_RESERVED_1) && w.i16(i.ffdc_id_len) &&
           w.text(i.ffdc_id, ffdc_notification_hdr::kIdSize) && w.to(b + ffdc_notification_hdr::kSize);
}
size_t body_size(const ffdc_notification_hdr &) { return ffdc_notification_hdr::kSize; }

bool take(Reader &r, nodenum_and_limits_notification_hdr &o)
{
    const size_t b = r.offset();
    // The step to kLimitsOffset passes the two pad bytes. Without it the first limit would be put
    // together from the padding and half of its own word.
    return r.u32(o.notification_type) && r.i16(o.node_number) &&
           r.to(b + nodenum_and_limits_notification_hdr::kLimitsOffset) && take(r, o.lim);
}
bool put(Writer &w, const nodenum_and_limits_notification_hdr &i)
{
    const size_t b = w.offset();
    return w.u32(GR_SV_NOTIFICATION_RESERVED_2) && w.i16(i.node_number) &&
           w.to(b + nodenum_and_limits_notification_hdr::kLimitsOffset) && put(w, i.lim);
}
size_t body_size(const nodenum_and_limits_notification_hdr &) { return nodenum_and_limits_notification_hdr::kSize; }

// ---- The adapter table

namespace {

using AdapterHdr = adapter_info_notification_hdr;

// Slots of `slot` bytes, each holding a zero-terminated text: a slot without its zero
// is refused (a client copying the text would run past the slot).
bool take_slots(Reader &r, size_t count, size_t slot, std::vector<std::string> &out)
{
    // The test divides instead of multiplying, so a huge count cannot overflow it, and it comes
    // before the vector grows, so memory stays bounded by the bytes at hand. With 40 bytes left
    // and slots of 16, 40 / 16 = 2, and a count of 3 is refused. A slot of zero is caught before
    // the division; a count of zero passes with whatever slot length.
    if (count > 0 && (slot == 0 || count > r.left() / slot))
        return r.refuse();
    // The old contents go, and the strings are made before they are filled. When a later slot
    // fails, the list holds the ones read so far and empty strings for the rest, so it has no use
    // after a false result.
    out.assign(count, std::string());
    for (std::string &s : out)
        if (!r.zero_ended_text(s, slot))
            return false;
    return true;
}

// A text with its zero must fit its slot.
bool put_slots(Writer &w, const std::vector<std::string> &in, int32_t slot)
{
    // The sign is tested before the conversion to size_t, which would turn a negative length into
    // a huge one. An empty list writes nothing and succeeds, which is why the sign for that case
    // is tested in the caller.
    for (const std::string &s : in)
        if (slot < 0 || !w.zero_ended_text(s, size_t(slot)))
            return w.refuse();
    return true;
}

} // namespace

bool take(Reader &r, adapter_info_notification_hdr &o)
{
    // The two counts live in locals because the record has no members for them: after reading, the
    // vectors' sizes carry them, and put writes those sizes back.
    int32_t names = 0, types = 0;
    if (!(r.u32(o.notification_type) && r.i32(o.number_of_configured_adapters) &&
          r.i32(o.number_of_configured_nodes) && r.i32(o.new_number_of_configured_adapters) &&
          r.i32(o.number_of_packages) && r.i32(o.package_number) && r.i32(o.number_of_entries) &&
          r.i32(o.adapter_config_id) && r.i32(names) && r.i32(types) && r.i32(o.hb_network_name_len) &&
          r.i32(o.hb_network_type_len)))
        return false;
    // A record may be used for one package after another, and a package fills either the name and
    // type lists or the entries. Clearing all three keeps the lists of an earlier package out of
    // the one being read.
    o.network_names.clear();
    o.network_types.clear();
    o.entries.clear();
    // Package 1 carries the slot tables and no entries. Its number_of_entries is kept as read and
    // not measured against the body, since no entry follows it here.
    if (o.package_number == 1) {
        // All four values are tested while they are still signed, because the calls below convert
        // them to size_t. The slot lengths are tested even when the counts are zero.
        if (names < 0 || types < 0 || o.hb_network_name_len < 0 || o.hb_network_type_len < 0)
            return r.refuse();
        // The names stand before the types, and the second call measures its count against what
        // the names have left over. Swapping the calls would cut the bytes at the wrong slot
        // length.
        return take_slots(r, size_t(names), size_t(o.hb_network_name_len), o.network_names) &&
               take_slots(r, size_t(types), size_t(o.hb_network_type_len), o.network_types);
    }
    // No package holds more entries than a writer may put in one.
    if (o.number_of_entries < 0 || size_t(o.number_of_entries) > kMaxAdapterEntries ||
        size_t(o.number_of_entries) > r.left() / adapter_info::kSize)
        return r.refuse();
    // The count has passed both bounds here: the fixed cap and the room in the body. An entry is
    // 36 bytes, so 100 bytes left allow 100 / 36 = 2 entries, and a count of 3 has been refused
    // before this call.
    return take_list(r, size_t(o.number_of_entries), o.entries);
}

bool put(Writer &w, const adapter_info_notification_hdr &i)
{
    const size_t b = w.offset();
    // The package number alone decides the form of the rest, as it does in take: 1 for the slot
    // tables, another number for entries. The limits that belong to that form are tested next,
    // before a byte is written.
    const bool first = i.package_number == 1;
    // A negative slot length is refused by the reader even over no slots.
    if (first ? !(fits_i32(i.network_names.size()) && fits_i32(i.network_types.size()) &&
                  i.hb_network_name_len >= 0 && i.hb_network_type_len >= 0)
              : i.entries.size() > kMaxAdapterEntries)
        return w.refuse();
    // These six words are common to both forms. The rest of the head differs, so the two branches
    // below write it themselves.
    if (!(w.u32(GR_SV_NOTIFICATION_RESERVED_3) && w.i32(i.number_of_configured_adapters) &&
          w.i32(i.number_of_configured_nodes) && w.i32(i.new_number_of_configured_adapters) &&
          w.i32(i.number_of_packages) && w.i32(i.package_number)))
        return false;
    // For entries the count comes from the vector and number_of_entries is passed by. Eight words
    // are written by then, 32 bytes, and the move to the head's end covers the four slot words, so
    // the entries start at 48.
    if (!first)
        return w.i32(int32_t(i.entries.size())) && w.i32(i.adapter_config_id) && w.to(b + AdapterHdr::kSize) &&
               put_list(w, i.entries);
    // Here number_of_entries goes out as given, since this package holds no entries to count. The
    // list counts come from the vectors, and their conversion to 32 bits was tested above.
    return w.i32(i.number_of_entries) && w.i32(i.adapter_config_id) && w.i32(int32_t(i.network_names.size())) &&
           w.i32(int32_t(i.network_types.size())) && w.i32(i.hb_network_name_len) && w.i32(i.hb_network_type_len) &&
           put_slots(w, i.network_names, i.hb_network_name_len) && put_slots(w, i.network_types, i.hb_network_type_len);
}

size_t body_size(const adapter_info_notification_hdr &i)
{
    // A negative slot length counts as zero, so the sum does not wrap round; put refuses such a
    // record anyway. Two names in slots of 32 and one type in a slot of 16 give 48 + 64 + 16 = 128
    // bytes.
    if (i.package_number == 1)
        return AdapterHdr::kSize + size_t(i.hb_network_name_len < 0 ? 0 : i.hb_network_name_len) * i.network_names.size() +
               size_t(i.hb_network_type_len < 0 ? 0 : i.hb_network_type_len) * i.network_types.size();
    // Two entries of 36 bytes after the 48-byte head make 120 bytes.
    return AdapterHdr::kSize + adapter_info::kSize * i.entries.size();
}

// ---- Field values

bool take(Reader &r, msg_field &o) { return r.u32(o.id) && r.i32(o.length); }
// The length is signed on the wire. The writers below go through put_head, which refuses a size
// that does not fit before it gets here.
bool put(Writer &w, const msg_field &i) { return w.u32(i.id) && w.i32(i.length); }
size_t body_size(const msg_field &) { return msg_field::kSize; }

bool take(Reader &r, phase_info &o) { return r.u16(o.num_phases) && r.u16(o.phase_number); }
bool put(Writer &w, const phase_info &i) { return w.u16(i.num_phases) && w.u16(i.phase_number); }
size_t body_size(const phase_info &) { return phase_info::kSize; }

// This 8-byte pair is used in lists by both kinds of notification: for the leave infos of a
// proposal and for the adapter deaths of a subscription.
bool take(Reader &r, leave_info &o) { return r.u32(o.voluntary_or_failure) && r.u32(o.voluntary_leave_code); }
bool put(Writer &w, const leave_info &i) { return w.u32(i.voluntary_or_failure) && w.u32(i.voluntary_leave_code); }
size_t body_size(const leave_info &) { return leave_info::kSize; }

bool take(Reader &r, special_data_transfer &o)
{
    // The third word is passed over and its value is lost, but it must be there: a value of 8
    // bytes is refused.
    return r.i32(o.gs_length) && r.u32(o.gs_flag) && r.skip(4);
}
// The alias word goes out as zero, so a record that was read and is written again does not bring
// back what stood there.
bool put(Writer &w, const special_data_transfer &i) { return w.i32(i.gs_length) && w.u32(i.gs_flag) && w.u32(0); }
size_t body_size(const special_data_transfer &) { return special_data_transfer::kSize; }

namespace {

// The value ends with the flag's last byte. The expel request differs in this: it has four more
// bytes after its flag.
bool take_expel_info(Reader &r, expel_info &o) { return r.u32(o.deactivate_phase) && take_counted(r, o.flag, false); }
bool put_expel_info(Writer &w, const expel_info &i) { return w.u32(i.deactivate_phase) && put_counted(w, i.flag); }

// An alias block up to the end of its entries (the four unset bytes after them are the
// field's padding to its length).
bool take_alias_block(Reader &r, special_block_transfer &o)
{
    if (!(r.u32(o.gs_special_flag) && r.skip(4) && r.i32(o.gs_special_num_entries) && r.i32(o.gs_special_length)))
        return false;
    // Both factors are tested while signed, since the widening below would turn a negative one
    // into an enormous unsigned value.
    if (o.gs_special_num_entries < 0 || o.gs_special_length < 0)
        return r.refuse();
    // Two non-negative 32-bit values multiply to less than 2^62, so the product is exact in 64
    // bits. In 32 bits, 65536 entries of 65536 bytes would come out as 0 and pass for an empty
    // block.
    const uint64_t n = uint64_t(o.gs_special_num_entries) * uint64_t(o.gs_special_length);
    // The comparison comes before the conversion to size_t, so the conversion cannot drop bits
    // even where size_t has 32 bits. The bytes left are those of the field's value, because the
    // walk hands over a reader of that value alone.
    return n <= r.left() ? r.bytes(o.entries, size_t(n)) : r.refuse();
}
bool put_alias_block(Writer &w, const special_block_transfer &i)
{
    // A negative factor counts as zero to keep the product small; the test below then refuses the
    // record for the negative value itself.
    const uint64_t n = uint64_t(i.gs_special_num_entries < 0 ? 0 : i.gs_special_num_entries) *
                       uint64_t(i.gs_special_length < 0 ? 0 : i.gs_special_length);
    // The entry bytes must be just what the two numbers promise, since a reader cuts the block by
    // them. Two entries of 8 bytes need 16 bytes in entries; 15 or 17 are refused.
    if (i.gs_special_num_entries < 0 || i.gs_special_length < 0 || n != i.entries.size())
        return w.refuse();
    return w.u32(i.gs_special_flag) && w.u32(0) && w.i32(i.gs_special_num_entries) && w.i32(i.gs_special_length) &&
           w.bytes(i.entries) && w.zeros(special_block_transfer::kTrailerSize);
}
size_t alias_block_size(const special_block_transfer &i)
{
    // The trailer counts as part of the block, as put_alias_block writes it. The sum may still be
    // odd; rounding is left to the caller.
    return special_block_transfer::kEntriesOffset + i.entries.size() + special_block_transfer::kTrailerSize;
}

// The 4 is the count in front of the bytes. No padding is added, so a value of 5 bytes counts as
// 9.
size_t counted_size(const Bytes &b) { return 4 + b.size(); }
template <class Entry>
size_t list_size(const std::vector<Entry> &l)
{
    return 4 + Entry::kSize * l.size();
}
// This rounds up to a multiple of 4 and leaves one alone: 9 becomes (9 + 3) / 4 * 4 = 12, 12 stays
// 12, and 0 stays 0.
size_t pad4(size_t n) { return (n + 3) / 4 * 4; }

// A field's head with the length of its value.
bool put_head(Writer &w, field_id id, size_t length)
{
    // The size is tested before it is narrowed to the signed length word; a larger one would
    // otherwise go out as a negative or a wrong length.
    return fits_i32(length) ? put(w, msg_field{id, int32_t(length)}) : w.refuse();
}

} // namespace

// ---- Protocol notifications

uint32_t proposal_fields::present() const
{
    // The rows may stand in whatever order, because their ids are or-ed together. A new field
    // needs a row here as well as a case in the writer, one in the reader, a line in body_size and
    // a place in kProtocolFieldOrder.
    const std::pair<bool, field_id> fields[] = {
        {bool(token), QGS_PROTOCOL_TOKEN_FIELD},
        {bool(lowest_level), QGS_LOWEST_GROUP_LEVEL_FIELD},
        {bool(phase), QGS_PHASE_INFO_FIELD},
        {bool(proposer), QGS_PROPOSING_PROVIDER_FIELD},
        {bool(whats_changed), QGS_WHATS_CHANGED_FIELD},
        {bool(current_providers), QGS_CURRENT_PROVIDERS_FIELD},
        {bool(changing_providers), QGS_CHANGING_PROVIDERS_FIELD},
        {bool(leave), QGS_LEAVE_INFO_FIELD},
        {bool(expel), QGS_EXPEL_INFO_FIELD},
        {bool(current_state), QGS_CURRENT_GROUP_STATE_FIELD},
        {bool(proposed_state), QGS_PROPOSED_GROUP_STATE_FIELD},
        {bool(source_state), QGS_SOURCE_GROUP_STATE_FIELD},
        {bool(provider_message), QGS_PROVIDER_MESSAGE_FIELD},
        {bool(new_attributes), QGS_NEW_ATTRIBUTES_FIELD},
    };
    uint32_t bits = 0;
    // Presence is whether the optional holds something, not what it holds: a whats_changed of 0 or
    // an empty provider list still sets its bit and is still written.
    for (const auto &[present, id] : fields)
        if (present)
            bits |= id;
    return bits;
}

namespace {

// Writes one field of a protocol notification when present: its head and its value.
bool put_proposal_field(Writer &w, field_id id, const proposal_fields &f)
{
    // An absent field writes nothing and counts as success, so the caller can go through the whole
    // order without asking. For a present one the length in the head must equal the bytes its
    // value writes, because take_by_lengths finds the next field by it.
    switch (id) {
    case QGS_PROTOCOL_TOKEN_FIELD:
        return !f.token || (put_head(w, id, protocol_token::kSize) && put(w, *f.token));
    case QGS_LOWEST_GROUP_LEVEL_FIELD:
        return !f.lowest_level || (put_head(w, id, lowest_group_level::kSize) && put(w, *f.lowest_level));
    case QGS_PHASE_INFO_FIELD:
        return !f.phase || (put_head(w, id, phase_info::kSize) && put(w, *f.phase));
    case QGS_PROPOSING_PROVIDER_FIELD:
        return !f.proposer || (put_head(w, id, provider::kSize) && put(w, *f.proposer));
    case QGS_WHATS_CHANGED_FIELD:
        return !f.whats_changed || (put_head(w, id, 4) && w.u32(*f.whats_changed));
    case QGS_CURRENT_PROVIDERS_FIELD:
        // Three providers give a length of 4 + 12 = 16, and the field with its 8-byte head takes
        // 24 bytes.
        return !f.current_providers ||
               (put_head(w, id, list_size(*f.current_providers)) && put_counted_list(w, *f.current_providers));
    case QGS_CHANGING_PROVIDERS_FIELD:
        return !f.changing_providers ||
               (put_head(w, id, list_size(*f.changing_providers)) && put_counted_list(w, *f.changing_providers));
    case QGS_LEAVE_INFO_FIELD:
        return !f.leave || (put_head(w, id, list_size(*f.leave)) && put_counted_list(w, *f.leave));
    case QGS_EXPEL_INFO_FIELD:
        // The 8 bytes before the flag are the phase and the flag's length; the flag follows as it
        // is, without rounding.
        return !f.expel || (put_head(w, id, expel_info::kFlagOffset + f.expel->flag.size()) && put_expel_info(w, *f.expel));
    case QGS_CURRENT_GROUP_STATE_FIELD:
        // A state of 5 bytes has the length 9, and the next head starts right after it, at an
        // offset that need not be a multiple of 4.
        return !f.current_state || (put_head(w, id, counted_size(*f.current_state)) && put_counted(w, *f.current_state));
    case QGS_PROPOSED_GROUP_STATE_FIELD:
        return !f.proposed_state ||
               (put_head(w, id, counted_size(*f.proposed_state)) && put_counted(w, *f.proposed_state));
    case QGS_SOURCE_GROUP_STATE_FIELD:
        return !f.source_state || (put_head(w, id, counted_size(*f.source_state)) && put_counted(w, *f.source_state));
    case QGS_PROVIDER_MESSAGE_FIELD:
        return !f.provider_message ||
               (put_head(w, id, counted_size(*f.provider_message)) && put_counted(w, *f.provider_message));
    case QGS_NEW_ATTRIBUTES_FIELD:
        return !f.new_attributes || (put_head(w, id, gattr::kSize) && put(w, *f.new_attributes));
    // An id that is in the order table but has no case here makes the whole write fail, even for a
    // record without that field, instead of dropping the field unnoticed.
    default:
        return w.refuse();
    }
}

// Reads one field's value by its id; false with `known` cleared for an id the walk does
// not know.
bool take_proposal_field(Reader &r, uint32_t id, proposal_fields &f, bool &known)
{
    // The flag tells the two kinds of false apart: with `known` set the value was bad, with it
    // cleared the id has no case and nothing was read from r.
    known = true;
    switch (id) {
    // emplace starts the value afresh, so when an id comes twice the later field replaces the
    // earlier one. It also means that a field whose read fails is left engaged and half filled,
    // which matters to no one as long as a false result drops the record.
    case QGS_PROTOCOL_TOKEN_FIELD: return take(r, f.token.emplace());
    case QGS_LOWEST_GROUP_LEVEL_FIELD: return take(r, f.lowest_level.emplace());
    case QGS_PHASE_INFO_FIELD: return take(r, f.phase.emplace());
    case QGS_PROPOSING_PROVIDER_FIELD: return take(r, f.proposer.emplace());
    case QGS_WHATS_CHANGED_FIELD: return r.u32(f.whats_changed.emplace());
    case QGS_CURRENT_PROVIDERS_FIELD: return take_counted_list(r, f.current_providers.emplace());
    case QGS_CHANGING_PROVIDERS_FIELD: return take_counted_list(r, f.changing_providers.emplace());
    case QGS_LEAVE_INFO_FIELD: return take_counted_list(r, f.leave.emplace());
    case QGS_EXPEL_INFO_FIELD: return take_expel_info(r, f.expel.emplace());
    case QGS_CURRENT_GROUP_STATE_FIELD: return take_counted(r, f.current_state.emplace(), false);
    case QGS_PROPOSED_GROUP_STATE_FIELD: return take_counted(r, f.proposed_state.emplace(), false);
    case QGS_SOURCE_GROUP_STATE_FIELD: return take_counted(r, f.source_state.emplace(), false);
    case QGS_PROVIDER_MESSAGE_FIELD: return take_counted(r, f.provider_message.emplace(), false);
    case QGS_NEW_ATTRIBUTES_FIELD: return take(r, f.new_attributes.emplace());
    default: known = false; return false;
    }
}

} // namespace

bool take(Reader &r, proposal_notification &o)
{
    // Fields and stopped_at are reset before the first read, so nothing of an earlier notification
    // stays in a reused record. stopped_at keeps its 0 when the walk reaches the end of the body.
    o.fields = proposal_fields();
    o.stopped_at = 0;
    if (!take(r, o.head))
        return false;
    // A head with nothing after it is a complete notification. Once a byte is left over a whole
    // field head must follow, so a remainder of 1 to 7 bytes is refused.
    while (r.left() > 0) {
        msg_field head;
        bool known = false;
        if (!take(r, head))
            return false;
        // The length in the head is not used: reading the value moves r to the next head. The
        // fields found are not compared with present_fields either.
        if (!take_proposal_field(r, head.id, o.fields, known)) {
            if (known)
                return false;
            // An unknown id is a normal end. The fields before it are kept, the id is noted, and
            // the bytes after its head stay unread.
            o.stopped_at = head.id;
            return true;
        }
    }
    return true;
}

bool take_by_lengths(Reader &r, proposal_notification &o)
{
    // The result has the same form as that of take, and for a body written by put both give the
    // same fields. They differ where a length word is larger than its value.
    o.fields = proposal_fields();
    o.stopped_at = 0;
    if (!take(r, o.head))
        return false;
    while (r.left() > 0) {
        msg_field head;
        if (!take(r, head))
            return false;
        // The id is looked up before the length is touched, so an unknown field ends the walk even
        // if its length is negative or too large.
        bool known = false;
        for (field_id id : kProtocolFieldOrder)
            known = known || id == head.id;
        if (!known) {
            o.stopped_at = head.id;
            return true;
        }
        // The value is read inside its length word, and the walk goes on after it.
        Bytes inside;
        if (head.length < 0 || !r.bytes(inside, size_t(head.length)))
            return r.refuse();
        // The inner reader holds this value alone, so a count inside it cannot reach into the next
        // field. Bytes it leaves over are passed: a phase_info of 4 bytes under a length of 12 is
        // read, and the next head is looked for 12 bytes on, where take would look after 4.
        Reader in(inside);
        // The inner reader has failed and not r, so r is refused by hand. An id that is in the
        // order table without a case in the reader ends here as well.
        if (!take_proposal_field(in, head.id, o.fields, known))
            return r.refuse();
    }
    return true;
}

bool put(Writer &w, const proposal_notification &i)
{
    // The head is copied because the caller's record is const and its present_fields may not match
    // its fields. The word sent is the one computed from them; use_cached_fields goes out as it
    // is.
    proposal_msg_hdr head = i.head;
    head.present_fields = i.fields.present();
    if (!put(w, head))
        return false;
    // The order comes from the table and not from the record. body_size needs no order, but it
    // must count the same fields with the same sizes.
    for (field_id id : kProtocolFieldOrder)
        if (!put_proposal_field(w, id, i.fields))
            return false;
    return true;
}

size_t body_size(const proposal_notification &i)
{
    const proposal_fields &f = i.fields;
    size_t n = proposal_msg_hdr::kSize;
    // A present field adds its 8-byte head and its value. With a token and a phase the body is 28
    // + (8 + 8) + (8 + 4) = 56 bytes.
    auto field = [&n](bool present, size_t value) {
        if (present)
            n += msg_field::kSize + value;
    };
    field(bool(f.token), protocol_token::kSize);
    field(bool(f.lowest_level), lowest_group_level::kSize);
    field(bool(f.phase), phase_info::kSize);
    field(bool(f.proposer), provider::kSize);
    field(bool(f.whats_changed), 4);
    // The second argument is worked out even when the field is absent, so it has to test the
    // optional itself before it looks inside.
    field(bool(f.current_providers), f.current_providers ? list_size(*f.current_providers) : 0);
    field(bool(f.changing_providers), f.changing_providers ? list_size(*f.changing_providers) : 0);
    field(bool(f.leave), f.leave ? list_size(*f.leave) : 0);
    field(bool(f.expel), f.expel ? expel_info::kFlagOffset + f.expel->flag.size() : 0);
    field(bool(f.current_state), f.current_state ? counted_size(*f.current_state) : 0);
    field(bool(f.proposed_state), f.proposed_state ? counted_size(*f.proposed_state) : 0);
    field(bool(f.source_state), f.source_state ? counted_size(*f.source_state) : 0);
    field(bool(f.provider_message), f.provider_message ? counted_size(*f.provider_message) : 0);
    field(bool(f.new_attributes), gattr::kSize);
    return n;
}

// ---- Subscription notifications

namespace {

// The value's length word of one subscription field (padding included), 0 when absent.
size_t subscription_value_size(field_id id, const subscription_fields &f)
{
    // The rounding stands where a value can have an odd size, the state and the alias blocks. The
    // others are multiples of 4 by their layout: 4 + 4n for providers, 4 + 8n for adapter deaths,
    // 12 for the special data.
    switch (id) {
    case QGS_CURRENT_GROUP_STATE_FIELD: return f.state ? pad4(counted_size(*f.state)) : 0;
    case QGS_CURRENT_PROVIDERS_FIELD: return f.membership ? list_size(*f.membership) : 0;
    case QGS_CHANGING_PROVIDERS_FIELD: return f.changing ? list_size(*f.changing) : 0;
    case QGS_SUBSCRIPTION_SPECIAL_FIELD: return f.special ? special_data_transfer::kSize : 0;
    case QGS_LEAVE_INFO_FIELD: return f.adapter_deaths ? list_size(*f.adapter_deaths) : 0;
    // Entries of 10 bytes make a block of 16 + 10 + 4 = 30, and the length word says 32.
    case QGS_CURRENT_ADAPTER_ALIAS_INFO: return f.current_aliases ? pad4(alias_block_size(*f.current_aliases)) : 0;
    case QGS_CHANGING_ADAPTER_ALIAS_INFO: return f.changing_aliases ? pad4(alias_block_size(*f.changing_aliases)) : 0;
    default: return 0;
    }
}

bool subscription_field_present(field_id id, const subscription_fields &f)
{
    switch (id) {
    case QGS_CURRENT_GROUP_STATE_FIELD: return bool(f.state);
    case QGS_CURRENT_PROVIDERS_FIELD: return bool(f.membership);
    case QGS_CHANGING_PROVIDERS_FIELD: return bool(f.changing);
    case QGS_SUBSCRIPTION_SPECIAL_FIELD: return bool(f.special);
    case QGS_LEAVE_INFO_FIELD: return bool(f.adapter_deaths);
    case QGS_CURRENT_ADAPTER_ALIAS_INFO: return bool(f.current_aliases);
    case QGS_CHANGING_ADAPTER_ALIAS_INFO: return bool(f.changing_aliases);
    default: return false;
    }
}

bool put_subscription_value(Writer &w, field_id id, const subscription_fields &f)
{
    // The optionals are opened without a test, so subscription_field_present must have said yes
    // for this id first. The values go out without padding; the caller adds it.
    switch (id) {
    case QGS_CURRENT_GROUP_STATE_FIELD: return put_counted(w, *f.state);
    case QGS_CURRENT_PROVIDERS_FIELD: return put_counted_list(w, *f.membership);
    case QGS_CHANGING_PROVIDERS_FIELD: return put_counted_list(w, *f.changing);
    case QGS_SUBSCRIPTION_SPECIAL_FIELD: return put(w, *f.special);
    case QGS_LEAVE_INFO_FIELD: return put_counted_list(w, *f.adapter_deaths);
    case QGS_CURRENT_ADAPTER_ALIAS_INFO: return put_alias_block(w, *f.current_aliases);
    case QGS_CHANGING_ADAPTER_ALIAS_INFO: return put_alias_block(w, *f.changing_aliases);
    default: return w.refuse();
    }
}

bool take_subscription_value(Reader &r, uint32_t id, subscription_fields &f, bool &known)
{
    // The results mean the same as in take_proposal_field. The ids are partly shared with the
    // proposals but fill other members: the leave info id carries adapter deaths here, and the
    // current providers are the membership.
    known = true;
    switch (id) {
    case QGS_CURRENT_GROUP_STATE_FIELD: return take_counted(r, f.state.emplace(), false);
    case QGS_CURRENT_PROVIDERS_FIELD: return take_counted_list(r, f.membership.emplace());
    case QGS_CHANGING_PROVIDERS_FIELD: return take_counted_list(r, f.changing.emplace());
    case QGS_SUBSCRIPTION_SPECIAL_FIELD: return take(r, f.special.emplace());
    case QGS_LEAVE_INFO_FIELD: return take_counted_list(r, f.adapter_deaths.emplace());
    case QGS_CURRENT_ADAPTER_ALIAS_INFO: return take_alias_block(r, f.current_aliases.emplace());
    case QGS_CHANGING_ADAPTER_ALIAS_INFO: return take_alias_block(r, f.changing_aliases.emplace());
    default: known = false; return false;
    }
}

} // namespace

bool take(Reader &r, subscription_notification &o)
{
    o.fields = subscription_fields();
    o.stopped_at = 0;
    if (!take(r, o.head))
        return false;
    while (r.left() > 0) {
        // Every head stands at a multiple of 4 from the body's start (the writer pads each
        // value to it): a length word that breaks this loses the count of the fields.
        msg_field head;
        if (r.offset() % 4 != 0 || !take(r, head))
            return r.refuse();
        // The value is read inside its length word; the next field starts after it.
        Bytes inside;
        if (head.length < 0 || !r.bytes(inside, size_t(head.length)))
            return r.refuse();
        // Padding at the end of a value stays unread in the inner reader, so no case has to know
        // about it.
        Reader in(inside);
        bool known = false;
        if (!take_subscription_value(in, head.id, o.fields, known)) {
            if (known)
                return r.refuse();
            // By now the unknown field's value has been taken from r, so its length had to be
            // valid. In take_by_lengths an unknown id ends the walk before its length is looked
            // at.
            o.stopped_at = head.id;
            return true;
        }
    }
    return true;
}

bool put(Writer &w, const subscription_notification &i)
{
    if (!put(w, i.head))
        return false;
    for (field_id id : kSubscriptionFieldOrder) {
        if (!subscription_field_present(id, i.fields))
            continue;
        const size_t length = subscription_value_size(id, i.fields);
        // The value starts after the 8-byte head, and the length counts from there. A state of 5
        // bytes as the first field has its head at 12 and its value at 20; the value ends at 29,
        // the length is 12, and the last step moves to 32, where the next head is aligned.
        const size_t start = w.offset() + msg_field::kSize;
        if (!(put_head(w, id, length) && put_subscription_value(w, id, i.fields) && w.to(start + length)))
            return false;
    }
    return true;
}

size_t body_size(const subscription_notification &i)
{
    size_t n = subscription_notification_hdr::kSize;
    // The presence test and the value sizes are the ones put uses, so the two agree. The 5-byte
    // state alone gives 12 + 8 + 12 = 32 bytes.
    for (field_id id : kSubscriptionFieldOrder)
        if (subscription_field_present(id, i.fields))
            n += msg_field::kSize + subscription_value_size(id, i.fields);
    return n;
}

} // namespace qgs_wire
