// Stand-ins of the daemon's areas still to be built, linked only into the program.
#ifndef RESMOND_LATER_H
#define RESMOND_LATER_H

#include <stdint.h>

// Registers a traced stand-in for every area that has none of its own yet (the class
// database and client areas register themselves first).
void resmond_register_standins();
// The engine's peer sender (resmond_engine_later.cpp).
void resmond_register_engine_standins();

#endif
