// The trace library's process-wide state and the operations its parts share. One lock
// guards all of it and the claiming of record space; a writer fills its record (but one
// of a few words) after releasing the lock, announced in its thread's in-flight slots,
// which the lock holder consults before it consumes, resets or unmaps what a writer may
// still be filling.
// max_record is also read without the lock by the writers' early checks, so it is atomic.
#ifndef TR_INTERNAL_H
#define TR_INTERNAL_H

#include <regex.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <tr_trace.h>

#include "../tr_file.h"
#include "tr_lock.h"

namespace tr {

struct Category {
    uint32_t id;
    std::string name;
    uint32_t default_level;
    uint32_t minimum_level;
};

struct Component {
    char name[5]; // first four characters, NUL-terminated
    tr_detail_level_t *levels;
    unsigned count;
    std::vector<Category> categories;
};

// A compiled POSIX pattern that frees itself.
class Pattern {
  public:
    Pattern() = default;
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    ~Pattern()
    {
        if (ok_)
            regfree(&re_);
    }
    // regcomp's result: 0 when compiled.
    int compile(const std::string &text);
    bool search(const char *s) const { return ok_ && regexec(&re_, s, 0, nullptr, 0) == 0; }

  private:
    regex_t re_{};
    bool ok_ = false;
};

constexpr uint32_t kDefaultLevel = 0xFFFFFFFF; // entry names no level: the category's default

struct SpecEntry {
    std::string component_pattern;
    std::string category_pattern;
    uint32_t level; // kDefaultLevel or 0..255
    Pattern component_re;
    Pattern category_re;
};

// The process-wide state apart from the lock and the cursor, laid out by who touches it:
// writers read the first line on every record and nobody writes it while tracing goes
// on; the rest is touched only when a writer waits for a reader, and by set-up and
// control.
struct State {
    // Set up and released under the lock; read by writers.
    alignas(64) std::atomic<uint32_t> max_record{0};
    unsigned char *map = nullptr;
    uint32_t mapped_length = 0;
    uint32_t page_size = 4096;
    // Writers wait for a live reader (holding the lock) at most 2 s in every 10 s: a
    // reader that stalls, or anyone who sets its words again and again, cannot stall
    // them longer. CLOCK_MONOTONIC nanoseconds.
    alignas(64) uint64_t reader_window_start = 0;
    uint64_t reader_waited = 0;
    // Set-up and control.
    bool initialised = false;
    std::list<Component> components; // newest first
    char file_name[4096] = {};
    uint32_t requested_size = 65536;
    std::list<SpecEntry> specs; // oldest first
    char program_name[32] = {};
};

// Built when the library is loaded, before anything that links it can trace, and never
// destroyed: other libraries' exit code may still trace. Read inline by every record.
union StateHolder {
    State s;
    StateHolder() : s() {}
    ~StateHolder() {}
};
extern StateHolder g_state;
inline State &state() { return g_state.s; }

// The lock, and the ring cursor that every claim reads and moves under it, each on a
// cache line of its own. Waiters read the lock's line and arriving writers exchange on
// it, so it changes hands many times during one claim; the cursor's line is touched by
// the holder alone and comes over once per claim, from the last holder. (On the lock's
// line, every read and write of the cursor in a claim waited for the line to come back
// from the waiters.) Constant-initialised, so it is ready before any constructor runs.
struct ClaimState {
    alignas(64) LibLock lock;
    alignas(64) uint32_t last_sequence = 0; // of the last record claimed
    uint32_t cursor = 0;                    // offset of the ring cursor, mirrors write_offset
};
static_assert(sizeof(ClaimState) == 128 && offsetof(ClaimState, last_sequence) == 64);
extern ClaimState g_claim;
inline LibLock &lib_lock() { return g_claim.lock; }
inline ClaimState &claim_state() { return g_claim; }

// Holds the library lock for a scope; rc is kept for the interfaces' error 9 and is 0,
// as this lock cannot fail. Unlocks also when the thread is cancelled inside the scope
// (forced unwinding).
class Lock {
  public:
    Lock() { lib_lock().lock(); }
    ~Lock() { lib_lock().unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    const int rc = 0;
};

// Makes message msgnum of set 1 the current error with number errnum; returns errnum.
int raise(int errnum, int msgnum, ...);
// Clears the current error; returns 0.
int ok();

// Runs an exported function's body, turning a C++ failure into error 14 so that no
// exception crosses the C interface (cancellation's forced unwinding passes through).
template <class F> int boundary(F &&body);
// The common frame of the exported set-up and control functions: boundary, lock (error
// 9), first-use initialisation, then body(state).
template <class F> int with_state(F &&body);

void init_trace(State &s);                 // first use after load or tr_term
int start_trace(State &s);                 // maps the file when wanted and not mapped
void stop_trace(State &s);                 // releases a mapped file, written back
bool trace_wanted(const State &s);

// Record space from the ring for a record of `size` bytes (a multiple of 4, at least
// 32): the record's head holds type -1, its length (*got, possibly larger than size),
// sequence, thread and time stamp. Null when it cannot be had. Lock held, file mapped.
unsigned char *ring_alloc(State &s, uint32_t size, uint32_t *got);
// Makes the data area one free record again (a fresh ring in an existing header), once
// no writer is filling a record of the old one.
void ring_reset(State &s);

// A record claimed by a writer: filled after the lock is released, then published.
struct Claimed {
    unsigned char *record = nullptr; // null: nothing to write
    uint32_t length = 0;
    unsigned slot = 0;
};

// What a writer wants, decided under the lock from the file's largest record: the size
// of its record (0 to write nothing) or an error number to return.
struct Wanted {
    int error = 0;
    uint32_t size = 0;
};

// Takes the lock (9 when it cannot be had), and when tracing is active asks want(max)
// for the size and claims that much space, announcing the record in the calling
// thread's in-flight slots; releases the lock. Returns the writer's result.
template <class Want> int claim(Want &&want, Claimed &out);
// Stores component, trace id and the final type (last), and ends the announcement.
inline void publish(const Claimed &c, const char *component, uint32_t trace_id, int16_t type);
// For a body of a few words: claims as claim() does and, with the lock still held, fills
// the record (fill(record)) and publishes it. Filled after the unlock, it would take the
// ring's line back from the next claimer in the middle of that one's claim.
template <class Want, class Fill>
int claim_filled(Want &&want, Fill &&fill, const char *component, uint32_t trace_id,
                 int16_t type);

// Lock held: whether some writer is still filling the record at offset `off`, and a wait
// (bounded) until no writer fills any record; false when one still does.
bool in_flight(uint32_t off);
bool wait_for_writers();
// Lock held: reserves one of the calling thread's in-flight slots (false when a signal
// handler nested too deep holds them all; then nothing is written), announces the record
// at `off` in it, or gives it back unused.
inline bool reserve_slot(unsigned *slot);
inline void announce(unsigned slot, uint32_t off);
inline void release_slot(unsigned slot);
// After fork, in the child: the threads that were filling records are gone.
void forget_writers();

int apply_remembered(State &s, Component &c);
// Parses a specification into entries (all or nothing); raises the error.
int parse_trace_spec(const char *text, std::list<SpecEntry> &out);
void apply_trace_spec(const SpecEntry &e, Component &c);

uint32_t thread_id();
void forget_thread_id();

} // namespace tr

#include <cxxabi.h>
#include <new>

// What every record does, inline in its writer: the in-flight slots and the publishing.
namespace tr {

constexpr unsigned kSlots = 4; // records one thread fills at once

// One thread's records being filled (offsets; 0 when free), in a list of all threads
// that ever claimed space, kept under the lock. Listed on a thread's first claim and
// unlisted when the thread ends; it lives in the thread's own storage, so writers
// allocate nothing.
struct WriterSlots {
    std::atomic<uint32_t> offset[kSlots] = {};
    unsigned depth = 0; // slots in use; signal handlers nest above their thread
    bool listed = false;
    WriterSlots *next = nullptr;
};
// Initial-exec: read on every record, without a call to find it.
extern thread_local WriterSlots t_writer [[gnu::tls_model("initial-exec")]];
bool list_writer(); // lock held: the first claim of a thread

inline bool reserve_slot(unsigned *slot)
{
    WriterSlots &w = t_writer;
    if ((!w.listed && !list_writer()) || w.depth == kSlots)
        return false;
    *slot = w.depth++;
    return true;
}

inline void announce(unsigned slot, uint32_t off)
{
    // Published to the next lock holder by the unlock.
    t_writer.offset[slot].store(off, std::memory_order_relaxed);
}

inline void release_slot(unsigned slot)
{
    t_writer.offset[slot].store(0, std::memory_order_release);
    t_writer.depth = slot;
}

// Stores component, trace id and the final type (last) of a filled record.
inline void finish(unsigned char *record, const char *component, uint32_t trace_id, int16_t type)
{
    // Byte by byte into the record: four byte stores read back as one word would wait
    // for each other.
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        ended = ended || component[i] == '\0';
        record[12 + i] = ended ? '\0' : static_cast<unsigned char>(component[i]);
    }
    trf::put32(record + 28, trace_id);
    trf::store<int16_t>(record + 4, type, std::memory_order_release);
}

inline void publish(const Claimed &c, const char *component, uint32_t trace_id, int16_t type)
{
    finish(c.record, component, trace_id, type);
    release_slot(c.slot);
}

} // namespace tr

template <class F> int tr::boundary(F &&body)
{
    try {
        return body();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return raise(14, 14);
    }
}

namespace tr {
// Lock held: what the writer wants of a record, asked of it with the file's largest
// record; false when nothing is to be written (w.error is then the writer's result).
template <class Want> inline bool wanted(const State &s, Want &want, Wanted &w)
{
    const uint32_t max = s.max_record.load(std::memory_order_relaxed);
    if (max == 0)
        return false;
    w = want(max);
    return w.error == 0 && w.size != 0 && w.size <= max;
}
} // namespace tr

template <class Want> int tr::claim(Want &&want, Claimed &out)
{
    State &s = state();
    Lock lk;
    if (lk.rc)
        return 9;
    Wanted w;
    if (!wanted(s, want, w))
        return w.error;
    if (!reserve_slot(&out.slot))
        return 0;
    uint32_t got = 0;
    unsigned char *r = ring_alloc(s, w.size, &got);
    if (!r) {
        release_slot(out.slot);
        return 0;
    }
    announce(out.slot, static_cast<uint32_t>(r - s.map));
    out.record = r;
    out.length = got;
    return 0;
}

template <class Want, class Fill>
int tr::claim_filled(Want &&want, Fill &&fill, const char *component, uint32_t trace_id,
                     int16_t type)
{
    State &s = state();
    Lock lk;
    if (lk.rc)
        return 9;
    Wanted w;
    if (!wanted(s, want, w))
        return w.error;
    uint32_t got = 0;
    if (unsigned char *r = ring_alloc(s, w.size, &got)) {
        fill(r);
        finish(r, component, trace_id, type);
    }
    return 0;
}

template <class F> int tr::with_state(F &&body)
{
    return boundary([&] {
        Lock lk;
        if (lk.rc)
            return raise(9, 9, lk.rc);
        State &s = state();
        if (!s.initialised)
            init_trace(s);
        return body(s);
    });
}

#endif
