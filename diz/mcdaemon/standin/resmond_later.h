// Stand-ins of the daemon's areas still to be built, linked only into the program.
#ifndef RESMOND_LATER_H
#define RESMOND_LATER_H

#include <stdint.h>

struct rsrc_mgr_ctrl_t;

// Registers a traced stand-in for every area that has none of its own yet (the class
// database and client areas register themselves first).
void resmond_register_standins();
// The engine's neighbours (resmond_engine_later.cpp): the daemon's own processing and
// the peer sender.
void resmond_register_engine_standins();
// The handler of a manager's notifications: the segment notification alone is acted on.
int resmond_notification_standin(rsrc_mgr_ctrl_t *rm, const uint8_t *record, uint32_t length);

#endif
