// The group rules that make and read a group of one: the members below and above an
// adapter in the priority ring, the leader, and the start of an adapter's own group.
// Every daemon must reach the same answers from the same list, so they depend on the
// list alone.
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_membership.h>
#include <tpsv_state.h>

#include <tpsv_clock.h>

#include <string.h>

namespace {

void require_members(const GSid_array &group)
{
    if (group.last_id < 0) {
        print_error("group rules", 70, progname, static_cast<long>(CurAdap));
        TPSV_ASSERT(group.last_id >= 0);
    }
}

int position_of(const GSid_array &group, const GSid_t &me)
{
    for (int i = 0; i <= group.last_id; ++i)
        if (SAME(group.id[i], me))
            return i;
    return -1;
}

} // namespace

void neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result)
{
    require_members(group);
    const int i = position_of(group, me);
    if (i >= 0)
        result = group.id[i == 0 ? group.last_id : i - 1];
}

void calc_neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result)
{
    require_members(group);
    const int i = position_of(group, me);
    if (i >= 0)
        result = group.id[i == group.last_id ? 0 : i + 1];
}

void leader(const GSid_array &group, GSid_t &result)
{
    require_members(group);
    result = group.id[group.last_id];
}

void clear_died_because_removed_flag(GSid_array &list)
{
    for (int i = 0; i <= list.last_id && i < TPSV_MAX_GROUP; ++i)
        list.id[i].instance &= ~0x08000000u;
}

void init_group(InitReason reason)
{
    server_state &s = am_group[CurAdap];
    // The instance is a time in seconds: a pause keeps two initialisations of one
    // adapter in one second from sharing it.
    tpsv_sleep(1);
    timeval now;
    GET_TIME_OF_DAY(now);
    const uint32_t instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), s.maskbits);

    s.my_id.address = s.myself.address;
    if (reason != Dissolve)
        s.my_id.instance = instance;
    s.my_gid.address = s.myself.address;
    s.my_gid.instance = instance;
    clear_GSid_array(s.my_group);
    add_id_to_GSid_array(s.my_group, s.my_id);

    if (s.enable_config == 0 && s.myself.number != 0) {
        s.my_new_config.last_node = -1;
        s.my_config.last_node = -1;
        return;
    }
    config_entry &e = s.my_new_config.node[0];
    memset(&e, 0, sizeof e);
    e.defined = s.myself.defined;
    e.address = s.myself.address;
    e.network = static_cast<int16_t>(address_to_network_offset(s.myself.address));
    const uint16_t index = mon_adapters_index_by_address(s.myself.address);
    uint32_t address = 0;
    uint16_t number = 0;
    char type[8] = {};
    if (index != 65535 && mon_adapters_retrieve(index, &address, type, &number)) {
        e.address = address;
        memcpy(e.type, type, sizeof e.type);
        e.adapter = number;
    } else {
        // Not yet in the client service's table: what the record itself says.
        memcpy(e.type, s.myself.type, sizeof e.type);
        e.adapter = static_cast<uint16_t>(s.myself.number * TPSV_MAX_OFFSETS + CurAdap);
    }
    e.type[sizeof e.type - 1] = '\0';
    s.my_new_config.last_node = 0;
    copy_config_array(s.my_new_config, s.my_config);
}
