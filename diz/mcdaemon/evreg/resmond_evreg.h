// The registrations' area (registrations, evaluation and events, match sets): its
// handlers registered with the engine and the base.
#ifndef RESMOND_EVREG_H
#define RESMOND_EVREG_H

void resmond_register_events();

#endif
