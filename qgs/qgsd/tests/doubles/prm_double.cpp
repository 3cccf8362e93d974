// The reliable messaging double: records instead of sending, answers as a test set it.
#include "prm_double.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <deque>

// Stands in for the messaging library by answering its Prm calls from file-level state that a test
// sets and reads through prm_double. Both send calls end in record, which fails, or stores the
// message and may report its outcome at once. Receives come from a queue mirrored byte for byte in
// a pipe, so a reader can poll it. PrmInit has to run first: it supplies the callback and creates
// that pipe.
int PrmErrno = 0;

namespace {

struct Receive {
    int node;
    std::vector<uint8_t> bytes;
    // Nonzero makes PrmRecvFrom return this value and set PrmErrno from err, delivering no
    // message.
    int rc;
    int err;
};

PrmCallbackFn_t callback = nullptr;
std::vector<prm_double::Send> sent;
std::vector<int> purged;
std::vector<int> set;
std::deque<Receive> receives;
int retryCalls = 0;
int failErr = 0;
int failCount = 0;
bool reportOob = true;
bool holdAcks = false;
std::vector<size_t> releases;
// The read descriptor holds a byte for each queued receive, as a socket holds its
// datagrams: what the layer's reader sees waiting is what the receives will return.
int pipeRead = -1;
int pipeWrite = -1;

// The pipe is non-blocking, so this returns at once even when no byte is waiting.
void take_byte()
{
    char byte;
    if (pipeRead >= 0)
        (void)!read(pipeRead, &byte, 1);
}

// Uses up one planned failure per call: after fail_next(5, 2) two sends fail with PrmErrno 5 and
// the third is recorded.
bool failing()
{
    if (failCount <= 0)
        return false;
    --failCount;
    PrmErrno = failErr;
    return true;
}

int record(std::vector<int> nodes, void *message, int length, int handle, unsigned flags, bool multicast)
{
    if (failing())
        return -1;
    const auto *b = static_cast<const uint8_t *>(message);
    sent.push_back({std::move(nodes), std::vector<uint8_t>(b, b + (length > 0 ? length : 0)), handle, flags, multicast});
    // The send is stored before the callback runs, so a callback that looks at sends() finds it,
    // and one that sends again is recorded after it. A multicast reports node -1, as its node list
    // may be empty.
    if (reportOob && (flags & PRM_FLAG_OOB) == PRM_FLAG_OOB && callback != nullptr)
        callback(PrmResult_t{multicast ? -1 : sent.back().nodes[0], handle, 0, 0, 0});
    return 0;
}

} // namespace

namespace prm_double {

std::vector<Send> &sends()
{
    return sent;
}
std::vector<int> &purges()
{
    return purged;
}
int retries()
{
    return retryCalls;
}
std::vector<int> &settings()
{
    return set;
}
void fail_next(int err, int count)
{
    failErr = err;
    failCount = count;
}
void report_out_of_band(bool on)
{
    reportOob = on;
}
void queue_receive(int node, const std::vector<uint8_t> &bytes)
{
    receives.push_back({node, bytes, 0, 0});
    if (pipeWrite >= 0)
        (void)!write(pipeWrite, "r", 1);
}
void queue_receive_rc(int rc, int err)
{
    receives.push_back({-1, {}, rc, err});
    if (pipeWrite >= 0)
        (void)!write(pipeWrite, "r", 1);
}
void report(const PrmResult_t &result)
{
    if (callback != nullptr)
        callback(result);
}
int read_descriptor()
{
    return pipeRead;
}
void reset()
{
    sent.clear();
    purged.clear();
    // Popping one by one takes a pipe byte for each receive; clearing the queue alone would leave
    // the descriptor readable with nothing to return.
    for (; !receives.empty(); receives.pop_front())
        take_byte();
    retryCalls = 0;
    failCount = 0;
    reportOob = true;
    releases.clear();
}
bool holding_acks()
{
    return holdAcks;
}
std::vector<size_t> &held_ack_releases()
{
    return releases;
}

} // namespace prm_double

extern "C" {

int PrmInit(const char *, PrmCallbackFn_t fn, int *readSock, int *icmpSock)
{
    callback = fn;
    holdAcks = false; // as the library: a new start ends the hold
    // A later PrmInit keeps the same pipe, so bytes of receives still queued stay readable.
    if (pipeRead < 0) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            pipeRead = fds[0];
            pipeWrite = fds[1];
        }
    }
    // The caller gets a duplicate, which it can close without closing the double's own end.
    if (readSock != nullptr)
        *readSock = dup(pipeRead);
    if (icmpSock != nullptr)
        *icmpSock = -1;
    return 0;
}

int PrmSet(int a, int b, int c, int d)
{
    set = {a, b, c, d};
    return 0;
}

int PrmSendTo(int node, void *message, int length, int handle, unsigned int flags)
{
    return record({node}, message, length, handle, flags, false);
}

int PrmMcastTo(int *nodes, int count, void *message, int length, int handle, unsigned int flags)
{
    return record(std::vector<int>(nodes, nodes + (count > 0 ? count : 0)), message, length, handle, flags, true);
}

int PrmRecvFrom(int *node, void *message, int *length, unsigned int *flags)
{
    if (receives.empty())
        return PRM_NODATA;
    Receive r = receives.front();
    receives.pop_front();
    take_byte();
    if (r.rc != 0) {
        PrmErrno = r.err;
        return r.rc;
    }
    // Copies no more than the caller's buffer holds: with *length 4 and 10 bytes queued, 4 are
    // copied but *length becomes 10.
    const size_t n = r.bytes.size() < static_cast<size_t>(*length) ? r.bytes.size() : static_cast<size_t>(*length);
    for (size_t i = 0; i < n; ++i)
        static_cast<uint8_t *>(message)[i] = r.bytes[i];
    *node = r.node;
    *length = static_cast<int>(r.bytes.size()); // as a library that lied about it would
    *flags = 0;
    return 0;
}

void PrmHoldAcks(int hold)
{
    holdAcks = hold != 0;
    // Ending the hold counts as a release even if none was on; after three recorded sends it notes
    // 3.
    if (!holdAcks)
        releases.push_back(sent.size());
}
void PrmSendHeldAcks(void)
{
    releases.push_back(sent.size());
}

int PrmRetry(void)
{
    ++retryCalls;
    return 0;
}

int PrmPurge(int handle)
{
    purged.push_back(handle);
    return 0;
}

int PrmWaiting(void)
{
    return 0;
}

const char *PrmStrerror(int code)
{
    // The text is shared, so the next call overwrites it.
    static char text[32];
    snprintf(text, sizeof text, "error %d", code);
    return text;
}

int PrmMaxTrailerSize(void)
{
    return 140;
}

int PrmSecStatus(long *)
{
    return 0;
}

} // extern "C"
