// A double of the reliable messaging library for the broadcast layer's tests: every
// call of the library is recorded (sends with their bytes, purges, retries, settings),
// a test decides how the next sends fail, queues what the next receives return, and
// reports outcomes through the callback the layer gave at initialisation. Out-of-band
// sends report their one outcome from inside the send, as the library does; other
// sends report nothing until the test says so. Link it instead of librelmsg.
#ifndef PRM_DOUBLE_H
#define PRM_DOUBLE_H

#include <stdint.h>

#include <string>
#include <vector>

#include <prm.h>

namespace prm_double {

struct Send {
    std::vector<int> nodes; // one for PrmSendTo
    std::vector<uint8_t> bytes;
    int handle;
    unsigned flags;
    bool multicast;
};

// Everything sent since the last reset, in order.
std::vector<Send> &sends();
// The handles given to PrmPurge, in order.
std::vector<int> &purges();
// PrmRetry calls; the PrmSet arguments of the last call (none: empty).
int retries();
std::vector<int> &settings();

// The next count sends fail with -1 and PrmErrno err (and report nothing).
void fail_next(int err, int count = 1);
// Out-of-band sends report their outcome from inside the send (the default) or not.
void report_out_of_band(bool on);
// What the next PrmRecvFrom returns: a message from node (rc 0), or rc with PrmErrno err;
// the read descriptor holds a byte for each one queued.
void queue_receive(int node, const std::vector<uint8_t> &bytes);
void queue_receive_rc(int rc, int err);
// Whether the library holds the acknowledgements of what it receives (the last
// PrmHoldAcks; PrmInit ends the hold), and where each release of the held ones came
// since the last reset (PrmSendHeldAcks, or PrmHoldAcks(0)): the number of sends
// recorded before it.
bool holding_acks();
std::vector<size_t> &held_ack_releases();
// Calls the layer's callback with the record.
void report(const PrmResult_t &result);
// The read descriptor PrmInit handed out (-1 before).
int read_descriptor();
// Forgets the records above (not the callback or the PrmSet arguments).
void reset();

} // namespace prm_double

#endif
