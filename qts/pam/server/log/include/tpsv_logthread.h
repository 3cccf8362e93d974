// The log rings: unless HB_NO_LOGGING_THREAD is "YES" one thread does all writing of
// catalog messages and trace lines, so that a slow file system never stalls the main
// thread. Producers cut each line into pieces of at most 99 characters and put them into
// a shared ring of 999. No producer waits for the ring's lock: the main thread parks its
// pieces in a private ring of its own when the lock is taken and moves them over later;
// other threads try a few times (10 ms apart) and then drop the line, counted as lost.
#ifndef TPSV_LOGTHREAD_H
#define TPSV_LOGTHREAD_H

#include <pthread.h>

#include <atomic>

enum { LOG_ELEM_SERVICE = 1, LOG_ELEM_USER = 2, LOG_ELEM_END = 3 };

struct log_queue_elem {
    int element_type; // LOG_ELEM_*
    char msg[100];    // at most 99 characters and a NUL
};

// A ring of 1000 elements holding at most 999. Not locked: its owner serialises it.
class log_msg_queue {
public:
    static constexpr int kSlots = 1000;
    // The caller makes sure the ring is not full / not empty (else an internal error).
    void add_msg(const log_queue_elem &e);
    void retrieve_msg(log_queue_elem &e);
    bool is_empty() const { return nelems == 0; }
    bool is_full() const { return nelems >= kSlots - 1; }
    int size() const { return nelems; }

private:
    log_queue_elem msg_queue[kSlots];
    int readIndex = 0;
    int writeIndex = 0;
    int nelems = 0;
};

// The shared ring under a mutex; cond is signalled when it goes from empty to not empty.
class log_msg_shared_queue {
public:
    log_msg_shared_queue();
    ~log_msg_shared_queue();
    // Adds e (may be null) without ever waiting for the lock. With a private ring (the
    // main thread's): on the lock, first moves the private ring's elements over, oldest
    // first; when the lock is busy, e goes to the private ring. Without one: up to four
    // tries 10 ms apart. False when e was lost (both rings full, or the lock stayed busy).
    bool add_msg(const log_queue_elem *e, log_msg_queue *private_queue);
    // The same for the n pieces of one line, which go in whole or not at all.
    bool add_msgs(const log_queue_elem *e, int n, log_msg_queue *private_queue);
    // Takes the oldest element, waiting up to timeout_ms for one; false when none came.
    bool retrieve_msg(log_queue_elem &out, int timeout_ms = 100);
    // Takes up to max elements at once (waiting as retrieve_msg for the first).
    int retrieve_msgs(log_queue_elem *out, int max, int timeout_ms);
    bool is_empty();

private:
    log_msg_queue shared_queue;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

extern log_msg_shared_queue *log_msg_shared_queue_ptr;
extern log_msg_queue *main_thread_private_log_queue_ptr;
extern std::atomic<int> logging_thread_on;
extern pthread_t logging_thread_id;
extern pthread_t main_thread_id;

// The log thread runs and the caller is not it.
bool should_send_log_message_to_sh_Q();
bool am_i_the_main_thread();
// Cuts text into pieces of at most 99 characters and adds them in order (from the main
// thread with its private ring as fallback); false at the first piece that could not be
// added. An empty text adds nothing.
bool enqueue_msg_in_shared_queue(const char *text, int element_type);
// Moves the main thread's private ring into the shared one when the lock is free.
void flush_private_log_queue();
// (The thread itself, its start and its end, are tpsv_threads.h's.)

#endif
