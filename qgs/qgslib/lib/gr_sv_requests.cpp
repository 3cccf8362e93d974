// The requests: join, subscribe and the provider requests. Each checks its arguments and
// the token's record, writes one request and returns; the answer comes as notifications.
#include <errno.h>

#include <string>

#include "gr_sv_int.h"

using namespace grsv;
namespace w = qgs_wire;

namespace {

// Joinable by no client; the switch groups; the configuration group.
const char *const kNeverJoinable[] = {"vj0Membership",    "HostMembership",   "enMembership",     "trMembership",
                                      "fddiMembership",   "rs232Membership",  "tmscsiMembership", "slipMembership",
                                      "atmMembership",    "myriMembership",   "dpnRawMembership", "dpn1RawMembership",
                                      "allAdapterMembership"};
// Joinable only by a client that carries the reserved version and names dpnRawMembership as its
// source; gr_sv_join makes that test.
const char *const kSwitchGroups[] = {"dpnMembership", "dpn1Membership", "dpnAllMembership"};
// Names gr_sv_join refuses as a source group for every client. The enMembership, dpnRawMembership
// and dpn1RawMembership sources are not listed because the join tests them separately.
const char *const kNoSource[] = {"HostMembership",   "myriMembership", "trMembership",
                                 "fddiMembership",   "rs232Membership", "tmscsiMembership",
                                 "slipMembership",   "atmMembership",  "allAdapterMembership"};
// Joining this group takes the reserved client version and nothing more; other clients get
// GR_SV_INVALID_GROUP.
constexpr const char *kConfigGroup = "grsvglsm_cfg";
// The client version the system's own members carry.
constexpr int16_t kReservedClientVersion = 0x7E10;

// The extra subscription data a group can deliver, as GR_SV_SUBSCRIBE_ bits. gr_sv_subscribe
// refuses a request for adapter info or special data that the group's flags do not cover.
struct adapter_group_support_info {
    const char *name;
    unsigned flags;
};
// The null name ends the table and the lookup loop stops on it, so it must stay last. A group that
// is not listed counts as supporting neither kind of extra data.
const adapter_group_support_info adapter_groups[] = {
    {"dpnRawMembership", GR_SV_SUBSCRIBE_SPECIAL_DATA},
    {"enMembership", GR_SV_SUBSCRIBE_SPECIAL_DATA},
    {"vj0Membership", GR_SV_SUBSCRIBE_SPECIAL_DATA},
    {"trMembership", 0},
    {"fddiMembership", 0},
    {"rs232Membership", 0},
    {"tmscsiMembership", 0},
    {"tmssaMembership", 0},
    {"slipMembership", 0},
    {"atmMembership", 0},
    {"myriMembership", 0},
    {"allAdapterMembership", GR_SV_SUBSCRIBE_SPECIAL_DATA | GR_SV_SUBSCRIBE_ADAPTER_INFO},
    {nullptr, 0},
};

// Exact, case-sensitive match. The array's length is deduced, so these lists need no end marker,
// unlike adapter_groups.
template <size_t N>
bool listed(const char *const (&list)[N], const char *name)
{
    for (const char *n : list)
        if (!strcmp(n, name))
            return true;
    return false;
}

// A null pointer and an empty string both count as a name not given.
bool present(const char *s) { return s && *s; }
// Longest group name accepted, in bytes without the terminator. A name of exactly 32 bytes passes
// and leaves no room for a terminator in a record's 32-byte group_name, which is why
// grp_info::named compares with strncmp.
int name_limit() { return gr_sv_runtime_version == 1 ? 16 : 32; }

w::provider wire_provider(gr_sv_provider_t p) { return w::provider::of_word(uint32_t(p.gs_provider_id)); }

// The lock is held just for the read, so the result is a snapshot; a limits notification may
// change the value afterwards.
int32_t current_state_limit()
{
    RdHold h(locks.node_number_lock);
    return qgsd_limits.max_state_value_length;
}
int32_t current_message_limit()
{
    RdHold h(locks.node_number_lock);
    return qgsd_limits.max_provider_message_length;
}

// The first step of every provider request.
gr_sv_rc_t provider_prologue()
{
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    return GR_SV_OK;
}

// The token's checks and the phase count, in the order the refusals are made; the
// snapshot is what the request then carries.
gr_sv_rc_t provider_checks(gr_sv_token_t t, gr_sv_protocol_info &info, int num_phases)
{
    // Fills the snapshot that every later check and the request itself use, so the record is not
    // looked up again between them.
    if (get_proto_info(t, &info) != 0) {
        printerr(14, int(t));
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    // Until the join has been completed and grp_Inserted is set, the token exists but may not
    // propose anything.
    if (!(info.grp_state & grp_Inserted))
        return GR_SV_NOT_A_MEMBER;
    // One proposal at a time for each token. With grp_state 6 (grp_Inserted 2 plus
    // grp_RequestSubmitted 4), masking with 12 leaves 4, so the request collides; with grp_state 2
    // the mask leaves 0 and it goes on.
    if (info.grp_state & (grp_RequestSubmitted | grp_InVotingProtocol))
        return GR_SV_COLLIDE;
    if (num_phases != GR_SV_1_PHASE && num_phases != GR_SV_N_PHASE) {
        printerr(9);
        return GR_SV_BAD_PARAMETER;
    }
    return GR_SV_OK;
}

// The part shared by the state, message, leave and expel proposals. They carry the current
// protocol token, whereas a vote carries the transient one.
w::proposal_fixed fixed_of(gr_sv_token_t t, const gr_sv_protocol_info &info, int phases, gr_sv_time_limit_t limit)
{
    w::proposal_fixed f;
    f.head.provider_token = t;
    f.head.token = info.current_token;
    f.head.prov = wire_provider(info.provider);
    f.num_phases = uint32_t(phases);
    f.time_limit = limit;
    return f;
}

// Marks the token as having a request under way, then writes. The mark comes first because the
// answer may be dispatched on another thread as soon as the daemon has the request; set after the
// write, it could land on top of that answer's own changes. Only a failed write takes the mark
// back here.
template <class Record>
gr_sv_rc_t submit(gr_sv_token_t t, w::qgs_msg_type type, const Record &r)
{
    submit_proto_request(t);
    if (send_request(type, r) == GR_SV_OK)
        return GR_SV_OK;
    // The caller reads errno to learn why the write failed, and the cancel may change it, so it is
    // kept across the call.
    const int e = errno;
    cancel_proto_request(t);
    errno = e;
    return GR_SV_NOT_OK;
}

// The attribute checks a join and an attribute change share.
gr_sv_rc_t attribute_checks(const gr_sv_group_attributes_t &a, bool join)
{
    // This flag is refused in a join when the runtime version is 2 or lower. The check is made for
    // joins only.
    if (join && (a.gs_batch_control & GR_SV_DEACTIVATE_ON_FAILURE) && gr_sv_runtime_version <= 2) {
        printerr(8);
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    }
    // Only the three lowest bits may be set: 7 passes, 8 is refused. A negative value has its high
    // bits set after the cast and is refused too.
    if (unsigned(a.gs_batch_control) & ~7u) {
        printerr(8);
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    }
    if (a.gs_num_phases != GR_SV_1_PHASE && a.gs_num_phases != GR_SV_N_PHASE) {
        printerr(9);
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    }
    // The reflection phase count matters only when a source group is named, so a join without one
    // may leave any value there; gr_sv_join then sends 0 in its place.
    if (join && present(a.gs_source_group_name) && a.gs_source_reflection_num_phases != GR_SV_1_PHASE &&
        a.gs_source_reflection_num_phases != GR_SV_N_PHASE) {
        printerr(10);
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    }
    if (a.gs_group_default_vote != GR_SV_VOTE_APPROVE && a.gs_group_default_vote != GR_SV_VOTE_REJECT) {
        printerr(11);
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    }
    // The cast turns a negative value into a very large one, so a single comparison covers both
    // ends of the range. This refusal prints no message.
    if (unsigned(a.gs_merge_control) > GR_SV_DONTCARE_MERGE)
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    return GR_SV_OK;
}

// Leaves both group names unset. The join fills them in itself, and an attribute change must not
// carry any.
w::gattr wire_attributes(const gr_sv_group_attributes_t &a)
{
    w::gattr g;
    g.qgs_version = a.gs_version;
    g.length = a.gs_sizeof_group_attributes;
    g.supp_version = a.gs_client_version;
    g.batch_control = uint16_t(a.gs_batch_control);
    g.num_phases = uint16_t(a.gs_num_phases);
    g.src_refl_num_phases = uint16_t(a.gs_source_reflection_num_phases);
    g.default_vote = uint16_t(a.gs_group_default_vote);
    g.merge_ctrl = uint16_t(a.gs_merge_control);
    g.time_limit = a.gs_time_limit;
    g.src_refl_time_limit = a.gs_source_reflection_time_limit;
    return g;
}

} // namespace

extern "C" {

gr_sv_rc_t gr_sv_join(gr_sv_token_t *provider_token, gr_sv_proposal_info_t *proposal)
{
    // Both pointers tolerate a missing proposal or missing attributes, because the trace line
    // below runs before the arguments are checked.
    const gr_sv_join_request_t *j = proposal ? &proposal->_gs_protocol_info._gs_join_request : nullptr;
    const gr_sv_group_attributes_t *a = j ? j->gs_group_attributes : nullptr;
    GRSV_TRACE(5, "gr_sv_join() for %s entered\n", a && a->gs_group_name ? a->gs_group_name : "");
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    if (!j || !a || !provider_token)
        return GR_SV_BAD_PARAMETER;
    // A group that may do anything other than dissolve on a merge needs a callback to report the
    // merge to, so the missing callback is refused before a record is allocated.
    if (a->gs_merge_control != GR_SV_DISSOLVE_MERGE && !j->gs_merge_callback) {
        printerr(7);
        return GR_SV_BAD_PARAMETER;
    }
    if (const gr_sv_rc_t rc = attribute_checks(*a, true); rc != GR_SV_OK)
        return rc;
    const int limit = name_limit();
    if (!present(a->gs_group_name)) {
        printerr(22, "");
        return GR_SV_INVALID_GROUP;
    }
    const char *name = a->gs_group_name;
    if (strlen(name) > size_t(limit)) {
        printerr(12, name, limit);
        return GR_SV_NAME_TOO_LONG;
    }
    const bool reserved_client = a->gs_client_version == kReservedClientVersion;
    const char *source = present(a->gs_source_group_name) ? a->gs_source_group_name : nullptr;
    // The one combination that opens the switch groups: the reserved client version together with
    // dpnRawMembership as source. The source then acts as a key and is not sent to the daemon.
    const bool switch_groupie = reserved_client && source && !strcmp(source, "dpnRawMembership");
    // For example, dpnMembership with the reserved version and source dpnRawMembership passes,
    // while the same name with no source is refused. A name in kNeverJoinable is refused whatever
    // the client version or source.
    if ((!strcmp(name, kConfigGroup) && !reserved_client) || (listed(kSwitchGroups, name) && !switch_groupie) ||
        listed(kNeverJoinable, name)) {
        printerr(22, name);
        return GR_SV_INVALID_GROUP;
    }
    if (source) {
        if (strlen(source) > size_t(limit)) {
            printerr(24, source, limit);
            return GR_SV_NAME_TOO_LONG;
        }
        // A group cannot be its own source.
        if (!strcmp(source, name)) {
            printerr(23, name);
            return GR_SV_INVALID_SOURCE_GROUP;
        }
        if (!strcmp(source, "enMembership") && !(switch_groupie && grsvglsm_on_testmode)) {
            printerr(23, source);
            return GR_SV_INVALID_SOURCE_GROUP;
        }
        if ((!strcmp(source, "dpnRawMembership") || !strcmp(source, "dpn1RawMembership")) && !switch_groupie) {
            printerr(23, source);
            return GR_SV_INVALID_GROUP;
        }
        if (listed(kNoSource, source)) {
            printerr(23, source);
            return GR_SV_INVALID_SOURCE_GROUP;
        }
    }
    // All checks that need only the arguments are done by now. From here on a record exists, so
    // each failure path must free it. The caller's token is filled in before the request is
    // written, so it is already set if a notification is dispatched on another thread before the
    // join returns.
    const gr_sv_token_t t = alloc_grp_info(name, 0);
    if (t < 0) {
        printerr(6);
        return GR_SV_NO_MEMORY;
    }
    *provider_token = t;
    // Unlike the merge callback, these four may be missing: each absence prints a message and the
    // join goes on.
    if (!j->gs_n_phase_protocol_callback)
        printerr(33);
    if (!j->gs_protocol_approved_callback)
        printerr(34);
    if (!j->gs_protocol_rejected_callback)
        printerr(35);
    if (!j->gs_announcement_callback)
        printerr(36);
    grp_callbacks cb;
    cb.n_phase = j->gs_n_phase_protocol_callback;
    cb.approved = j->gs_protocol_approved_callback;
    cb.rejected = j->gs_protocol_rejected_callback;
    cb.announcement = j->gs_announcement_callback;
    cb.merge = j->gs_merge_callback;
    // The callbacks must be in the record before the join is written, since the first notification
    // may come right after it. The batch control is filed with grp_batch_Store here; an attribute
    // change files its own with grp_batch_Pending.
    if (store_join_callbacks(t, cb) != 0 || store_batch_attr(t, a->gs_batch_control, grp_batch_Store) != 0) {
        free_grp_info(t);
        return GR_SV_NOT_OK;
    }
    w::join_msg m;
    m.provider_token = t;
    m.grp_attr = wire_attributes(*a);
    // The reflection phases were not checked in this case, so the caller's value is not passed on.
    if (!source)
        m.grp_attr.src_refl_num_phases = 0;
    m.grp_attr.group_name.assign(name, strnlen(name, size_t(limit)));
    if (source && !switch_groupie)
        m.grp_attr.src_grp_name.assign(source, strnlen(source, size_t(limit)));
    m.provider_instance = j->gs_provider_instance;
    // The local name is cut at 32 bytes without an error. strnlen reads no further than that, so a
    // full 32-byte name needs no terminator.
    if (j->gs_provider_local_name)
        m.provider_name.assign(j->gs_provider_local_name, strnlen(j->gs_provider_local_name, 32));
    GRSV_TRACE(4, "token_recycle: JOIN for %s/%d\n", name, t);
    // The join does not go through submit(): its record is new, so undoing a failed write means
    // freeing the record rather than clearing a request mark. errno is kept across the free for
    // the caller.
    if (send_request(w::QGS_JOIN_MSG, m) != GR_SV_OK) {
        const int e = errno;
        free_grp_info(t);
        errno = e;
        return GR_SV_NOT_OK;
    }
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_change_state_value(gr_sv_token_t t, gr_sv_proposal_info_t *proposal)
{
    GRSV_TRACE(5, "gr_sv_change_state_value() entered\n");
    gr_sv_protocol_info info;
    if (const gr_sv_rc_t rc = provider_prologue(); rc != GR_SV_OK)
        return rc;
    if (!proposal)
        return GR_SV_BAD_PARAMETER;
    const gr_sv_state_change_request_t &r = proposal->_gs_protocol_info._gs_state_change_request;
    if (const gr_sv_rc_t rc = provider_checks(t, info, r.gs_num_phases); rc != GR_SV_OK)
        return rc;
    // What the daemon would refuse, or what no header could count, is not sent.
    if (r.gs_new_state.gs_length < 0 || r.gs_new_state.gs_length > current_state_limit() ||
        (r.gs_new_state.gs_length > 0 && !r.gs_new_state.gs_state))
        return GR_SV_BAD_PARAMETER;
    // A length of 0 is valid and sends an empty state, even with a null pointer; the pointer is
    // required only for a positive length.
    w::state_msg m;
    m.fixed = fixed_of(t, info, r.gs_num_phases, r.gs_time_limit);
    m.state = w::Bytes(reinterpret_cast<const uint8_t *>(r.gs_new_state.gs_state), size_t(r.gs_new_state.gs_length));
    return submit(t, w::QGS_CHANGE_STATE_MSG, m);
}

gr_sv_rc_t gr_sv_send_message(gr_sv_token_t t, gr_sv_proposal_info_t *proposal)
{
    GRSV_TRACE(5, "gr_sv_send_message() entered\n");
    gr_sv_protocol_info info;
    if (const gr_sv_rc_t rc = provider_prologue(); rc != GR_SV_OK)
        return rc;
    if (!proposal)
        return GR_SV_BAD_PARAMETER;
    const gr_sv_message_request_t &r = proposal->_gs_protocol_info._gs_message_request;
    if (const gr_sv_rc_t rc = provider_checks(t, info, r.gs_num_phases); rc != GR_SV_OK)
        return rc;
    // Same rules as for a state value, but against the daemon's message limit: negative or too
    // long is refused, empty is allowed.
    if (r.gs_message.gs_length < 0 || r.gs_message.gs_length > current_message_limit() ||
        (r.gs_message.gs_length > 0 && !r.gs_message.gs_message))
        return GR_SV_BAD_PARAMETER;
    w::message_msg m;
    m.fixed = fixed_of(t, info, r.gs_num_phases, r.gs_time_limit);
    m.message = w::Bytes(reinterpret_cast<const uint8_t *>(r.gs_message.gs_message), size_t(r.gs_message.gs_length));
    const gr_sv_rc_t rc = submit(t, w::QGS_PROVIDER_MSG_MSG, m);
    GRSV_TRACE(5, rc == GR_SV_OK ? "gr_sv_send_message() leaving(success)\n" : "gr_sv_send_message() leaving(fail)\n");
    return rc;
}

gr_sv_rc_t gr_sv_leave(gr_sv_token_t t, gr_sv_proposal_info_t *proposal)
{
    GRSV_TRACE(5, "gr_sv_leave() entered\n");
    gr_sv_protocol_info info;
    if (const gr_sv_rc_t rc = provider_prologue(); rc != GR_SV_OK)
        return rc;
    if (!proposal)
        return GR_SV_BAD_PARAMETER;
    const gr_sv_leave_request_t &r = proposal->_gs_protocol_info._gs_leave_request;
    if (const gr_sv_rc_t rc = provider_checks(t, info, r.gs_num_phases); rc != GR_SV_OK)
        return rc;
    w::leave_msg m;
    m.fixed = fixed_of(t, info, r.gs_num_phases, r.gs_time_limit);
    // The leave code is the caller's own value and is passed on without a check.
    m.leave_code = r.gs_leave_code;
    return submit(t, w::QGS_LEAVE_MSG, m);
}

gr_sv_rc_t gr_sv_expel(gr_sv_token_t t, gr_sv_proposal_info_t *proposal)
{
    GRSV_TRACE(5, "gr_sv_expel() entered\n");
    gr_sv_protocol_info info;
    if (const gr_sv_rc_t rc = provider_prologue(); rc != GR_SV_OK)
        return rc;
    if (gr_sv_runtime_version == 1) {
        printerr(21, "Interface gr_sv_expel()");
        return GR_SV_NOT_SUPPORTED;
    }
    if (!proposal)
        return GR_SV_BAD_PARAMETER;
    const gr_sv_expel_request_t &r = proposal->_gs_protocol_info._gs_expel_request;
    if (const gr_sv_rc_t rc = provider_checks(t, info, r.gs_num_phases); rc != GR_SV_OK)
        return rc;
    // A one-phase expel may name deactivate phase 0 or 1. With n phases any non-negative number is
    // accepted, since the number of phases is not known in advance.
    if (r.gs_deactivate_phase < 0 || (r.gs_num_phases == GR_SV_1_PHASE && r.gs_deactivate_phase > 1)) {
        printerr(25);
        return GR_SV_INVALID_DEACTIVATE_PHASE;
    }
    // The count is unsigned; read as signed, anything from 0x80000000 up turns negative and is
    // refused along with 0.
    if (int32_t(r.gs_expel_list.gs_count) <= 0 || !r.gs_expel_list.gs_providers) {
        printerr(27);
        return GR_SV_BAD_PARAMETER;
    }
    // The flag is optional and is cut at kMaxExpelFlag bytes without an error. Its length is
    // needed before the size check below, because flag and provider list share one body: each
    // provider takes 4 bytes, so every 4 bytes of flag leave room for one provider fewer.
    const size_t flag = r.gs_deactivate_flag ? strnlen(r.gs_deactivate_flag, w::kMaxExpelFlag) : 0;
    // The daemon takes no request body over 16384 bytes.
    if (r.gs_expel_list.gs_count > (16384 - w::expel_msg::kLeastSize - flag) / 4)
        return GR_SV_BAD_PARAMETER;
    w::expel_msg m;
    for (uint32_t i = 0; i < r.gs_expel_list.gs_count; ++i) {
        const gr_sv_provider_t p = r.gs_expel_list.gs_providers[i];
        // Compares each provider with all those before it, by the whole id word. For the ids A, B,
        // A the third entry matches the first and the expel is refused. Nothing has been marked or
        // sent yet, so there is nothing to undo. The work grows with the square of the count,
        // which the body size check has already bounded.
        for (uint32_t k = 0; k < i; ++k)
            if (r.gs_expel_list.gs_providers[k].gs_provider_id == p.gs_provider_id) {
                printerr(28, int(p._gs_provider_info._gs_instance_number), int(p._gs_provider_info._gs_node_number));
                return GR_SV_PROVIDER_APPEARS_TWICE;
            }
        m.providers.push_back(wire_provider(p));
    }
    m.fixed = fixed_of(t, info, r.gs_num_phases, r.gs_time_limit);
    m.deactivate_phase = r.gs_deactivate_phase;
    if (flag)
        m.flag = w::Bytes(reinterpret_cast<const uint8_t *>(r.gs_deactivate_flag), flag);
    GRSV_TRACE(8, "Allocated %d bytes, used %d bytes\n", int(w::body_size(m)), int(w::body_size(m)));
    return submit(t, w::QGS_EXPEL_MSG, m);
}

gr_sv_rc_t gr_sv_change_attributes(gr_sv_token_t t, gr_sv_proposal_info_t *proposal)
{
    GRSV_TRACE(5, "gr_sv_change_attributes() entered\n");
    gr_sv_protocol_info info;
    if (const gr_sv_rc_t rc = provider_prologue(); rc != GR_SV_OK)
        return rc;
    if (gr_sv_runtime_version <= 3) {
        printerr(22, "");
        return GR_SV_NOT_SUPPORTED;
    }
    if (!proposal)
        return GR_SV_BAD_PARAMETER;
    const gr_sv_attribute_change_request_t &r = proposal->_gs_protocol_info._gs_attribute_change_request;
    if (const gr_sv_rc_t rc = provider_checks(t, info, r.gs_num_phases); rc != GR_SV_OK)
        return rc;
    if (!r.gs_group_attributes)
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    const gr_sv_group_attributes_t &a = *r.gs_group_attributes;
    // Stricter than the mask a join gets: 4 passes the join's mask of 7 but is refused here, where
    // only the two lowest bits may be set.
    if (unsigned(a.gs_batch_control) & ~3u) {
        printerr(8);
        return GR_SV_BAD_GROUP_ATTRIBUTES;
    }
    if (const gr_sv_rc_t rc = attribute_checks(a, false); rc != GR_SV_OK)
        return rc;
    if (store_batch_attr(t, a.gs_batch_control, grp_batch_Pending) != 0)
        return GR_SV_NOT_OK;
    // An attribute change cannot rename the group or its source, so both names must be null or
    // empty.
    if (present(a.gs_group_name) || present(a.gs_source_group_name)) {
        printerr(22, "");
        return GR_SV_INVALID_GROUP;
    }
    w::change_attributes_msg m;
    m.head.provider_token = t;
    m.head.token = info.current_token;
    m.head.prov = wire_provider(info.provider);
    m.num_phases = uint32_t(r.gs_num_phases);
    m.time_limit = r.gs_time_limit;
    // attribute_checks does not look at the reflection phases for a change, so this tells the
    // daemon whether the caller gave a usable value or the field is to be disregarded.
    m.valid_src_ref_given = a.gs_source_reflection_num_phases == GR_SV_1_PHASE ||
                            a.gs_source_reflection_num_phases == GR_SV_N_PHASE;
    m.grp_attr = wire_attributes(a);
    return submit(t, w::QGS_CHANGE_ATTRIBUTES_MSG, m);
}

gr_sv_rc_t gr_sv_vote(gr_sv_token_t t, gr_sv_vote_value_t vote, gr_sv_state_value_t *state,
                      gr_sv_provider_message_t *message, gr_sv_vote_value_t default_vote)
{
    GRSV_TRACE(5, "gr_sv_vote() entered\n");
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    gr_sv_protocol_info info;
    if (get_proto_info(t, &info) != 0) {
        printerr(14, int(t));
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    // Both bits must be set: a voting protocol is running and this provider's vote is awaited.
    // With grp_state 10 (2 plus 8), masking with 24 leaves 8, not 24, so the vote is refused.
    if ((info.grp_state & (grp_InVotingProtocol | grp_VoteRequired)) != (grp_InVotingProtocol | grp_VoteRequired)) {
        printerr(15);
        return GR_SV_VOTE_NOT_EXPECTED;
    }
    if (vote != GR_SV_VOTE_APPROVE && vote != GR_SV_VOTE_CONTINUE && vote != GR_SV_VOTE_REJECT) {
        printerr(18);
        return GR_SV_BAD_PARAMETER;
    }
    if (unsigned(default_vote) > GR_SV_VOTE_REJECT) {
        printerr(19);
        return GR_SV_BAD_PARAMETER;
    }
    w::vote_msg m;
    m.provider_token = t;
    // The vote belongs to the protocol in progress, so it carries the transient token from the
    // snapshot, not the current one.
    m.token = info.transient_token;
    m.prov = wire_provider(info.provider);
    m.vote_value = vote;
    m.default_vote_value = default_vote;
    // State and message are optional in a vote. A null pointer or a length of 0 or less means none
    // is sent, whereas gr_sv_change_state_value refuses a negative length. The refusals here come
    // before submit_proto_vote, so the caller can correct the arguments and vote again.
    if (state && state->gs_length > 0) {
        if (state->gs_length > current_state_limit() || !state->gs_state)
            return GR_SV_BAD_PARAMETER;
        m.state = w::Bytes(reinterpret_cast<const uint8_t *>(state->gs_state), size_t(state->gs_length));
    }
    if (message && message->gs_length > 0) {
        if (message->gs_length > current_message_limit() || !message->gs_message)
            return GR_SV_BAD_PARAMETER;
        m.message = w::Bytes(reinterpret_cast<const uint8_t *>(message->gs_message), size_t(message->gs_length));
    }
    // The flag goes before the write: once the daemon has the vote, its next phase's
    // notice may be dispatched on another thread, and that sets the flag again.
    submit_proto_vote(t);
    // The vote has not been delivered, so its mark is taken back and the provider can still vote;
    // errno is kept across that call.
    if (send_request(w::QGS_VOTE_MSG, m) != GR_SV_OK) {
        const int e = errno;
        cancel_proto_vote(t);
        errno = e;
        return GR_SV_NOT_OK;
    }
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_goodbye(gr_sv_token_t t)
{
    GRSV_TRACE(5, "gr_sv_goodbye() entered\n");
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    if (gr_sv_runtime_version <= 3) {
        printerr(30);
        return GR_SV_NOT_SUPPORTED;
    }
    gr_sv_protocol_info info;
    if (get_proto_info(t, &info) != 0) {
        printerr(14, int(t));
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    // Needs the record's grp_CanUseGoodbye flag; without it the refusal is reported as providers
    // of an older level.
    if (!(info.grp_state & grp_CanUseGoodbye)) {
        printerr(31);
        return GR_SV_BACKLEVEL_PROVIDERS;
    }
    w::goodbye_msg m;
    m.provider_token = t;
    // The record is marked only after the write succeeds, so a failure leaves nothing to undo and
    // errno needs no saving.
    if (send_request(w::QGS_GOODBYE_MSG, m) != GR_SV_OK)
        return GR_SV_NOT_OK;
    submit_goodbye_request(t);
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_subscribe(gr_sv_token_t *subscriber_token, gr_sv_proposal_info_t *proposal)
{
    GRSV_TRACE(5, "gr_sv_subscribe() entered\n");
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    if (!proposal || !subscriber_token)
        return GR_SV_BAD_PARAMETER;
    const gr_sv_subscribe_request_t &r = proposal->_gs_protocol_info._gs_subscribe_request;
    const unsigned allowed = GR_SV_SUBSCRIBE_STATE | GR_SV_SUBSCRIBE_DELTA_JOINS | GR_SV_SUBSCRIBE_DELTA_LEAVES |
                             GR_SV_SUBSCRIBE_MEMBERSHIP | GR_SV_SUBSCRIBE_ADAPTER_INFO | GR_SV_SUBSCRIBE_SPECIAL_DATA;
    // A local copy, because a flag may be added below and the caller's request is const here.
    unsigned ctrl = unsigned(r.gs_subscription_control);
    if (ctrl & ~allowed) {
        printerr(20);
        return GR_SV_BAD_PARAMETER;
    }
    if (!present(r.gs_subscription_group))
        return GR_SV_BAD_PARAMETER;
    const char *name = r.gs_subscription_group;
    const bool all_adapters = !strcmp(name, "allAdapterMembership");
    // The all-adapters group always delivers adapter info, so the flag is added for the caller
    // rather than demanded. The message is built from ctrl after this, so the daemon sees the
    // added flag.
    if (all_adapters && !(ctrl & GR_SV_SUBSCRIBE_ADAPTER_INFO)) {
        GRSV_TRACE(9, "enable GR_SV_SUBSCRIBE_ADAPTER_INFO flag. ");
        ctrl |= GR_SV_SUBSCRIBE_ADAPTER_INFO;
    }
    const int limit = name_limit();
    if (strlen(name) > size_t(limit)) {
        printerr(12, name, limit);
        return GR_SV_NAME_TOO_LONG;
    }
    // The 1 asks for a subscriber's record. As in the join, each failure after this point must
    // free the record.
    const gr_sv_token_t t = alloc_grp_info(name, 1);
    if (t < 0) {
        printerr(6);
        return GR_SV_NO_MEMORY;
    }
    *subscriber_token = t;
    if (!r.gs_subscription_callback) {
        printerr(32);
        free_grp_info(t);
        return GR_SV_BAD_PARAMETER;
    }
    if (store_subscribe_callback(t, r.gs_subscription_callback) != 0) {
        free_grp_info(t);
        return GR_SV_NOT_OK;
    }
    w::subscribe_msg m;
    m.subscriber_token = t;
    m.subscription_ctrl = ctrl;
    m.group_name = name;
    GRSV_TRACE(4, "token_recycle: SUBSCRIBE %d\n", t);
    const int32_t point = next_subscription_sequence();
    // Stays 0 for a name that is not in the table, so an ordinary group can be subscribed to for
    // state or membership but not for special data or adapter info.
    unsigned supported = 0;
    for (const adapter_group_support_info *g = adapter_groups; g->name; ++g)
        if (!strcmp(g->name, name))
            supported = g->flags;
    uint32_t marks = 0;
    if (all_adapters)
        marks |= grp_AdapterInfo;
    // Adapter info implies special data. For allAdapterMembership, marks starts as 16384 and
    // becomes 24576 with grp_SpecialData (8192) added, which the next test then checks against the
    // table as well. enMembership with the adapter info flag is refused here because its entry
    // lacks that bit.
    if ((ctrl & GR_SV_SUBSCRIBE_ADAPTER_INFO) || (marks & grp_AdapterInfo)) {
        if (!(supported & GR_SV_SUBSCRIBE_ADAPTER_INFO)) {
            free_grp_info(t);
            return GR_SV_NOT_SUPPORTED;
        }
        marks |= grp_SpecialData;
    }
    if ((ctrl & GR_SV_SUBSCRIBE_SPECIAL_DATA) || (marks & grp_SpecialData)) {
        if (!(supported & GR_SV_SUBSCRIBE_SPECIAL_DATA)) {
            free_grp_info(t);
            return GR_SV_NOT_SUPPORTED;
        }
        marks |= grp_SpecialData;
    }
    // The check point and the marks must be in the record before the request is written: the first
    // notification may be handled on another thread before this call returns.
    set_check_point(t, point);
    set_flags(t, marks, 0);
    if (send_request(w::QGS_SUBSCRIBE_MSG, m) != GR_SV_OK) {
        const int e = errno;
        free_grp_info(t);
        errno = e;
        return GR_SV_NOT_OK;
    }
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_unsubscribe(gr_sv_token_t t)
{
    GRSV_TRACE(5, "gr_sv_unsubscribe() entered\n");
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    gr_sv_protocol_info info;
    // Requires a live subscription: a token from a join, or one already unsubscribed, is refused
    // just like an unknown token.
    if (get_proto_info(t, &info) != 0 || !(info.grp_state & grp_Subscribed) || (info.grp_state & grp_UnSubscribed)) {
        printerr(14, int(t));
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    // Marked before the write so that a notification handled on another thread meanwhile already
    // finds the subscription ended.
    unsubscribe_grp_info(t);
    w::unsubscribe_msg m;
    m.subscriber_token = t;
    return send_request(w::QGS_UNSUBSCRIBE_MSG, m);
}

gr_sv_rc_t gr_sv_query_group_list(void) { return GR_SV_OK; }
gr_sv_rc_t gr_sv_query_group_info(gr_sv_group_name_t) { return GR_SV_OK; }

// Copies every field, then replaces the two name pointers with duplicates of their own. The caller
// owns those strings and must free them; names the target held before are overwritten without
// being freed. A null name stays null, and strdup also gives null when memory runs out. If either
// argument is null, nothing is done.
void gr_sv_copy_group_attributes(gr_sv_group_attributes_t *target, const gr_sv_group_attributes_t *source)
{
    if (!target || !source)
        return;
    *target = *source;
    target->gs_group_name = source->gs_group_name ? strdup(source->gs_group_name) : nullptr;
    target->gs_source_group_name = source->gs_source_group_name ? strdup(source->gs_source_group_name) : nullptr;
}

} // extern "C"
