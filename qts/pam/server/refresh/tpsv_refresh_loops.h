// The walks the refresh's steps share: over the networks, with CurAdap naming the one
// being worked on (the log lines carry it), and over a table's records.
#ifndef TPSV_REFRESH_LOOPS_H
#define TPSV_REFRESH_LOOPS_H

#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_state.h>

namespace tpsv_refresh {

inline bool in_use(int o)
{
    return am_group.is_entry_allocated(o) && am_group[o].in_use;
}

inline bool every_offset(int)
{
    return true;
}

// A network of the configuration in force that is still in the list read.
inline bool stays(int o)
{
    return in_use(o) && !is_old_network_deleted(o);
}

// work(o) for every offset o, in ascending order, that pick(o) accepts, with CurAdap = o;
// CurAdap is as it was afterwards.
template <class Pick, class Work> void each_network(Pick pick, Work work)
{
    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!pick(o))
            continue;
        CurAdap = o;
        work(o);
    }
    CurAdap = saved;
}

// Every record of a table at an offset, in order.
template <class F> void each_record(adapter_info_array_t *t, int offset, F f)
{
    int cursor = 0;
    for (adapter_config_t *r = get_first_adapter_config_t(t, offset, cursor); r != nullptr;
         r = get_next_adapter_config_t(t, offset, cursor))
        f(r);
}

// Every record of a table, offset after offset.
template <class F> void each_record_of_every_offset(adapter_info_array_t *t, F f)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        each_record(t, o, f);
}

} // namespace tpsv_refresh

#endif
