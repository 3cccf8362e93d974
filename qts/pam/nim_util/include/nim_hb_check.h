// The heartbeat check of a network interface module's neighbour watch: which datagrams
// show that the watched adapter is alive. Any host can send a datagram from any address,
// so the watch counts only a HEART_BEAT of the watched adapter in the watched group, from
// the watched address; and while the cluster signs its packets, only one whose signature
// verifies under a key of the daemon's key segment (tpsv_key_segment.h), whose signed
// send time lies within the daemon's window, and that is no older than the newest one
// already seen: a replay of a heartbeat gives no more life than the heartbeat gave.
//
// The module and the daemon share the key segment, never a key of their own: the module
// runs as root, the daemon's child, with the daemon's environment, which names the client
// socket whose path makes the segment's key. One object per watch, on one thread.
#ifndef NIM_HB_CHECK_H
#define NIM_HB_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

class NIM_heartbeat_check {
public:
    // socket_path: the daemon's client socket (the file the key segment's key is made
    // from); null takes it from the environment as clients do (HB_SERVER_SOCKET, else
    // "/var/ha/soc/tpsv/server_socket", with "." and HA_DOMAIN_NAME or HA_SYSPAR_NAME
    // appended when set and not empty).
    explicit NIM_heartbeat_check(const char *socket_path = nullptr);
    ~NIM_heartbeat_check();
    NIM_heartbeat_check(const NIM_heartbeat_check &) = delete;
    NIM_heartbeat_check &operator=(const NIM_heartbeat_check &) = delete;

    // A new watch: the watched adapter's address and group id (both words), and the
    // watch's limit in milliseconds (missed beats times their period). Forgets the
    // heartbeats seen of the one watched before.
    void watch(uint32_t address, uint32_t group_address, uint32_t group_instance, long long limit_ms);

    // Whether the datagram of n bytes that came from source (an IPv4 address in network
    // byte order; pass the watched address on a line, whose far end is the only sender)
    // shows the watched adapter alive now. now_ms is the module's monotonic time, wall
    // the time of day in seconds. Reads the key segment when its sequence changed; with
    // no segment under the key the cluster counts as unsigned, with one that root did
    // not make (the daemon does not run beside it) nothing shows life. At most
    // kVerifyPerSecond signatures are checked a second: a flood of forged heartbeats
    // costs bounded work, never life.
    bool shows_life(const void *datagram, size_t n, uint32_t source, long long now_ms, long long wall);

    // Whether the daemon's key segment says its packets are signed (false without one).
    bool signing(long long now_ms) const;

    // Counters for the module's statistics and the tests.
    struct counts {
        unsigned long life = 0;      // datagrams that showed life
        unsigned long refused = 0;   // heartbeats of the watched address that did not
        unsigned long unchecked = 0; // heartbeats past the budget of signature checks
    };
    const counts &count() const;

    static constexpr int kVerifyPerSecond = 200;
    // A heartbeat seen again (the module repeats the one its daemon signed last, and the
    // daemon signs a new one at least every minute) counts this long after it was first
    // seen, plus the watch's limit.
    static constexpr long long kRepeatMs = 60000;
    // After security is turned on (the segment's previous status off), unsigned
    // heartbeats count this long: the refresh that turned it on quiesces first.
    static constexpr long long kTurnOnMs = 120000;

private:
    struct state;
    std::unique_ptr<state> s;
};

#endif
