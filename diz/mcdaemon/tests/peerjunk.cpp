// peerjunk: a managed node's DIZ endpoint that speaks reliable messaging correctly and
// peer messages not at all. Bound to the "diz" service in the dynamic-node mode as the
// node ID given, it adds its management server, waits until the server is up, then sends
// COUNT acknowledged messages whose content no daemon can read as a peer fragment, and
// ends once every one is delivered. The content cycles through the ways a fragment is
// refused: too short for a header, a foreign format version or byte order, fragment
// numbers out of order, a data length or a handle area beyond the datagram.
//
//   peerjunk --id ID --server INDEX:ID:ADDR --count N [--seconds S]
//
// Lines: "up" once the server is up; "delivered N" at the end (exit 0). A failed message,
// the server going down or S seconds (default 90) without the end: a line saying which,
// exit 1. Bad arguments: exit 2.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <prm.h>

namespace {

constexpr size_t kHeader = 48, kFragmentMax = 4072;

struct Server {
    PrmDRCNodeToken_t token = 0;
    PrmDRCNodeID_t id = 0;
    in_addr addr{};
} server;

bool up = false, down = false;
int delivered = 0, failed = 0;

void on_result(PrmResult_t r)
{
    if (r.RC == -4) {
        if (r.Node == server.token && r.Errno == PRM_E_DRC_NODE_UP)
            up = true;
        else if (r.Node == server.token && r.Errno == PRM_E_DRC_NODE_DOWN)
            down = up; // only once it was up
        return;
    }
    if (r.RC == 0 && r.UseCnt == 0)
        ++delivered;
    else if (r.RC != 0)
        ++failed;
}

int get_token(PrmDRCNodeID_t *id, PrmDRCNodeToken_t *token)
{
    if (*id != server.id)
        return -1;
    *token = server.token;
    return 0;
}

uint32_t next_random(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(b.data() + at, &v, 2); }
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// Message i: noise, then the header fields that make the reader refuse it, by i's kind.
std::vector<uint8_t> junk(int i)
{
    uint32_t s = 0x9E3779B9u ^ static_cast<uint32_t>(i) * 2654435761u;
    const int kind = i % 6;
    const size_t size = kind == 0 ? 1 + next_random(s) % (kHeader - 1) : kHeader + next_random(s) % (kFragmentMax - kHeader + 1);
    std::vector<uint8_t> b(size);
    for (uint8_t &c : b)
        c = static_cast<uint8_t>(next_random(s));
    if (kind == 0)
        return b;
    // A header that passes every check but the one of its kind.
    b[0] = 1;
    b[1] = 2;
    b[2] = 1;
    b[3] = static_cast<uint8_t>(1 + next_random(s) % 4);
    put16(b, 20, 1);
    put16(b, 22, 1);
    put32(b, 24, 0);
    put16(b, 28, 0);
    put16(b, 30, 0);
    switch (kind) {
    case 1: b[0] = static_cast<uint8_t>(2 + next_random(s) % 254); break; // format version
    case 2: b[1] = static_cast<uint8_t>(next_random(s) % 2); break;       // byte order 0 or 1
    case 3:                                                                // fragment numbers
        if (i % 2 != 0) {
            put16(b, 20, 0);
        } else {
            put16(b, 20, 3);
            put16(b, 22, 2);
        }
        break;
    case 4: put32(b, 24, static_cast<uint32_t>(size - kHeader + 1 + next_random(s) % 1000)); break; // data length
    default:                                                                                       // handle area
        put16(b, 28, static_cast<uint16_t>(kHeader));
        put16(b, 30, static_cast<uint16_t>((size - kHeader) / 20 + 1));
        break;
    }
    return b;
}

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_of(timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

[[noreturn]] void usage()
{
    fputs("usage: peerjunk --id ID --server INDEX:ID:ADDR --count N [--seconds S]\n", stderr);
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    PrmDRCNodeID_t id = 0;
    int count = 0;
    double limit = 90;
    bool have_server = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *v = argv[++i];
        if (a == "--id") {
            id = strtoull(v, nullptr, 0);
        } else if (a == "--server") {
            int index = -1;
            unsigned long long sid = 0;
            char addr[64] = "";
            if (sscanf(v, "%d:%lli:%63s", &index, &sid, addr) != 3 || index < 0 || index > 0xFFFF ||
                inet_pton(AF_INET, addr, &server.addr) != 1)
                usage();
            server.token = PRM_DRC_MS_BIT | index;
            server.id = sid;
            have_server = true;
        } else if (a == "--count") {
            count = atoi(v);
        } else if (a == "--seconds") {
            limit = atof(v);
        } else {
            usage();
        }
    }
    if (id == 0 || !have_server || count < 1 || limit <= 0)
        usage();

    int sock = -1;
    if (PrmDRCInit("diz", on_result, &sock, nullptr, &id, get_token, 1) != 0 || PrmSet(1, 20, 0, 1) != 0 ||
        PrmDRCAddNode(server.token, &server.id, nullptr, &server.addr, 1) != 0) {
        printf("reliable messaging: %d %s\n", PrmErrno, PrmStrerror(PrmErrno));
        return 1;
    }
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    std::vector<std::vector<uint8_t>> messages; // alive until delivered
    const double end = now() + limit;
    double heartbeat = now() + seconds_of(PrmDRCNextHBTime());
    bool said_up = false;
    while (delivered < count) {
        if (failed > 0 || down) {
            printf("%s after %d delivered\n", failed > 0 ? "a message failed" : "the server went down", delivered);
            return 1;
        }
        if (now() >= end) {
            printf("not done in %g s: %s, %d delivered\n", limit, up ? "up" : "never up", delivered);
            return 1;
        }
        if (up && !said_up) {
            said_up = true;
            printf("up\n");
            fflush(stdout);
            // The library keeps them in the server's queue and sends one at a time.
            for (int i = 0; i < count; ++i) {
                messages.push_back(junk(i));
                iovec v = {messages.back().data(), messages.back().size()};
                if (PrmSendMsg(server.token, &v, 1, i + 1, 0) != 0) {
                    printf("send %d: %d %s\n", i + 1, PrmErrno, PrmStrerror(PrmErrno));
                    return 1;
                }
            }
        }
        double wait = std::min(0.2, std::max(0.0, heartbeat - now()));
        if (const timeval t = PrmNextTime(); t.tv_sec >= 0)
            wait = std::min(wait, seconds_of(t));
        pollfd p = {sock, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait * 1000) + 1) > 0)
            // The library's own traffic (acknowledgements, heartbeats); data sent to this
            // endpoint is read and not looked at.
            for (int i = 0; i < 256; ++i) {
                uint8_t buf[kFragmentMax + 64];
                int node = 0, length = sizeof buf;
                unsigned flags = 0;
                PrmRecvFrom(&node, buf, &length, &flags);
                pollfd more = {sock, POLLIN, 0};
                if (poll(&more, 1, 0) != 1)
                    break;
            }
        if (const timeval t = PrmNextTime(); t.tv_sec == 0 && t.tv_usec == 0)
            PrmRetry();
        if (now() >= heartbeat) {
            PrmDRCRedriveHB();
            heartbeat = now() + seconds_of(PrmDRCNextHBTime());
        }
    }
    // The server leaves the library's tables, so that nothing the library holds for it
    // outlives the tool (a leak checker's exit status would be the tool's).
    PrmDRCRemNode(server.token, &server.id);
    printf("delivered %d\n", delivered);
    return 0;
}
