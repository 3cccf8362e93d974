// Doubles of the refresh: the quiescence filter answers what the test set.
#include <tpsv_forward.h>

#include "doubles.h"

using tpsv_doubles::calls;
using tpsv_doubles::record;

int refresh_quiesce_must_ignore_message(int kind)
{
    record({"refresh_quiesce_must_ignore_message", {}, {}, kind});
    return calls().quiesce_ignore_answer;
}

void clear_died_because_removed_flag(GSid_array &list)
{
    record({"clear_died_because_removed_flag", {}, {}, list.last_id});
}
