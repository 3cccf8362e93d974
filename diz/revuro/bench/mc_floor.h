// The floors of the query benchmark: each side's own round trip with no client library.
// The calling thread writes the bytes its side's library sends (our 104-byte command
// group, net-snmp's 42-byte GET) to the same canned responder over the same kind of
// socket and reads the answer itself: what the library adds is the rest of its figure.
#pragma once

#include <stdint.h>

namespace mcbench {

// A stream connection of its own to the canned DIZ responder (its framing only: the
// responder answers queries without a handshake).
class DizFloor {
public:
    DizFloor();
    ~DizFloor();
    DizFloor(const DizFloor &) = delete;
    DizFloor &operator=(const DizFloor &) = delete;
    bool ok() const { return fd_ >= 0; }
    // One query written and its answer read whole; true when it is the fixed answer.
    bool call();

private:
    int fd_ = -1;
    uint32_t msg_id_ = 0;
};

// A UDP socket of its own, connected to the canned SNMP responder.
class SnmpFloor {
public:
    explicit SnmpFloor(int port);
    ~SnmpFloor();
    SnmpFloor(const SnmpFloor &) = delete;
    SnmpFloor &operator=(const SnmpFloor &) = delete;
    bool ok() const { return fd_ >= 0; }
    // One GET sent and its answer read; true when it carries the request's identifier
    // and the value.
    bool call();

private:
    int fd_ = -1;
    uint32_t request_id_ = 0x10000000;
};

} // namespace mcbench
