// Double of the client subscription tables' set-up.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void initialize_monitoring()
{
    CurAdap = 0;
    tpsv_doubles::note("initialize_monitoring");
}
