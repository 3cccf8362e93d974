// The thread-safe queue that carries work from the daemon's helper threads (signal,
// accept, client and module threads) to its main thread, and the counting semaphore
// selectCounter on which the main thread sleeps until one of them has queued something.
#ifndef TPSV_SAFEQUEUE_H
#define TPSV_SAFEQUEUE_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>

#include <tpsv_queue.h>

// A count under a mutex; value may be read without the lock (hence atomic).
struct countingMutex {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<int> value;
};

// A gate around a list: free is 1 while no thread is inside, waiting counts the threads
// waiting to enter.
struct lockingMutex {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int free;
    int waiting;
};

// Any number of writing threads and ONE reading thread per queue (the wake-up on the
// 0-to-1 transition of the count assumes a single reader). Holds the caller's pointers;
// the destructor frees the remaining items, not what they point to.
class SafeQueue {
public:
    SafeQueue();
    ~SafeQueue();
    SafeQueue(const SafeQueue &) = delete;
    SafeQueue &operator=(const SafeQueue &) = delete;

    // Appends element (not null: a null is an internal error). Returns 0.
    int queueElement(void *element);
    // Waits while the queue is empty, then takes the head into *element. Returns 0.
    int dequeElement(void **element);
    // Elements not yet taken; read without locking.
    int numElements() const { return countingMutexQueue.value.load(std::memory_order_acquire); }

private:
    void enter();
    void leave();

    queue_str *unsafeQueue;
    countingMutex countingMutexQueue;
    lockingMutex lockingMutexQueue;
};

// A counting semaphore. Any thread may count up or down; the waiter takes no count.
class CountingSemaphore {
public:
    CountingSemaphore();
    ~CountingSemaphore();
    CountingSemaphore(const CountingSemaphore &) = delete;
    CountingSemaphore &operator=(const CountingSemaphore &) = delete;

    void incrementCount();
    // Lowers the count by one when it is positive.
    void decrementCount();
    // Waits at most timeout for a positive count and returns the count, which it leaves
    // as it is. The wait is measured on the monotonic clock, so a change of the time of
    // day neither ends it early nor stretches it.
    int waitForCount(timeval timeout);
    int count() const { return realCounter.value.load(std::memory_order_acquire); }

private:
    countingMutex realCounter;
};

// The main thread's wake-up count: every producer thread counts it up once per item it
// queued; the main loop waits on it.
extern CountingSemaphore selectCounter;

#endif
