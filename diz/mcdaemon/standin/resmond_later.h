// Stand-ins of the daemon's areas still to be built, linked only into the program.
#ifndef RESMOND_LATER_H
#define RESMOND_LATER_H

#include "resmond_peer_xp.h"

// The peer group's handlers until it lands.
rsm_peer_group_hooks resmond_peer_group_standins();

#endif
