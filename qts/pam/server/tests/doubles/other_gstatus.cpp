// Double of the dispatch's status of the packet in hand (a test sets it).
#include <tpsv_forward.h>

Hb_Group_Status other_gstatus = Hb_Group_Stable;
