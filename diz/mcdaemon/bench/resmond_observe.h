// resmond_bench observe (resmond_observe.cpp).
#ifndef RESMOND_OBSERVE_H
#define RESMOND_OBSERVE_H

int resmond_observe(int rounds);

#endif
