// Doubles of the refresh driver's start-up functions. incorporate_configuration takes
// the networks listed in TPSV_DOUBLE_NETWORKS ("0,3": offsets) into use, each with one
// other node's record, its adapter enabled and controlled.
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_state.h>

#include <stdio.h>
#include <stdlib.h>

#include "doubles.h"

void initialize_refresh_startup()
{
    tpsv_doubles::note("initialize_refresh_startup");
}

void incorporate_configuration()
{
    tpsv_doubles::note("incorporate_configuration");
    const char *list = getenv("TPSV_DOUBLE_NETWORKS");
    for (const char *p = list; p != nullptr && *p != '\0';) {
        char *end = nullptr;
        const long o = strtol(p, &end, 10);
        if (end == p)
            break;
        if (o >= 0 && o < TPSV_MAX_OFFSETS && !am_group.is_entry_allocated(static_cast<int>(o))) {
            am_group.allocate_entry(static_cast<int>(o), 1);
            am_group[static_cast<int>(o)].in_use = 1;
            adapter_enabled[o] = adapter_control[o] = 1;
            snprintf(netname[o], sizeof netname[o], "net%ld", o);
        }
        p = *end == ',' ? end + 1 : end;
    }
}
