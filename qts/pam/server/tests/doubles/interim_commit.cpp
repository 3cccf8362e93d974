// Stand-ins for the group rules and the commit until their code is here: the rules
// answer as the protocol's rules do for the test networks (priority by configured
// address, fourth octet most significant), the commit calls are noted. Goes when the
// group rules, dispatch and commit land, with tpsv_interim.h.
#include <tpsv_clock.h>
#include <tpsv_globals.h>
#include <tpsv_interim.h>
#include <tpsv_lookup.h>
#include <tpsv_proclaim.h>
#include <tpsv_state.h>

#include <algorithm>
#include <vector>

#include "doubles.h"

namespace {

// The configured address decides the priority when lookup_defined_addr finds one for the network
// in CurAdap, otherwise the id's own address does. The same id can therefore rank differently once
// CurAdap changes, so callers must set CurAdap first.
uint32_t rank(const GSid_t &id)
{
    const uint32_t defined = lookup_defined_addr(CurAdap, id.address);
    return address_priority(defined != UNKNOWN_IP_ADDR ? defined : id.address);
}

} // namespace

bool higher_priority(const GSid_t &a, const GSid_t &b)
{
    // Instance numbers are compared only between ids of equal rank.
    if (rank(a) != rank(b))
        return rank(a) > rank(b);
    return id_instance_number_compare(a.instance, b.instance) > 0;
}

void new_group(const GSid_t &id, const GSid_t &gid, GSid_t &new_id, GSid_t &new_gid)
{
    timeval now;
    GET_TIME_OF_DAY(now);
    uint32_t instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), am_group[CurAdap].maskbits);
    // A regroup within the second that gave gid its instance would build the same number again, so
    // the next second is tried.
    if (instance == gid.instance)
        instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec + 1), am_group[CurAdap].maskbits);
    new_gid = {gid.address, instance};
    new_id = id;
    tpsv_doubles::note("new_group");
}

// Joins both member lists, drops the discarded ones and orders the rest. The false return comes
// before anything is written to merged.
bool merge_groups(const GSid_array &local, const GSid_array &other, GSid_array &merged, const GSid_t &my_id,
                  const GSid_t &my_new_id, const GSid_array &discard)
{
    std::vector<GSid_t> out;
    for (int i = 0; i <= local.last_id; ++i)
        out.push_back(SAME(local.id[i], my_id) ? my_new_id : local.id[i]);
    for (int i = 0; i <= other.last_id; ++i)
        out.push_back(other.id[i]);
    // Discarding compares addresses alone, so a member goes whatever its instance, from either
    // list.
    for (int i = 0; i <= discard.last_id; ++i)
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const GSid_t &x) { return x.address == discard.id[i].address; }),
                  out.end());
    // Ascending rank puts the highest priority at last_id, and equal ranks keep local members
    // ahead of the other group's.
    std::stable_sort(out.begin(), out.end(), [](const GSid_t &a, const GSid_t &b) { return rank(a) < rank(b); });
    if (out.size() > static_cast<size_t>(TPSV_MAX_GROUP))
        return false;
    // last_id is an index, not a count: three members give 2, none gives -1.
    merged.last_id = static_cast<int32_t>(out.size()) - 1;
    std::copy(out.begin(), out.end(), merged.id);
    return true;
}

void regroup_after_death(const GSid_t &old_id, const GSid_t &, const GSid_t &new_id, const GSid_t &,
                         const GSid_t &dead, GSid_array &result)
{
    const server_state &s = am_group[CurAdap];
    static GSid_array from;
    // The source is copied before result is cleared, so result may itself be my_group or
    // my_new_group. A running join batch selects my_new_group.
    copy_GSid_array(s.Tjoin_batch.tv_sec != TPSV_TIMER_OFF ? s.my_new_group : s.my_group, from);
    clear_GSid_array(result);
    for (int i = 0; i <= from.last_id; ++i)
        if (!SAME(from.id[i], dead))
            add_id_to_GSid_array(result, SAME(from.id[i], old_id) ? new_id : from.id[i]);
}

void send_ptc()
{
    tpsv_doubles::note("send_ptc");
}

int re_send_ptc()
{
    tpsv_doubles::note("re_send_ptc");
    // A test sets this answer; check_state_3p takes 0 as the end of the retries and goes on to
    // commit_group.
    return tpsv_doubles::calls().re_send_answer;
}

void commit_group()
{
    tpsv_doubles::note("commit_group");
}

int re_send_commit()
{
    tpsv_doubles::note("re_send_commit");
    return tpsv_doubles::calls().re_send_answer;
}

int re_send_commit_broadcast()
{
    tpsv_doubles::note("re_send_commit_broadcast");
    return tpsv_doubles::calls().re_send_answer;
}
