// Double of the group rules' leader: the last member (ids are kept in ascending priority).
#include <tpsv_forward.h>

#include "doubles.h"

void leader(const GSid_array &group, GSid_t &result)
{
    result = group.last_id >= 0 ? group.id[group.last_id] : GSid_t{0, 0};
    tpsv_doubles::note("leader");
}
