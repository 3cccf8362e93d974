// The log thread's two rings. The shared ring's mutex is only ever tried, never waited
// for, by producers; the log thread (runtime/tpsv_log_thread.cpp) alone blocks, on the
// condition.
#include <tpsv_assert.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <tpsv_log_internal.h>

// Carries log text from the threads that write it to the log thread, in fixed-size pieces.
// enqueue_msg_in_shared_queue() cuts a line and hands the pieces to add_msgs(); retrieve_msgs()
// takes them out in the same order. The main thread has a private ring as well, which takes its
// pieces while the shared one is locked or full and is emptied into it at its next add or flush.
// Other threads retry briefly and then give up, and the caller counts the lines as lost.
log_msg_shared_queue *log_msg_shared_queue_ptr = nullptr;
// Handed to add_msgs() by the main thread alone, which is why it is read and filled there even
// when the shared mutex was not obtained.
log_msg_queue *main_thread_private_log_queue_ptr = nullptr;
std::atomic<int> logging_thread_on{0};
pthread_t logging_thread_id;
pthread_t main_thread_id;

namespace tpsv_log_internal {

std::atomic<bool> main_thread_known{false};

void pause_ms(int ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep leaves the unslept time in ts, so a signal does not shorten the pause.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace tpsv_log_internal

using tpsv_log_internal::main_thread_known;
using tpsv_log_internal::pause_ms;

void log_msg_queue::add_msg(const log_queue_elem &e)
{
    TPSV_ASSERT(!is_full());
    msg_queue[writeIndex] = e;
    writeIndex = (writeIndex + 1) % kSlots;
    ++nelems;
}

void log_msg_queue::retrieve_msg(log_queue_elem &e)
{
    TPSV_ASSERT(!is_empty());
    e = msg_queue[readIndex];
    readIndex = (readIndex + 1) % kSlots;
    --nelems;
}

log_msg_shared_queue::log_msg_shared_queue()
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // Must be the clock retrieve_msgs() builds its deadline from; a change of the wall clock then
    // does not stretch or cut the wait.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &a);
    pthread_condattr_destroy(&a);
}

log_msg_shared_queue::~log_msg_shared_queue()
{
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

bool log_msg_shared_queue::add_msg(const log_queue_elem *e, log_msg_queue *private_queue)
{
    return add_msgs(e, e != nullptr ? 1 : 0, private_queue);
}

bool log_msg_shared_queue::add_msgs(const log_queue_elem *e, int n, log_msg_queue *private_queue)
{
    if (n == 0 && (private_queue == nullptr || private_queue->is_empty()))
        return true;
    if (private_queue != nullptr) {
        if (pthread_mutex_trylock(&mutex) != 0) {
            // A flush that finds the ring busy loses nothing: the pieces stay private until a
            // later call.
            if (n == 0)
                return true;
            if (private_queue->size() + n > log_msg_queue::kSlots - 1)
                return false;
            for (int i = 0; i < n; ++i)
                private_queue->add_msg(e[i]);
            return true;
        }
        // Read before the private pieces move over, so that they too count as the change from
        // empty that wakes the reader.
        const bool was_empty = shared_queue.is_empty();
        while (!private_queue->is_empty() && !shared_queue.is_full()) {
            log_queue_elem m;
            private_queue->retrieve_msg(m);
            shared_queue.add_msg(m);
        }
        // Order is kept: new pieces go behind whatever still waits privately, and a line
        // goes whole or not at all.
        const int room_shared = private_queue->is_empty() ? log_msg_queue::kSlots - 1 - shared_queue.size() : 0;
        const int room_private = log_msg_queue::kSlots - 1 - private_queue->size();
        // With an empty private ring and room for 3 pieces in the shared one, a line of 5 puts 3
        // there and 2 privately. If false, no new piece is stored, though older private ones may
        // have moved.
        const bool ok = n <= room_shared + room_private;
        if (ok)
            for (int i = 0; i < n; ++i) {
                if (i < room_shared)
                    shared_queue.add_msg(e[i]);
                else
                    private_queue->add_msg(e[i]);
            }
        if (was_empty && !shared_queue.is_empty())
            pthread_cond_signal(&cond);
        pthread_mutex_unlock(&mutex);
        return ok;
    }
    int tries = 0;
    while (pthread_mutex_trylock(&mutex) != 0) {
        // Four attempts with three pauses, about 30 ms, before the line is given up.
        if (++tries > 3)
            return false;
        pause_ms(10);
    }
    const bool ok = shared_queue.size() + n <= log_msg_queue::kSlots - 1;
    if (ok) {
        const bool was_empty = shared_queue.is_empty();
        for (int i = 0; i < n; ++i)
            shared_queue.add_msg(e[i]);
        if (was_empty)
            pthread_cond_signal(&cond);
    }
    pthread_mutex_unlock(&mutex);
    return ok;
}

int log_msg_shared_queue::retrieve_msgs(log_queue_elem *out, int max, int timeout_ms)
{
    pthread_mutex_lock(&mutex);
    if (shared_queue.is_empty() && timeout_ms > 0) {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // The carry goes into the seconds before the remainder is taken. For 1500 ms at 0.7 s past
        // a second, the nanoseconds reach 1200000000: two seconds are added and 200000000 remain.
        deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        deadline.tv_sec += timeout_ms / 1000 + deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        // The deadline is absolute, so a wakeup without a message does not restart the timeout.
        while (shared_queue.is_empty())
            if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT)
                break;
    }
    int n = 0;
    while (n < max && !shared_queue.is_empty())
        shared_queue.retrieve_msg(out[n++]);
    pthread_mutex_unlock(&mutex);
    return n;
}

bool log_msg_shared_queue::retrieve_msg(log_queue_elem &out, int timeout_ms)
{
    return retrieve_msgs(&out, 1, timeout_ms) == 1;
}

bool log_msg_shared_queue::is_empty()
{
    pthread_mutex_lock(&mutex);
    const bool e = shared_queue.is_empty();
    pthread_mutex_unlock(&mutex);
    return e;
}

bool am_i_the_main_thread()
{
    return main_thread_known.load(std::memory_order_acquire) && pthread_equal(pthread_self(), main_thread_id);
}

bool should_send_log_message_to_sh_Q()
{
    // The log thread gets false and writes directly, instead of queueing to a ring that it empties
    // itself.
    return logging_thread_on.load(std::memory_order_acquire) != 0 &&
           !pthread_equal(pthread_self(), logging_thread_id);
}

bool enqueue_msg_in_shared_queue(const char *text, int element_type)
{
    log_msg_shared_queue *q = log_msg_shared_queue_ptr;
    if (q == nullptr)
        return false;
    log_msg_queue *priv = am_i_the_main_thread() ? main_thread_private_log_queue_ptr : nullptr;
    // The pieces of one line are added together, under one lock.
    constexpr int kBatch = 24;
    // A line from tpsv_log_line() has at most 2047 bytes, 21 pieces, and fits one batch. A longer
    // text takes several, and earlier batches stay queued if a later one fails.
    log_queue_elem e[kBatch];
    const size_t len = strlen(text);
    size_t at = 0;
    while (at < len) {
        int n = 0;
        for (; n < kBatch && at < len; ++n) {
            e[n].element_type = element_type;
            // 250 bytes become pieces of 99, 99 and 52, each with its own NUL.
            const size_t take = len - at < 99 ? len - at : 99;
            memcpy(e[n].msg, text + at, take);
            e[n].msg[take] = '\0';
            at += take;
        }
        if (!q->add_msgs(e, n, priv))
            return false;
    }
    return true;
}

void flush_private_log_queue()
{
    // A null element means zero new pieces, so add_msgs() just moves what waits privately.
    if (log_msg_shared_queue_ptr != nullptr && am_i_the_main_thread())
        log_msg_shared_queue_ptr->add_msg(nullptr, main_thread_private_log_queue_ptr);
}
