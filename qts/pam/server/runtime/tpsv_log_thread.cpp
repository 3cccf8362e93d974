// The log thread: it takes the pieces of the log rings (log/tpsv_logthread.cpp) in
// batches and writes them with the cancellation switched off, so a stop never leaves a
// stream or the log lock half held. A daemon thread like the others, started and ended
// here over the rings.
#include <tpsv_log.h>
#include <tpsv_log_internal.h>
#include <tpsv_logthread.h>
#include <tpsv_signals.h>
#include <tpsv_threads.h>
#include <tpsv_tunable.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

using tpsv_log_internal::main_thread_known;
using tpsv_log_internal::pause_ms;

namespace {

void *log_thread_main_function(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    thread_set_defl_mask();
    tpsv_note_thread_kind(TPSV_THREAD_PRINT);
    thread_tunable_init(TPSV_THREAD_PRINT);
    log_queue_elem batch[64];
    for (;;) {
        // The timed wait paces an idle thread: nothing retrieved, nothing to do.
        const int n = log_msg_shared_queue_ptr->retrieve_msgs(batch, 64, 100);
        if (n == 0)
            continue;
        int old;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        // Consecutive pieces of one log go out in one write.
        bool end = false;
        char text[64 * 100];
        size_t used = 0;
        int type = 0;
        for (int i = 0; i < n && !end; ++i) {
            if (batch[i].element_type != type && used > 0) {
                text[used] = '\0';
                tpsv_log_internal::write_piece(type, text);
                used = 0;
            }
            type = batch[i].element_type;
            if (type == LOG_ELEM_END) {
                end = true;
                break;
            }
            const size_t len = strlen(batch[i].msg);
            memcpy(text + used, batch[i].msg, len);
            used += len;
        }
        if (used > 0) {
            text[used] = '\0';
            tpsv_log_internal::write_piece(type, text);
        }
        pthread_setcancelstate(old, nullptr);
        if (end)
            break;
        // A short nap after each batch lets the next lines gather: while the thread is
        // not waiting on the condition, a producer's signal costs no system call.
        if (n < 64)
            pause_ms(1);
    }
    tpsv_ttab_del(static_cast<unsigned long>(pthread_self()), 1);
    return nullptr;
}

// Whatever is still queued once the thread is gone, written by the caller.
void write_left_over()
{
    log_queue_elem e;
    while (log_msg_shared_queue_ptr->retrieve_msg(e, 0))
        if (e.element_type != LOG_ELEM_END)
            tpsv_log_internal::write_piece(e.element_type, e.msg);
    while (!main_thread_private_log_queue_ptr->is_empty()) {
        main_thread_private_log_queue_ptr->retrieve_msg(e);
        if (e.element_type != LOG_ELEM_END)
            tpsv_log_internal::write_piece(e.element_type, e.msg);
    }
}

} // namespace

void log_thread_init()
{
    main_thread_id = pthread_self();
    main_thread_known.store(true, std::memory_order_release);
    const char *no = getenv("HB_NO_LOGGING_THREAD");
    if ((no != nullptr && strcmp(no, "YES") == 0) || logging_thread_on.load() != 0)
        return;
    if (log_msg_shared_queue_ptr == nullptr) {
        log_msg_shared_queue_ptr = new log_msg_shared_queue;
        main_thread_private_log_queue_ptr = new log_msg_queue;
    }
    pthread_t tid;
    tpsv_start_thread("Logging thread", log_thread_main_function, 49152, true, &tid);
    logging_thread_id = tid;
    logging_thread_on.store(1, std::memory_order_release);
}

void log_thread_terminate()
{
    if (logging_thread_on.load() == 0)
        return;
    log_queue_elem end;
    end.element_type = LOG_ELEM_END;
    strcpy(end.msg, "THE END");
    log_msg_queue *priv = main_thread_private_log_queue_ptr;
    for (int i = 0; i < 20 && !log_msg_shared_queue_ptr->add_msg(&end, priv); ++i)
        pause_ms(100);
    logging_thread_on.store(0, std::memory_order_release);
    for (int i = 0; i < 20; ++i) {
        log_msg_shared_queue_ptr->add_msg(nullptr, priv);
        if (priv->is_empty() && log_msg_shared_queue_ptr->is_empty())
            break;
        pause_ms(100);
    }
    // The thread ends at the marker once it has written what came before it; a thread
    // stuck in a write is cancelled (its writes run with cancellation off, so it stops
    // between them).
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    if (pthread_timedjoin_np(logging_thread_id, nullptr, &deadline) != 0) {
        if (pthread_cancel(logging_thread_id) == 0)
            tpsv_ttab_del(static_cast<unsigned long>(logging_thread_id), 0);
        pthread_join(logging_thread_id, nullptr);
    }
    write_left_over();
}
