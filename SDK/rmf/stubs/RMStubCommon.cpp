// What the stubs share: the notes of the wrappers in a call, the error entry naming a
// stub, the severe report to the control point.
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <RMRmcp.h>

#include "rmf_stubs_internal.h"

namespace rmfi {

namespace {

// Shards by address, so dispatch threads seldom meet on one mutex; a shard holds the
// few wrappers of the calls running at once.
struct Note {
    const void *wrapper;
    unsigned long ticket;
};
struct Shard {
    std::mutex lock;
    std::vector<Note> notes;
};
constexpr size_t kShards = 64;
Shard g_shards[kShards];
std::atomic<unsigned long> g_tickets{1};
std::atomic<unsigned long> g_noted{0};

Shard &shardOf(const void *p)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return g_shards[(v >> 4 ^ v >> 12) % kShards];
}

} // namespace

unsigned long wrapperPending(const void *wrapper)
{
    const unsigned long ticket = g_tickets.fetch_add(1, std::memory_order_relaxed);
    Shard &s = shardOf(wrapper);
    std::lock_guard<std::mutex> g(s.lock);
    s.notes.push_back({wrapper, ticket});
    g_noted.fetch_add(1, std::memory_order_release);
    return ticket;
}

bool wrapperTakeBack(const void *wrapper, unsigned long ticket)
{
    Shard &s = shardOf(wrapper);
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.notes.begin(); it != s.notes.end(); ++it)
        if (it->wrapper == wrapper && it->ticket == ticket) {
            s.notes.erase(it);
            g_noted.fetch_sub(1, std::memory_order_relaxed);
            return true;
        }
    return false;
}

void wrapperEnded(const void *wrapper)
{
    // A wrapper a manager made for itself ends while no stub waits: nothing to look up.
    if (g_noted.load(std::memory_order_acquire) == 0)
        return;
    Shard &s = shardOf(wrapper);
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.notes.begin(); it != s.notes.end(); ++it)
        if (it->wrapper == wrapper) {
            s.notes.erase(it);
            g_noted.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
}

} // namespace rmfi

namespace rmfs {

void traceStubError(const char *stub, int line, cu_error_t *err)
{
    if (pRmfTrace && err && err != cu_internal_error)
        pRmfTrace->recordError(kestiv_rmf::RM_TRACE_ERRORS, 1, rmfi::RMF_TRACE_ID_OTHER, stub,
                               static_cast<unsigned int>(line), RMF_FILE, &err);
}

void reportSevere(const char *stub, kestiv_rmf::RMRmcp *rmcp, cu_error_t *err)
{
    try {
        rmcp->asyncError(RM_ASYNC_ERROR_SEVERE, kNoMemory, err);
    } catch (const std::exception &x) {
        StubError e(x);
        traceStubError(stub, __LINE__, e.get());
    } catch (...) {
    }
}

} // namespace rmfs
