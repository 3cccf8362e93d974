// Double of the refresh's quiescence filter: it answers what the test set.
#include <tpsv_forward.h>

#include "doubles.h"

using tpsv_doubles::calls;
using tpsv_doubles::record;

int refresh_quiesce_must_ignore_message(int kind)
{
    record({"refresh_quiesce_must_ignore_message", {}, {}, kind});
    return calls().quiesce_ignore_answer;
}
