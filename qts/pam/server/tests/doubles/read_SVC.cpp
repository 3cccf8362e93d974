// Double of the poll of the system resource controller's socket.
#include <tpsv_forward.h>

#include "doubles.h"

void read_SVC()
{
    tpsv_doubles::note("read_SVC");
}
