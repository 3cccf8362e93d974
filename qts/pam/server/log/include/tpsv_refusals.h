// The lines the daemon writes about input it refuses (a packet of a peer, a client's
// request, a frame), limited per kind of refusal and per source: anyone who can send
// the daemon something could otherwise write its logs at the rate they send, and wrap
// both logs in seconds. Each key may write a burst of lines, then one line per window;
// the line that follows a pause says how many were left out. Any thread.
#ifndef TPSV_REFUSALS_H
#define TPSV_REFUSALS_H

#include <stdint.h>

// The kinds of line that share one limit (a key is a kind and a source).
enum tpsv_refusal_kind : int {
    TPSV_REFUSED_CLIENT_KIND = 1,  // a daemon kind on the client socket
    TPSV_REFUSED_CLIENT_REQUEST,   // a client request refused (not root, malformed, wrong pid)
    TPSV_REFUSED_CLIENT_FRAME,     // a frame's length, a full queue
    TPSV_REFUSED_PACKET,           // a daemon packet dropped by the packet layer
    TPSV_REFUSED_SIGNATURE,        // a signature that does not verify, a late or unsigned packet
    TPSV_REFUSED_SENDER,           // a sender the configuration does not name
    TPSV_REFUSED_BODY,             // a body that does not hold what it claims
    TPSV_REFUSED_PROTOCOL,         // a protocol packet the state refuses (not my neighbour, group)
    TPSV_REFUSED_RELAY,            // a relay or an adapter configuration refused
    TPSV_REFUSED_SHED,             // work left undone under a flood
    TPSV_LOGGED_CONNECTION,        // a client connection accepted, served or closed: no
                                   // refusal, but any user may open and close them at will
};

// Burst and window of each key; the table holds this many keys (sources beyond them
// share one overflow key, so no flood of new sources makes new bursts).
constexpr int TPSV_REFUSAL_BURST = 5;
constexpr int TPSV_REFUSAL_WINDOW_MS = 10000;
constexpr int TPSV_REFUSAL_KEYS = 128;

// Whether a line about this refusal may be written now. When it may, left_out holds the
// lines of this key held back since the last one written (the caller says so, with
// tpsv_refusal_left_out). Reads the monotonic clock of cu_clock.h.
bool tpsv_refusal_may_log(int kind, uint32_t source, long &left_out);

// The trace line after a refusal line that followed a pause: "N more like it left out".
void tpsv_refusal_left_out(const char *fn, long left_out);

// Every line held back since start-up (the status report and tests read it).
long tpsv_refusal_lines_held();

// Forgets every key (tests).
void tpsv_refusal_reset();

#endif
