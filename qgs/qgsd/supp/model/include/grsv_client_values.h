// The values of the group services client interface that the daemon writes into its
// notifications (what-changed bits, summary codes, return codes, leave reasons, batch
// control): the client interface's own header.
#ifndef GRSV_CLIENT_VALUES_H
#define GRSV_CLIENT_VALUES_H

#include <gr_sv.h>

#endif
