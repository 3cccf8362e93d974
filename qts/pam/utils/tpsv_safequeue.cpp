// SafeQueue and CountingSemaphore. A SafeQueue keeps two locks that are never held
// together: the gate serialises the element list, the counting mutex the count that the
// one reader sleeps on.
#include <tpsv_assert.h>
#include <tpsv_safequeue.h>

#include <errno.h>
#include <time.h>

// A SafeQueue producer links its element first and raises the count afterwards; the reader waits
// for the count, lowers it and only then takes from the list. That order guarantees that a count
// taken by the reader has an element behind it. CountingSemaphore uses the same mutex, condition
// and count without a list, and its wait reports the count without lowering it.
CountingSemaphore selectCounter;

namespace {

void init_counting(countingMutex &c, bool monotonic)
{
    pthread_mutex_init(&c.mutex, nullptr);
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // A timed wait measures its deadline on the condition's clock, so this must match the clock
    // read in waitForCount. SafeQueue waits without a deadline and does not need it.
    if (monotonic)
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&c.cond, &a);
    pthread_condattr_destroy(&a);
    c.value.store(0);
}

void destroy_counting(countingMutex &c)
{
    pthread_cond_destroy(&c.cond);
    pthread_mutex_destroy(&c.mutex);
}

} // namespace

SafeQueue::SafeQueue() : unsafeQueue(queue_create())
{
    init_counting(countingMutexQueue, false);
    pthread_mutex_init(&lockingMutexQueue.mutex, nullptr);
    pthread_cond_init(&lockingMutexQueue.cond, nullptr);
    lockingMutexQueue.free = 1;
    lockingMutexQueue.waiting = 0;
}

SafeQueue::~SafeQueue()
{
    // Elements still queued are not released, and no other thread may be using the queue by now.
    queue_destroy(unsafeQueue, nullptr);
    destroy_counting(countingMutexQueue);
    pthread_cond_destroy(&lockingMutexQueue.cond);
    pthread_mutex_destroy(&lockingMutexQueue.mutex);
}

void SafeQueue::enter()
{
    lockingMutex &g = lockingMutexQueue;
    pthread_mutex_lock(&g.mutex);
    ++g.waiting;
    // Waking is no proof that the gate is free: another thread may have entered first, or the
    // wake-up may be spurious.
    while (g.free == 0)
        pthread_cond_wait(&g.cond, &g.mutex);
    --g.waiting;
    g.free = 0;
    pthread_mutex_unlock(&g.mutex);
}

void SafeQueue::leave()
{
    lockingMutex &g = lockingMutexQueue;
    pthread_mutex_lock(&g.mutex);
    g.free = 1;
    if (g.waiting > 0)
        pthread_cond_signal(&g.cond);
    pthread_mutex_unlock(&g.mutex);
}

int SafeQueue::queueElement(void *element)
{
    enter();
    const int rc = queue_insert(unsafeQueue, element);
    leave();
    // A null element makes queue_insert return -2, which ends the process here before anything is
    // counted.
    TPSV_ASSERT(0 == rc);
    countingMutex &c = countingMutexQueue;
    pthread_mutex_lock(&c.mutex);
    // Signals only on the step from 0 to 1, which is enough for one reader. With two sleepers,
    // going from 0 to 2 before either woke would signal only once.
    if (c.value.fetch_add(1, std::memory_order_acq_rel) == 0)
        pthread_cond_signal(&c.cond);
    pthread_mutex_unlock(&c.mutex);
    return 0;
}

int SafeQueue::dequeElement(void **element)
{
    countingMutex &c = countingMutexQueue;
    pthread_mutex_lock(&c.mutex);
    while (c.value.load(std::memory_order_acquire) <= 0)
        pthread_cond_wait(&c.cond, &c.mutex);
    c.value.fetch_sub(1, std::memory_order_acq_rel);
    pthread_mutex_unlock(&c.mutex);
    enter();
    *element = queue_delete_next_item(unsafeQueue);
    leave();
    return 0;
}

CountingSemaphore::CountingSemaphore()
{
    init_counting(realCounter, true);
}

CountingSemaphore::~CountingSemaphore()
{
    destroy_counting(realCounter);
}

void CountingSemaphore::incrementCount()
{
    pthread_mutex_lock(&realCounter.mutex);
    if (realCounter.value.fetch_add(1, std::memory_order_acq_rel) == 0)
        pthread_cond_signal(&realCounter.cond);
    pthread_mutex_unlock(&realCounter.mutex);
}

void CountingSemaphore::decrementCount()
{
    pthread_mutex_lock(&realCounter.mutex);
    // The count stops at zero, so a surplus decrement does not swallow a later increment.
    if (realCounter.value.load(std::memory_order_acquire) > 0)
        realCounter.value.fetch_sub(1, std::memory_order_acq_rel);
    pthread_mutex_unlock(&realCounter.mutex);
}

int CountingSemaphore::waitForCount(timeval timeout)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Microseconds become nanoseconds, and whole seconds are carried over: 900000000 ns plus
    // 200000 us is 1100000000, so one second is added and 100000000 ns remain. Negative parts
    // count as 0.
    long long ns = deadline.tv_nsec + static_cast<long long>(timeout.tv_usec < 0 ? 0 : timeout.tv_usec) * 1000;
    deadline.tv_sec += (timeout.tv_sec < 0 ? 0 : timeout.tv_sec) + ns / 1000000000;
    deadline.tv_nsec = ns % 1000000000;
    pthread_mutex_lock(&realCounter.mutex);
    // One wait: a signal or the deadline ends it (a spurious wake-up too; the caller
    // polls its sources and comes back).
    if (realCounter.value.load(std::memory_order_acquire) < 1)
        pthread_cond_timedwait(&realCounter.cond, &realCounter.mutex, &deadline);
    // Read again under the mutex, so 0 after a time-out and the current count otherwise; lowering
    // it is left to decrementCount.
    const int v = realCounter.value.load(std::memory_order_acquire);
    pthread_mutex_unlock(&realCounter.mutex);
    return v;
}
