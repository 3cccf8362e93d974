// resmond_bench events (resmond_events.cpp).
#pragma once

// `rounds` rounds at 1, 100 and 10,000 registrations; 0 when every round delivered every
// event.
int resmond_events(int rounds);
