// What the transport and the insert share inside the meta-group layer.
#ifndef GRSV_MG_INTERNAL_H
#define GRSV_MG_INTERNAL_H

#include <grsv_mg_protocols.h>

// A received message dropped: counted under which, traced at level 2 with why.
void mgDropReceived(MGGroup *group, unsigned long MGDropCounts::*which, const char *why);

#endif
