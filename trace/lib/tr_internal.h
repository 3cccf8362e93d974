// The trace library's process-wide state and the operations its parts share. One mutex
// guards all of it and every access to the mapped file; max_record is also read without
// the lock by the writers' early argument checks, so it is atomic.
#ifndef TR_INTERNAL_H
#define TR_INTERNAL_H

#include <pthread.h>
#include <regex.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <tr_trace.h>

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

struct State {
    bool initialised = false;
    unsigned char *map = nullptr;
    uint32_t mapped_length = 0;
    uint32_t last_sequence = 0;
    uint32_t cursor = 0; // offset of the ring cursor, mirrors write_offset
    std::atomic<uint32_t> max_record{0};
    uint32_t page_size = 4096;
    std::list<Component> components; // newest first
    char file_name[4096] = {};
    uint32_t requested_size = 65536;
    std::list<SpecEntry> specs; // oldest first
    char format_buffer[1024] = {};
    char program_name[32] = {};
};

State &state();
pthread_mutex_t &mutex();

// Holds the library mutex for a scope; rc is the lock's error code (0 when held).
// Unlocks also when the thread is cancelled inside the scope (forced unwinding).
class Lock {
  public:
    Lock() : rc(pthread_mutex_lock(&mutex())) {}
    ~Lock()
    {
        if (rc == 0)
            pthread_mutex_unlock(&mutex());
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    const int rc;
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
// Fills in component and trace id and publishes the record with its final type.
void ring_commit(unsigned char *record, const char *component, uint32_t trace_id, int16_t type);
// Makes the data area one free record again (a fresh ring in an existing header).
void ring_reset(State &s);

int apply_remembered(State &s, Component &c);
// Parses a specification into entries (all or nothing); raises the error.
int parse_trace_spec(const char *text, std::list<SpecEntry> &out);
void apply_trace_spec(const SpecEntry &e, Component &c);

uint32_t thread_id();
void forget_thread_id();

} // namespace tr

#include <cxxabi.h>
#include <new>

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
