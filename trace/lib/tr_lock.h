// The trace library's lock, alone in a header so that the benchmark's reference for
// what one writer at a time costs takes the very same lock.
#ifndef TR_LOCK_H
#define TR_LOCK_H

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace tr {

// Taking it is one atomic exchange and giving it back a plain store, so that claiming a
// record costs one atomic operation. The exchange comes first even when the lock may be
// taken: a look before it would fetch the line once to read and again to own it, and
// writers that do work between records (formatting, say) mostly find it free. A waiter
// only reads it until it sees it free. Waiters spin briefly, then sleep and look again:
// a holder that waits for a reader (up to seconds) costs them no processor time. It is
// not fair on purpose: whoever runs takes it, so a waiter that the system has taken off
// its processor holds nobody up (a queue of waiters, each handed the lock in turn,
// stalls behind the first of them that is not running: on a busy machine eight threads
// then wrote 20 times fewer records).
class LibLock {
  public:
    void lock()
    {
        if (word_.exchange(1, std::memory_order_acquire) != 0)
            wait();
    }
    void unlock() { word_.store(0, std::memory_order_release); }
    void reset() { word_.store(0, std::memory_order_relaxed); } // the child after fork

  private:
    [[gnu::noinline]] void wait()
    {
        for (unsigned look = 0;; ++look) {
            if (word_.load(std::memory_order_relaxed) == 0 &&
                word_.exchange(1, std::memory_order_acquire) == 0)
                return;
            if (look < 200) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else if (look < 220) {
                sched_yield();
            } else {
                struct timespec ts = {0, 50000};
                nanosleep(&ts, nullptr);
            }
        }
    }
    std::atomic<uint32_t> word_{0};
};

} // namespace tr

#endif
