// Doubles of the proclaim targets' set-up and of the shared-subnet marks.
#include <tpsv_forward.h>

#include "doubles.h"

void initialize_proclaim()
{
    tpsv_doubles::note("initialize_proclaim");
}

void initialize_disable_ping()
{
    tpsv_doubles::note("initialize_disable_ping");
}
