// Double of the refresh driver's undoing of a failed refresh reading.
#include <tpsv_forward.h>

#include "doubles.h"

void undo_initialize_refresh()
{
    tpsv_doubles::note("undo_initialize_refresh");
}
