// libFuzzer target over what grsvd reads from its clients. The first byte selects:
//
//   0  the stream: the rest of the input is a client's byte stream cut into pieces, each
//      a size byte and that many bytes (a size of 0 ends the stream: end of file), written
//      one piece at a time into a socket pair whose other end is a client's socket
//      (SSuppSocket) of a fresh client, the socket read on every readable event and the
//      jobs its reads queue run after each. What reaches the client must be what a plain
//      reading of the same bytes gives: every whole request the framing admits, in order
//      and byte for byte, up to the first one that fails the connection or after which a
//      handler closed the client (the requests run through the real handlers: an init
//      of another user closes it); and the client fails whenever a header or body is
//      refused or the stream ends.
//   1  one body of each request type into an initialised client's request job: comes
//      with the real client connection; until then it reads nothing.
//
// A daemon assertion reached from an input ends the run as a crash.
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_dispatch.h>
#include <grsv_jobs.h>
#include <grsv_supp_message.h>
#include <grsv_supp_socket.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

void checkAt(bool ok, int line)
{
    if (!ok) {
        fprintf(stderr, "client_request_fuzz: check at line %d failed\n", line);
        abort();
    }
}
#define check(ok) checkAt((ok), __LINE__)

struct Request {
    uint16_t type;
    std::vector<uint8_t> body;
    bool operator==(const Request &) const = default;
};

// A client that keeps what its request jobs hand it and tells when its failure job
// deletes it.
class Client : public SSupplicant {
public:
    Client(std::vector<Request> *got, bool *gone) : SSupplicant(-1, 0, 0, 0), got(*got), gone(gone) {}
    ~Client() override { *gone = true; }
    void HandleRequest(uint16_t type, int length, const uint8_t *body) override
    {
        check(length > 0 && length <= kMaxClientRequestBody && body != nullptr);
        got.push_back({type, std::vector<uint8_t>(body, body + length)});
    }

private:
    std::vector<Request> &got;
    bool *gone;
};

// The requests a plain reading of the bytes gives, and whether it meets one the
// connection cannot go on after (a header no request can have, a body that does not
// hold what it states).
struct Plain {
    std::vector<Request> requests;
    bool refused = false;
};

Plain plainReading(const std::vector<uint8_t> &s)
{
    Plain out;
    size_t at = 0;
    while (s.size() - at >= 4) {
        uint16_t type, length;
        memcpy(&type, s.data() + at, 2);
        memcpy(&length, s.data() + at + 2, 2);
        const qgs_wire::RequestKind *kind = qgs_wire::request_kind(type);
        if (kind == nullptr || length == 0 || length < kind->length || length > kMaxClientRequestBody) {
            out.refused = true;
            break;
        }
        if (s.size() - at - 4 < length)
            break;
        const uint8_t *body = s.data() + at + 4;
        if (SSuppMessage::BodyFault(type, body, length) != nullptr) {
            out.refused = true;
            break;
        }
        out.requests.push_back({type, std::vector<uint8_t>(body, body + length)});
        at += 4 + length;
    }
    return out;
}

bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

void stream(const uint8_t *d, size_t n)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    const int peer = fds[1];
    std::vector<Request> got;
    bool gone = false;
    auto *client = new Client(&got, &gone);
    auto *socket = new SSuppSocket(fds[0], client);
    std::vector<uint8_t> sent;
    bool ended = false;
    size_t at = 0;
    while (at < n && !gone && !ended) {
        const size_t size = d[at++];
        if (size == 0) {
            shutdown(peer, SHUT_WR);
            ended = true;
        } else {
            const size_t piece = std::min(size, n - at);
            // Pieces are small and read at once: the pair's buffer never fills.
            check(write(peer, d + at, piece) == static_cast<ssize_t>(piece));
            sent.insert(sent.end(), d + at, d + at + piece);
            at += piece;
        }
        // One read a readable event, its job run before the next, as the dispatcher
        // does; a bound so that a socket that stays readable without reading ends too.
        for (int events = 0; events < 4096 && !gone && readable(fds[0]); ++events) {
            socket->HandleInput();
            DelayedJob::dispatchAll();
        }
        check(gone || !readable(fds[0]) || socket->Failed());
    }
    DelayedJob::dispatchAll();

    const Plain plain = plainReading(sent);
    // What the client was handed is what a plain reading gives, up to where a handler
    // may have closed it (an init of another user, a request the client may not make).
    check(got.size() <= plain.requests.size() && std::equal(got.begin(), got.end(), plain.requests.begin()));
    // Failed whenever the plain reading refuses, or at the end of the stream; kept, it
    // was handed everything.
    check(gone || (!plain.refused && !ended && got == plain.requests));
    if (!gone)
        delete client;
    delete socket;
    close(peer);
    check(DelayedJob::lowPriorityQueue().size() == 0);
}

// The real client connection's request handling comes with it; its slot stays.
void requestBodies(const uint8_t *, size_t) {}

void (*const selectors[])(const uint8_t *, size_t) = {stream, requestBodies};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every trace writer runs; the lines go nowhere.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFF));
    if (gDispatchControl == nullptr)
        DispatchControl::InitDispatchControl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > 0x40000)
        return 0;
    const size_t which = data[0] % (sizeof selectors / sizeof selectors[0]);
    std::vector<uint8_t> exact(data + 1, data + size);
    selectors[which](exact.data(), exact.size());
    return 0;
}
