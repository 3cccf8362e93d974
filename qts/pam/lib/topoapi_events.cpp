// Events: one record from the daemon decoded into the caller's Hb_Group, and the
// accessors that read a filled group. Every body is measured against the record before
// it is read, and an adapter event is resolved completely before the group is written:
// a malformed one leaves an empty group, never a half-filled one.
#include "topoapi_internal.h"

#include <string.h>

#include <vector>

namespace topoapi {

namespace {

// The two kinds of group share one union, and Hb_group_type says which member is in use. Check it
// before reading through these helpers; only the code that fills a group may choose the member
// itself.
Hb_Adapter_Membership_Grp &adapters_of(Hb_Group *g)
{
    return g->Hb_membership_grp_union.Hb_adapter_membership_grp;
}
const Hb_Adapter_Membership_Grp &adapters_of(const Hb_Group *g)
{
    return g->Hb_membership_grp_union.Hb_adapter_membership_grp;
}
Hb_Node_Membership_Grp &nodes_of(Hb_Group *g)
{
    return g->Hb_membership_grp_union.Hb_node_membership_grp;
}
const Hb_Node_Membership_Grp &nodes_of(const Hb_Group *g)
{
    return g->Hb_membership_grp_union.Hb_node_membership_grp;
}

// What a malformed event leaves: an adapter group without members or event.
void clear_group(Hb_Group *g)
{
    // The result is a regular, empty adapter group: a walk ends at once, and hb_get_group_id
    // refuses it with HB_E_WRONG_EVENT because of Hb_No_Event.
    g->Hb_group_type = Hb_Adapter_Group;
    g->Hb_cursor = 0;
    g->Hb_events = Hb_No_Event;
    g->Hb_group_status = Hb_Group_Unstable;
    memset(g->Hb_ffdc_id, 0, sizeof g->Hb_ffdc_id);
    Hb_Adapter_Membership_Grp &a = adapters_of(g);
    a.Hb_num_adapters = 0;
    a.Hb_group_leader = kNoAdapter;
    a.Hb_group_incarnation = kNotInGroup;
    // The whole list is reset, not just the slots in use, because the union may have held a node
    // group whose bytes would read as members.
    for (Hb_Incarnation &w : a.Hb_adapter_list)
        w = kNotInGroup;
}

void copy_name(char *name, const client_packet &h)
{
    // The whole field is copied and its last byte then made a NUL, so the caller's buffer must be
    // as large as the field, and the longest name is one character shorter.
    memcpy(name, h.subscription_name, sizeof h.subscription_name);
    name[sizeof h.subscription_name - 1] = '\0';
}

void copy_ffdc_id(char *out, const char *id)
{
    memcpy(out, id, HB_FFDC_ID_SIZE);
    out[HB_FFDC_ID_SIZE - 1] = '\0';
}

// The daemon sends 0 (stable) or 1; anything else reads as unstable.
Hb_Group_Status status_of(const client_packet &h)
{
    // Read as a plain integer before it is compared, since the daemon's value need not be one the
    // enum knows: a 7, for example, gives Hb_Group_Unstable.
    int32_t status;
    memcpy(&status, &h.group_status, 4);
    return status == Hb_Group_Stable ? Hb_Group_Stable : Hb_Group_Unstable;
}

// An adapter event's body: last_id, then (address, incarnation word) per entry.
Hb_Rc adapter_event(const Frame &f, int event, char *name, Hb_Group *g)
{
    const client_packet &h = f.header();
    const int body = f.body_length();
    int32_t last_id;
    // The index of the last entry takes 4 bytes, and they must be there before it can be read.
    if (body < 4)
        return fail(HB_E_BAD_MESSAGE);
    memcpy(&last_id, f.body(), 4);
    // Counted in 64 bits: last_id is the sender's, any value.
    if (last_id < -1 || 4 + 8 * (static_cast<long long>(last_id) + 1) > body)
        return fail(HB_E_BAD_MESSAGE);
    // last_id is an index, not a count: 2 means 3 entries and a body of at least 4 + 24 = 28
    // bytes, while -1 means none. A longer body is accepted and the rest ignored.
    const int entries = last_id + 1;
    // Holds the resolved entries until the last one is known to be good, so the caller's group is
    // not touched before that.
    std::vector<std::pair<Hb_Adapter_Number, uint32_t>> members;
    members.reserve(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        uint32_t word[2];
        memcpy(word, f.body() + 4 + 8 * i, 8);
        // The daemon names adapters by address, but the group is indexed by adapter number. One
        // address unknown to the current configuration refuses the whole event, so a configuration
        // update must be decoded before events about adapters it adds.
        const Hb_Adapter_Number a = adapter_of_address(word[0]);
        if (a == kNoAdapter)
            return fail(HB_E_BAD_MESSAGE);
        members.emplace_back(a, word[1]);
    }
    Hb_Adapter_Number leader = kNoAdapter;
    // The header's leader is read for a new group alone; for a death or a join it stays
    // kNoAdapter.
    if (event == Hb_New_Group) {
        leader = adapter_of_address(h.leader_id.address);
        if (leader == kNoAdapter)
            return fail(HB_E_BAD_MESSAGE);
    }

    // Nothing below can fail, so the group is written in one go.
    Hb_Adapter_Membership_Grp &a = adapters_of(g);
    // Clearing the slots first drops members of the event the group held before. The walk stops at
    // the same bound, so entries beyond it are not visited.
    const int slots = adapter_slots();
    for (int i = 0; i < slots; ++i)
        a.Hb_adapter_list[i] = kNotInGroup;
    // Each word is stored as sent, with the removed mark still in it; identify separates the two
    // when the group is read.
    for (const auto &[number, word] : members)
        a.Hb_adapter_list[number] = word;
    g->Hb_group_type = Hb_Adapter_Group;
    a.Hb_num_adapters = entries;
    if (event == Hb_New_Group) {
        a.Hb_group_leader = leader;
        a.Hb_group_incarnation = h.group_id.instance;
        g->Hb_group_status = status_of(h);
    } else {
        // A death or a join carries no group identity, so values left from an earlier new group
        // are overwritten rather than kept.
        a.Hb_group_leader = kNoAdapter;
        a.Hb_group_incarnation = kNotInGroup;
        g->Hb_group_status = Hb_Group_Unstable;
    }
    // The accessors use this to decide which questions the group can answer. Hb_cursor is left as
    // it was, so a walk over the new members has to begin with hb_get_first_adapter.
    g->Hb_events = event;
    copy_name(name, h);
    return Hb_Success;
}

// A node event's body: one int per node number, 1 for a member.
Hb_Rc node_event(const Frame &f, int event, char *name, Hb_Group *g)
{
    const client_packet &h = f.header();
    // The table's node limit sets the size expected: 8 nodes need at least 32 bytes.
    // hb_get_adapter_network keeps it within kMaxNodes. The test comes before any write to the
    // group.
    const int nodes = lib.global_config_tbl.Hb_max_nodes;
    if (f.body_length() < 4 * nodes)
        return fail(HB_E_BAD_MESSAGE);
    Hb_Node_Membership_Grp &n = nodes_of(g);
    n.Hb_num_nodes = 0;
    for (int i = 0; i < nodes; ++i) {
        int32_t v;
        memcpy(&v, f.body() + 4 * i, 4);
        // Exactly 1 makes a member. The values 1, 0, 1, 2 give two members, and the node with 2 is
        // not one of them.
        n.Hb_node_list[i] = v == 1 ? Hb_True : Hb_False;
        n.Hb_num_nodes += v == 1;
    }
    g->Hb_group_type = Hb_Node_Group;
    if (event == Hb_New_Group) {
        g->Hb_group_status = status_of(h);
    } else {
        g->Hb_group_status = Hb_Group_Unstable;
        // Joins and deaths bring a failure identifier. For a new group the field keeps the zeros
        // decode put there, which hb_get_FFDC_id reports as having none.
        copy_ffdc_id(g->Hb_ffdc_id, h.ffdc_id);
    }
    g->Hb_events = event;
    copy_name(name, h);
    return Hb_Success;
}

// Turns one frame into the caller's outputs. On a failure *events and name are not written, so the
// caller must look at the result first.
Hb_Rc decode(const Frame &f, Hb_Events *events, char *name, Hb_Group *group)
{
    // A configuration update replaces the library's table and leaves the group alone,
    // a node death's failure identifier in it too.
    if (f.kind() != HB_CONFIGURATION_UPDATE)
        memset(group->Hb_ffdc_id, 0, sizeof group->Hb_ffdc_id);
    Hb_Rc rc;
    switch (f.kind()) {
    case HB_ADAPTER_DEATH:
    case HB_ADAPTER_JOIN:
    case HB_ADAPTER_NEW_GROUP: {
        const int e = f.kind() == HB_ADAPTER_DEATH ? Hb_Death : f.kind() == HB_ADAPTER_JOIN ? Hb_Join : Hb_New_Group;
        rc = adapter_event(f, e, name, group);
        if (rc != Hb_Success) {
            // The event functions fail before they write, so the group still shows the previous
            // event at this point; clearing it keeps that from being taken for the new one.
            clear_group(group);
            return rc;
        }
        *events = e;
        return Hb_Success;
    }
    case HB_NODE_DEATH:
    case HB_NODE_JOIN:
    case HB_NODE_NEW_GROUP: {
        const int e = f.kind() == HB_NODE_DEATH ? Hb_Death : f.kind() == HB_NODE_JOIN ? Hb_Join : Hb_New_Group;
        rc = node_event(f, e, name, group);
        if (rc != Hb_Success) {
            clear_group(group);
            return rc;
        }
        *events = e;
        return Hb_Success;
    }
    case HB_CONFIGURATION_UPDATE:
        if (!hb_get_adapter_network(f.body(), f.body_length()))
            return fail(HB_E_BAD_MESSAGE);
        // The node table and address index must follow the new table at once, because the next
        // adapter event is resolved through that index. A refused update returns before this and
        // leaves the old configuration working.
        hb_init_global_node_tbl();
        *events = Hb_Config_Update;
        // This fixed text takes 16 bytes with its NUL, so name must hold at least that many
        // whatever the subscription.
        strcpy(name, "Hb_Config_Group");
        return Hb_Success;
    case HB_FFDC_ID:
        // Only the event and the identifier change. The group's type and members stay as an
        // earlier event left them.
        group->Hb_events = Hb_FFDC_Event;
        copy_ffdc_id(group->Hb_ffdc_id, f.header().ffdc_id);
        *events = Hb_FFDC_Event;
        strcpy(name, "Hb_FFDC_Group");
        return Hb_Success;
    default:
        // Relies on no frame being longer than kMaxFrame, the size of bad_pack. Each such frame
        // overwrites the one before.
        memcpy(bad_pack, f.data.get(), static_cast<size_t>(f.length));
        return fail(HB_E_BAD_MESSAGE);
    }
}

// The group's walk position: 0 for "first", else its cursor.
int start_of(bool first, const Hb_Group *g)
{
    // The position lives in the group itself, so a group supports one walk at a time, and two
    // nested walks need two copies of it.
    return first ? 0 : g->Hb_cursor;
}

// An adapter's identifier from its list word: the incarnation without the
// died-because-removed mark, the mark as the flag. Every accessor answers this one way.
void identify(Hb_Adapter_Number a, uint32_t w, Hb_Adapter_Identifier *id)
{
    // A word made of incarnation 5 and the mark gives Hb_incarnation 5 and the flag Hb_True;
    // without the mark it gives the same 5 and Hb_False.
    id->Hb_adapter_number = a;
    id->Hb_incarnation = w & ~kRemovedMark;
    id->Hb_died_because_removed = (w & kRemovedMark) ? Hb_True : Hb_False;
}

Hb_Rc process_adapter_list(bool first, Hb_Group *g, Hb_Adapter_Identifier *id)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // Must come before the list is read: in a node group these bytes belong to the union's other
    // member.
    if (g->Hb_group_type != Hb_Adapter_Group)
        return fail(HB_E_WRONG_GROUP_TYPE);
    const Hb_Adapter_Membership_Grp &a = adapters_of(g);
    for (int i = start_of(first, g); i >= 0 && i < adapter_slots(); ++i) {
        const uint32_t w = a.Hb_adapter_list[i];
        if (w == kNotInGroup)
            continue;
        identify(static_cast<Hb_Adapter_Number>(i), w, id);
        // Set just past the member found, so "next" does not return it again. With members 2 and
        // 5, the cursor goes to 3 and then to 6.
        g->Hb_cursor = i + 1;
        return Hb_Success;
    }
    // At the end neither id nor the cursor is changed, so a further "next" fails in the same way.
    return fail(HB_E_END_OF_LIST);
}

Hb_Rc process_node_list(bool first, Hb_Group *g, Hb_Node_Number *node)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (g->Hb_group_type != Hb_Node_Group)
        return fail(HB_E_WRONG_GROUP_TYPE);
    const Hb_Node_Membership_Grp &n = nodes_of(g);
    // node_valid bounds the index on each step, and the test for negative values catches a cursor
    // the caller has damaged.
    for (int i = start_of(first, g); i >= 0 && node_valid(i); ++i)
        if (n.Hb_node_list[i] == Hb_True) {
            *node = static_cast<Hb_Node_Number>(i);
            g->Hb_cursor = i + 1;
            return Hb_Success;
        }
    *node = -1;
    return fail(HB_E_END_OF_LIST);
}

// The checks of hb_get_group_id and hb_get_group_leader_id.
Hb_Rc check_new_adapter_group(const Hb_Group *g)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // The type is tested before the event, so a node group is reported as the wrong type even when
    // it holds a new group.
    if (g->Hb_group_type != Hb_Adapter_Group)
        return fail(HB_E_WRONG_GROUP_TYPE);
    if (g->Hb_events != Hb_New_Group)
        return fail(HB_E_WRONG_EVENT);
    return Hb_Success;
}

} // namespace

} // namespace topoapi

using namespace topoapi;

extern "C" {

ZT_EXPORT Hb_Rc hb_get_event_message(const struct timeval *timeout, Hb_Events *events, char *name, Hb_Group *group)
{
    // Unlike the queries, this does not initialise the library but fails if that has not been
    // done.
    if (lib.client_initialized != 1)
        return fail(HB_E_CONNECTION_CLOSED);
    Frame f;
    // A null timeout waits without a limit. Parked events are returned at once, whatever the
    // timeout.
    if (next_event_frame(timeout, f) != Hb_Success)
        return Hb_Failure;
    return decode(f, events, name, group);
}

ZT_EXPORT Hb_Rc hb_get_group_id(const Hb_Group *group, Hb_Group_Identifier *group_id)
{
    if (check_new_adapter_group(group) != Hb_Success)
        return Hb_Failure;
    // Leader and incarnation together identify the group, and adapter_event fills both for a new
    // group only, which is why the check above insists on that event.
    group_id->Hb_adapter_number = adapters_of(group).Hb_group_leader;
    group_id->Hb_incarnation = adapters_of(group).Hb_group_incarnation;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_group_leader_id(const Hb_Group *group, Hb_Adapter_Identifier *adapter_id)
{
    if (check_new_adapter_group(group) != Hb_Success)
        return Hb_Failure;
    const Hb_Adapter_Membership_Grp &a = adapters_of(group);
    adapter_id->Hb_adapter_number = a.Hb_group_leader;
    // The leader is tested before it is used as an index, because kNoAdapter is not a slot. A
    // leader that is not in the member list gives kNotInGroup.
    adapter_id->Hb_incarnation = a.Hb_group_leader < kMaxAdapters ? a.Hb_adapter_list[a.Hb_group_leader] : kNotInGroup;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_group_status(const Hb_Group *group, Hb_Group_Status *status_out)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // No type check is needed, since both kinds of group carry a status. Only a new group brings
    // one from the daemon; the other membership events just store Hb_Group_Unstable.
    if (group->Hb_events != Hb_New_Group)
        return fail(HB_E_WRONG_EVENT);
    *status_out = group->Hb_group_status;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_adapter_id(const Hb_Group *group, Hb_Adapter_Number adapter, Hb_Adapter_Identifier *adapter_id)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // Checked before the list is indexed with the caller's number.
    if (!adapter_valid(adapter))
        return fail(HB_E_INVALID_ARGUMENT);
    if (group->Hb_group_type != Hb_Adapter_Group)
        return fail(HB_E_WRONG_GROUP_TYPE);
    const uint32_t w = adapters_of(group).Hb_adapter_list[adapter];
    // The same error covers an adapter that is configured but not a member of this group, so it
    // says nothing about the configuration.
    if (w == kNotInGroup)
        return fail(HB_E_ADAPTER_NOT_CONFIGURED);
    identify(adapter, w, adapter_id);
    return Hb_Success;
}

ZT_EXPORT Hb_Boolean hb_is_adapter_in_group(const Hb_Group *group, Hb_Adapter_Number adapter)
{
    // A bad argument also answers Hb_False. To tell it from a plain non-member, clear the errno
    // with set_hb_errno before the call and read it afterwards, since a normal answer does not
    // reset it.
    if (!adapter_valid(adapter)) {
        fail(HB_E_INVALID_ARGUMENT);
        return Hb_False;
    }
    if (group->Hb_group_type != Hb_Adapter_Group) {
        fail(HB_E_WRONG_GROUP_TYPE);
        return Hb_False;
    }
    return adapters_of(group).Hb_adapter_list[adapter] != kNotInGroup ? Hb_True : Hb_False;
}

ZT_EXPORT Hb_Boolean hb_is_node_in_group(const Hb_Group *group, Hb_Node_Number node)
{
    // Follows the same convention as hb_is_adapter_in_group: Hb_False for an error too, with the
    // reason in the errno.
    if (!node_valid(node)) {
        fail(HB_E_INVALID_ARGUMENT);
        return Hb_False;
    }
    if (group->Hb_group_type != Hb_Node_Group) {
        fail(HB_E_WRONG_GROUP_TYPE);
        return Hb_False;
    }
    return nodes_of(group).Hb_node_list[node] == Hb_True ? Hb_True : Hb_False;
}

ZT_EXPORT Hb_Rc hb_get_first_adapter(Hb_Group *group, Hb_Adapter_Identifier *adapter_id)
{
    // Needs a writable group, unlike the other accessors, because the walk's position is stored in
    // it.
    return process_adapter_list(true, group, adapter_id);
}

ZT_EXPORT Hb_Rc hb_get_next_adapter(Hb_Group *group, Hb_Adapter_Identifier *adapter_id)
{
    return process_adapter_list(false, group, adapter_id);
}

ZT_EXPORT int hb_has_adapter_died_because_removed(const Hb_Adapter_Identifier *ai)
{
    // The result is either the flag or Hb_Failure when initialisation fails, so compare it with
    // Hb_True rather than testing for non-zero.
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    return ai->Hb_died_because_removed;
}

ZT_EXPORT Hb_Incarnation hb_adapter_incarnation(const Hb_Adapter_Identifier *ai)
{
    // For an identifier from a walk or from hb_get_adapter_id, the removed mark has already been
    // taken out.
    return ai->Hb_incarnation;
}

ZT_EXPORT Hb_Rc hb_get_first_node(Hb_Group *group, Hb_Node_Number *node)
{
    // Members come in ascending node number, and *node becomes -1 when there are none.
    return process_node_list(true, group, node);
}

ZT_EXPORT Hb_Rc hb_get_next_node(Hb_Group *group, Hb_Node_Number *node)
{
    return process_node_list(false, group, node);
}

ZT_EXPORT Hb_Rc hb_get_FFDC_id(const Hb_Group *group, char *ffdc_id)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    const int e = group->Hb_events;
    // Only these three events can carry an identifier. An empty one is refused as well, so success
    // means there is text to read.
    if ((e != Hb_Join && e != Hb_Death && e != Hb_FFDC_Event) || group->Hb_ffdc_id[0] == '\0')
        return fail(HB_E_WRONG_EVENT);
    // The whole field is copied, so the buffer must be as large as it is. copy_ffdc_id has already
    // made sure it ends with a NUL.
    memcpy(ffdc_id, group->Hb_ffdc_id, sizeof group->Hb_ffdc_id);
    return Hb_Success;
}

} // extern "C"
