// Double of the forced-down handling of service addresses at start-up: notes its call.
#include <tpsv_forward.h>

#include "doubles.h"

void force_down_implementation()
{
    tpsv_doubles::note("force_down_implementation");
}
