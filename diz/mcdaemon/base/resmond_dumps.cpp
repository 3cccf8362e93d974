// The one-time trace commands of "diztrace" and the table dumps: the walk over what the
// base holds is here, the contents of each table belong to the area that owns it.
#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include <prm.h>

#include "resmond_blocks.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_trace.h"

void dump_reg_events()
{
    const rsm_idxctrl *c = idxctrl_cmd_trkng_blk;
    for (uint32_t i = 0; c != nullptr && i <= c->highest; ++i) {
        auto *ctb = static_cast<rsm_ctb *>(c->slots[i]);
        if (ctb != nullptr && (ctb->trk_flags & TRK_REGISTERED))
            RSM_CALL(observation, dump_registration, ctb);
    }
}

void dump_obsv_lists()
{
    const int groups =
        resmond_handlers.observation.dump_obsv_groups != nullptr ? resmond_handlers.observation.dump_obsv_groups() : 0;
    if (groups == 0)
        tr_record_id_1(RSM_TRACE_COMPONENT, 224);
}

void dump_cached_tables()
{
    for (int d = 2; d >= 0; --d)
        RSM_CALL(domain, dump_cached_table, d);
}

int check_onetime_trace(const char *setting)
{
    if (strcmp(setting, "regs") == 0)
        dump_reg_events();
    else if (strcmp(setting, "olists") == 0)
        dump_obsv_lists();
    else if (strcmp(setting, "dcfgs") == 0)
        dump_cached_tables();
    else if (strncmp(setting, "prm", 3) == 0) {
        const char *eq = strchr(setting, '=');
        const int level = eq != nullptr ? atoi(eq + 1) : 0;
        if (level > 0)
            PrmTraceOn(level);
        else
            PrmTraceOff();
    } else
        return -1;
    return 0;
}
