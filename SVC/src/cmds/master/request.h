// A request packet to the master as it came in: the fields of its kind, every length
// inside it checked against the bytes received and against its field before anything
// is copied or forwarded.
#pragma once

#include <svcpkt.h>

#include <cstddef>
#include <string>

namespace svcm {

constexpr size_t kReqBufSize = sizeof(startx); // the largest request (6192 bytes)

struct Request {
    int action = 0;      // as sent, with SVC_EXTENDED
    int base = 0;        // without it
    bool extended = false;
    int dversion = 0;
    int pid = 0;
    std::string name;    // the name field up to its NUL (0x01 + group, 0x02 all)
    // START
    std::string args, env;
    int rstrt = 0;
    // STOP and STATUS
    int parm1 = 0, parm2 = 0;
    // REQUEST and START_AND_REQUEST: the bytes for the subsystem
    int replen = 0;
    const char *req = nullptr;
    int reqlen = 0;
    // CHILD_DIED
    int svrpid = 0, stat = 0;
    // The extension (user name, password, extra data), when the request has one.
    bool has_ext = false;
    std::string xuname, xupass, xdata;
};

// The extension's offset in a request of that base code (-1: none).
int ext_offset(int base);

// Decodes the len bytes at pkt (len at most kReqBufSize). 0, or -9002 when a length
// inside the packet runs beyond it or beyond its field.
int decode_request(const char *pkt, size_t len, Request &r);

// The header fields alone (action, version, pid, name): enough for the checks that
// come before the kind is known.
void decode_header(const char *pkt, size_t len, Request &r);

} // namespace svcm
