// resmond_bench peer (resmond_peer.cpp).
#pragma once

// argv: the options after "peer" (--peer ADDRESS [--rounds N] [--queries Q] [--interval
// MS]); 0 when every call gave the expected answer, 2 for bad options.
int resmond_peer(int argc, char **argv);
