// Stand-ins of the daemon's areas still to be built, linked only into the program.
#ifndef RESMOND_LATER_H
#define RESMOND_LATER_H

// Registers a traced stand-in for every area that has none of its own yet (the class
// database and client areas register themselves first).
void resmond_register_standins();
// The stand-in router (resmond_route_later.cpp): every queued block answered at once.
void resmond_register_route_standin();
// The handlers of a manager's records: the segment notification alone is acted on.
void resmond_register_rmin_standin();

#endif
