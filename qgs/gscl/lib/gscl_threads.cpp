// The object library's thread primitives over POSIX threads. Every blocking wait is a
// cancellation point whose clean-up undoes the waiter count and unlocks; the event
// queue and the market check their queue under the condition's own mutex, so a post
// between the check and the wait still ends the wait.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "gscl.h"
#include "gscl_int.h"

namespace kestiv_gscl {

using kestiv_gscl_V1::GSBaseMutex;

// Provides locks, conditions, queues, threads and per-thread buffers on top of pthreads, and ends
// the process here when a checked system call fails. GSBaseMutex and GSBaseCondition wrap the raw
// objects; GSRWLockImpl, GSCondition and GSMutexLock keep their own counts under such a mutex. The
// event queue and the market store an item first and then broadcast, while their takers go through
// GSCondition::wait_unless. GSThread runs a virtual run on a new thread, and has to join or detach
// that thread before another can start or the object's data is freed. Time limits are absolute,
// made by GSGetAbsTime, and a null limit waits indefinitely.
[[noreturn]] void gscl_asserted(int rc, const char *file, int line)
{
    // __FILE__ may carry directories, so only the part after the last slash is printed: a/b.cpp is
    // shown as b.cpp.
    const char *base = strrchr(file, '/');
    fprintf(stderr, "asserted: rc=%d in %s (line=%d)\n", rc, base ? base + 1 : file, line);
    fflush(stderr);
    abort();
}

struct timespec *GSGetAbsTime(struct timespec *ts, int seconds)
{
    // -1 means no limit. The null result is what callers pass on as abstime, and
    // GSBaseCondition::wait then chooses the untimed wait.
    if (seconds == -1) {
        ts->tv_sec = -1;
        ts->tv_nsec = 0;
        return nullptr;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    ts->tv_sec = now.tv_sec + seconds;
    // tv_usec stays below 1000000, so the product stays below the 1000000000 that tv_nsec must not
    // reach and no carry into the seconds is needed. 250000 microseconds become 250000000
    // nanoseconds.
    ts->tv_nsec = now.tv_usec * 1000;
    return ts;
}

gscl_thread_t gscl_thread_self() { return pthread_self(); }

// ---- Thread-specific buffers --------------------------------------------------------

namespace {

// One slot of a thread's array. size is the capacity obtained so far, not the size last asked for.
struct ThrBufItem {
    int size;
    void *buf;
};

int thr_buf_count = 0;
pthread_key_t thr_buf_key;
bool thr_buf_key_made = false;

// Finds the calling thread's array, creating it on first need when create is set. Without a key,
// or when memory runs out, the result is null. No lock is needed because a thread reaches only its
// own array.
ThrBufItem *thread_items(bool create)
{
    if (!thr_buf_key_made)
        return nullptr;
    auto *items = static_cast<ThrBufItem *>(pthread_getspecific(thr_buf_key));
    if (!items && create && thr_buf_count > 0) {
        // Zeroed memory makes each slot start as size 0 with a null buffer, which realloc and free
        // both accept.
        items = static_cast<ThrBufItem *>(calloc(thr_buf_count, sizeof(ThrBufItem)));
        // If the key does not take the array, the exit clean-up would never see it and the next
        // call would allocate another, so it is released at once.
        if (items && pthread_setspecific(thr_buf_key, items) != 0) {
            free(items);
            items = nullptr;
        }
    }
    return items;
}

} // namespace

// Has to run once, before the other buffer calls: a thread's array is sized by thr_buf_count at
// first use, while the later index checks and the clean-up use its current value. Returns 1 when
// the key was made, else 0.
int gscl_thr_specific_init_buffer(int n)
{
    thr_buf_count = n;
    thr_buf_key_made = pthread_key_create(&thr_buf_key, gscl_thr_buf_cleanup) == 0;
    return thr_buf_key_made ? 1 : 0;
}

// Returns a buffer of at least size bytes that belongs to the calling thread and slot. Asking for
// 100, then 40, then 200 allocates, returns the same buffer, then grows it. Growth may move the
// data, so pointers from earlier calls must not be used afterwards.
void *gscl_thr_specific_realloc_buffer(int index, int size)
{
    if (index < 0 || index >= thr_buf_count) // beyond the array the key holds
        return nullptr;
    // A request to free passes create as false, so it does not build an array merely to empty a
    // slot.
    ThrBufItem *items = thread_items(size > 0);
    if (!items)
        return nullptr;
    ThrBufItem &it = items[index];
    if (size <= 0) {
        free(it.buf);
        it.buf = nullptr;
        it.size = 0;
        return nullptr;
    }
    if (it.size < size) {
        // The result goes to a separate variable because a failed realloc leaves the old block
        // valid; the slot keeps it with its old size.
        void *grown = realloc(it.buf, size);
        if (!grown)
            return nullptr;
        it.buf = grown;
        it.size = size;
    }
    return it.buf;
}

// Succeeds with 0 even when the thread never had a buffer; only an index out of range gives -1.
// The slot can be filled again later.
int gscl_thr_specific_free_buffer(int index)
{
    if (index < 0 || index >= thr_buf_count)
        return -1;
    if (ThrBufItem *items = thread_items(false)) {
        free(items[index].buf);
        items[index].buf = nullptr;
        items[index].size = 0;
    }
    return 0;
}

// pthreads calls this when a thread that set the key exits, with that thread's array. The slots go
// first, as their addresses are stored in the array.
void gscl_thr_buf_cleanup(void *p)
{
    auto *items = static_cast<ThrBufItem *>(p);
    if (!items)
        return;
    for (int i = 0; i < thr_buf_count; ++i)
        free(items[i].buf);
    free(items);
}

} // namespace kestiv_gscl

namespace kestiv_gscl_V1 {

using kestiv_gscl::gscl_thread_t;

struct timespec *GSGetAbsTime(struct timespec *ts, int seconds) { return kestiv_gscl::GSGetAbsTime(ts, seconds); }

namespace {
// POSIX reserves no invalid thread id, so this value only marks a field as empty. Decisions rest
// on counts and flags such as _nholders and has_unjoined.
const gscl_thread_t no_thread = static_cast<gscl_thread_t>(-1);
}

GSObject::~GSObject() = default;

// ---- Mutex and condition ------------------------------------------------------------

GSBaseMutex::GSBaseMutex() { GSCL_CHECK(pthread_mutex_init(&_mutex, nullptr)); }
GSBaseMutex::~GSBaseMutex() { pthread_mutex_destroy(&_mutex); }

GSBaseCondition::GSBaseCondition() { GSCL_CHECK(pthread_cond_init(&_cond, nullptr)); }
GSBaseCondition::~GSBaseCondition() { pthread_cond_destroy(&_cond); }

// The caller must hold m, and holds it again on return, also after a timeout. The error is handed
// back instead of checked, since ETIMEDOUT is an ordinary outcome.
int GSBaseCondition::wait(GSBaseMutex &m, const struct timespec *abstime)
{
    return abstime ? pthread_cond_timedwait(&_cond, &m._mutex, abstime)
                   : pthread_cond_wait(&_cond, &m._mutex);
}

// ---- GSRWLockImpl -----------------------------------------------------------------------

class GSRWLockImpl {
public:
    int ReadLock(const struct timespec *abstime);
    int WriteLock(const struct timespec *abstime);
    int Unlock();

    GSBaseMutex _mutex;
    GSBaseCondition _readcond;
    GSBaseCondition _writecond;
    // 3 means three readers, 0 free, and -2 a writer that has locked twice. The two uses never
    // mix, so the sign alone tells who is inside.
    int _refcount = 0; // readers when positive, minus the writer's depth when negative
    int _nwriters_waiting = 0;
    int _nreaders_waiting = 0;
    gscl_thread_t _holder = no_thread;
};

namespace {

// Runs when a thread is cancelled inside the wait. The cancelled wait has already retaken _mutex,
// so the count can be corrected here and the mutex must then be released.
void rw_read_lock_cleanup(void *p)
{
    auto *l = static_cast<GSRWLockImpl *>(p);
    --l->_nreaders_waiting;
    GSCL_CHECK(l->_mutex.unlock());
}

void rw_write_lock_cleanup(void *p)
{
    auto *l = static_cast<GSRWLockImpl *>(p);
    --l->_nwriters_waiting;
    GSCL_CHECK(l->_mutex.unlock());
}

} // namespace

int GSRWLockImpl::ReadLock(const struct timespec *abstime)
{
    int rc = 0;
    GSCL_CHECK(_mutex.lock());
    // Waiting writers hold back new readers even while other readers are inside, otherwise a
    // steady flow of readers could keep a writer out. The loop looks again after each wake-up, and
    // an error ends it without taking the lock.
    while (rc == 0 && (_refcount < 0 || _nwriters_waiting > 0)) {
        ++_nreaders_waiting;
        pthread_cleanup_push(rw_read_lock_cleanup, this);
        rc = _readcond.wait(_mutex, abstime);
        // Takes the handler off without running it, because the normal path lowers the count
        // itself. Push and pop are macros that must stay paired in one block.
        pthread_cleanup_pop(0);
        --_nreaders_waiting;
    }
    if (rc == 0)
        ++_refcount;
    GSCL_CHECK(_mutex.unlock());
    return rc;
}

int GSRWLockImpl::WriteLock(const struct timespec *abstime)
{
    int rc = 0;
    const gscl_thread_t self = pthread_self();
    GSCL_CHECK(_mutex.lock());
    // The holder may lock again and only deepens the count, -1 to -2. A thread that holds a read
    // lock must not come here: it would wait for its own count to drop.
    if (_refcount < 0 && pthread_equal(_holder, self)) {
        --_refcount;
    } else {
        while (rc == 0 && _refcount != 0) {
            ++_nwriters_waiting;
            pthread_cleanup_push(rw_write_lock_cleanup, this);
            rc = _writecond.wait(_mutex, abstime);
            pthread_cleanup_pop(0);
            --_nwriters_waiting;
        }
        // From 0 straight to -1, with the holder recorded for the nested case above.
        if (rc == 0) {
            _refcount = -1;
            _holder = self;
        } else if (_refcount >= 0 && _nwriters_waiting == 0 && _nreaders_waiting > 0) {
            // readers held back only by this writer may go now
            GSCL_CHECK(_readcond.broadcast());
        }
    }
    GSCL_CHECK(_mutex.unlock());
    return rc;
}

int GSRWLockImpl::Unlock()
{
    GSCL_CHECK(_mutex.lock());
    // Serves both kinds of holder by the sign: 3 readers become 2, a depth of -2 becomes -1, and
    // -1 becomes 0, which clears the holder. With nothing held the call changes nothing.
    if (_refcount != 0) {
        if (_refcount > 0)
            --_refcount;
        else if (++_refcount == 0)
            _holder = no_thread;
        // Writers are preferred and woken one at a time; readers are woken together, and only if
        // no writer waits. The lock may still be held at this point, as each woken thread tests
        // the count again.
        if (_nwriters_waiting > 0)
            GSCL_CHECK(_writecond.signal());
        else if (_nreaders_waiting > 0)
            GSCL_CHECK(_readcond.broadcast());
    }
    GSCL_CHECK(_mutex.unlock());
    return 0;
}

GSRWLock::GSRWLock() : pLockImpl(new GSRWLockImpl) {}
// A copy gets a fresh, unlocked lock of its own: neither the holders nor the waiters of the source
// carry over, and each object deletes only its own implementation.
GSRWLock::GSRWLock(const GSRWLock &) : pLockImpl(new GSRWLockImpl) {}
GSRWLock::~GSRWLock() { delete pLockImpl; }
int GSRWLock::ReadLock(const struct timespec *abstime) { return pLockImpl->ReadLock(abstime); }
int GSRWLock::WriteLock(const struct timespec *abstime) { return pLockImpl->WriteLock(abstime); }
int GSRWLock::ReadUnlock() { return pLockImpl->Unlock(); }
int GSRWLock::WriteUnlock() { return pLockImpl->Unlock(); }

// ---- GSCondition -------------------------------------------------------------------------

namespace {
// A waiter counted in *nwaiters while it waits with *mutex: cancelled in the wait, it
// is uncounted and the mutex (taken back by the cancelled wait) unlocked.
struct CountedWaiter {
    GSBaseMutex *mutex;
    int *nwaiters;
};
void counted_wait_cleanup(void *p)
{
    auto *w = static_cast<CountedWaiter *>(p);
    --*w->nwaiters;
    GSCL_CHECK(w->mutex->unlock());
}
} // namespace

GSCondition::GSCondition() : _nwaiters(0) {}

// Waits unless ready() holds, checked under the condition's mutex; a waker changes
// what ready() reads before it signals, so no wake-up falls between check and wait.
// Returns 0 when ready, else the wait's error.
template <class Check> int GSCondition::wait_unless(Check ready, const struct timespec *abstime)
{
    int rc = 0;
    GSCL_CHECK(_mutex.lock());
    CountedWaiter w{&_mutex, &_nwaiters};
    // ready may have a side effect, such as taking an item from a queue, so it is not called again
    // once it has returned true. After a failed wait it is not tried again, and the error is
    // returned.
    while (!ready()) {
        ++_nwaiters;
        pthread_cleanup_push(counted_wait_cleanup, &w);
        rc = _cond.wait(_mutex, abstime);
        pthread_cleanup_pop(0);
        --_nwaiters;
        if (rc != 0)
            break;
    }
    GSCL_CHECK(_mutex.unlock());
    return rc;
}

// Has no condition to check, so a signal sent before the call is lost and a return of 0 may be a
// spurious wake-up. Code that waits for a state should use wait_unless.
int GSCondition::wait(const struct timespec *abstime)
{
    GSCL_CHECK(_mutex.lock());
    CountedWaiter w{&_mutex, &_nwaiters};
    ++_nwaiters;
    // Declared ahead of the push because the push and pop macros open and close a block, and rc is
    // needed after it.
    int rc;
    pthread_cleanup_push(counted_wait_cleanup, &w);
    rc = _cond.wait(_mutex, abstime);
    pthread_cleanup_pop(0);
    --_nwaiters;
    GSCL_CHECK(_mutex.unlock());
    return rc;
}

int GSCondition::signal()
{
    // A waiter is counted before its wait gives up this mutex, so the count read here includes
    // whoever is already waiting.
    GSCL_CHECK(_mutex.lock());
    if (_nwaiters > 0)
        GSCL_CHECK(_cond.signal());
    GSCL_CHECK(_mutex.unlock());
    return 0;
}

int GSCondition::broadcast()
{
    GSCL_CHECK(_mutex.lock());
    if (_nwaiters > 0)
        GSCL_CHECK(_cond.broadcast());
    GSCL_CHECK(_mutex.unlock());
    return 0;
}

// ---- GSMutexLock ---------------------------------------------------------------------------

GSMutexLock::GSMutexLock() : _nwaiters(0), _nholders(0), _holder(no_thread) {}

int GSMutexLock::lock(const struct timespec *abstime)
{
    int rc = 0;
    const gscl_thread_t self = pthread_self();
    GSCL_CHECK(_mutex.lock());
    CountedWaiter w{&_mutex, &_nwaiters};
    // The holder passes straight through and deepens _nholders, so each lock needs its own unlock.
    // _holder is looked at only while the count is above zero.
    while (_nholders > 0 && !pthread_equal(_holder, self)) {
        ++_nwaiters;
        pthread_cleanup_push(counted_wait_cleanup, &w);
        rc = _cond.wait(_mutex, abstime);
        pthread_cleanup_pop(0);
        --_nwaiters;
        if (rc != 0)
            break;
    }
    if (rc == 0) {
        ++_nholders;
        _holder = self;
    }
    GSCL_CHECK(_mutex.unlock());
    return rc;
}

int GSMutexLock::unlock()
{
    const gscl_thread_t self = pthread_self();
    GSCL_CHECK(_mutex.lock());
    if (_nholders <= 0) {
        // nobody holds it: a count below zero would let two threads in
        GSCL_CHECK(_mutex.unlock());
        return 0;
    }
    // At a depth of 1 this is the last release: a waiter is signalled and the holder cleared, then
    // the count drops to 0 below. The woken thread cannot see the steps in between, since it needs
    // _mutex to go on.
    if (_nholders < 2) {
        if (_nwaiters > 0)
            GSCL_CHECK(_cond.signal());
        _holder = no_thread;
    } else if (!pthread_equal(_holder, self)) {
        // Releasing a nested hold from a thread other than its holder ends the process, because
        // the depth would no longer match the holder's calls.
        fprintf(stderr, " GSMutexLock::unlock holder(%lu) <> self(%lu)\n",
                static_cast<unsigned long>(_holder), static_cast<unsigned long>(self));
        kestiv_gscl::gscl_asserted(-1, __FILE__, __LINE__);
    }
    --_nholders;
    GSCL_CHECK(_mutex.unlock());
    return 0;
}

// ---- Event queues and the market ------------------------------------------------------------

GSEventQueue<int>::GSEventQueue() = default;
GSEventQueue<int>::~GSEventQueue() = default;

int GSEventQueue<int>::post_event(int event)
{
    // The event must be in the queue before the broadcast. The broadcast needs the condition's
    // mutex, so it cannot slip in between a waiter's check and its wait.
    _queue.enqueue(event);
    _cond.broadcast();
    return 0;
}

// Returns 0 with the event in *where, or the wait's error. With 5 seconds the limit is now plus 5;
// with 0 the queue is still checked once before the wait times out; -1 waits without limit.
int GSEventQueue<int>::wait_event(int *where, int seconds)
{
    struct timespec limit;
    const struct timespec *abstime = kestiv_gscl::GSGetAbsTime(&limit, seconds);
    return _cond.wait_unless([&] { return _queue.dequeue(where); }, abstime);
}

GSIntegerEventQueue::~GSIntegerEventQueue() = default;
int GSIntegerEventQueue::post_event(int event) { return GSEventQueue<int>::post_event(event); }
int GSIntegerEventQueue::wait_event(int *where, int seconds)
{
    return GSEventQueue<int>::wait_event(where, seconds);
}

GSMarket::GSMarket(int capacity) : _queue(capacity), _cond(new GSCondition), _running(1) {}

GSMarket::~GSMarket() { delete _cond; }

void GSMarket::stopMarket()
{
    kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "GSMarket::stopMarket \n");
    // The flag changes under the mutex that consume checks it with. It is released again before
    // broadcast, which locks the same non-recursive mutex and would otherwise block on itself.
    GSCL_CHECK(_cond->_mutex.lock());
    _running = 0;
    GSCL_CHECK(_cond->_mutex.unlock());
    _cond->broadcast();
}

void GSMarket::resumeMarket()
{
    kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "GSMarket::resumeMarket \n");
    GSCL_CHECK(_cond->_mutex.lock());
    _running = 1;
    GSCL_CHECK(_cond->_mutex.unlock());
    _cond->broadcast();
}

int GSMarket::IsRunning()
{
    GSCL_CHECK(_cond->_mutex.lock());
    const int running = _running;
    GSCL_CHECK(_cond->_mutex.unlock());
    return running;
}

// Does not look at _running: objects can be added to a stopped market, and consume still hands
// them out. The result is whatever the queue's enqueue returned.
int GSMarket::produce(GSObject *obj)
{
    const int n = _queue.enqueue(obj);
    _cond->broadcast();
    return n;
}

GSObject *GSMarket::consume(const struct timespec *abstime)
{
    // A null result covers both a wait that ended with an error and a stopped market with nothing
    // left; IsRunning helps to tell them apart.
    GSObject *obj = nullptr;
    // Ready: an object taken, or stopped (what is queued goes first, then none).
    const int rc = _cond->wait_unless([&] { return _queue.dequeue(&obj) || !_running; }, abstime);
    return rc == 0 ? obj : nullptr;
}

// ---- GSThread --------------------------------------------------------------------------------

struct GSxThreadData {
    // The id shown to callers. stop resets it while unjoined keeps the real one for the later
    // join.
    gscl_thread_t tid = no_thread;
    unsigned stacksize = 0;
    void *start_args = nullptr;
    kestiv_gscl::GSThreadState state = kestiv_gscl::GS_THREAD_IDLE;
    GSIntegerEventQueue sync_events;
    // The system thread not yet joined: stop forgets tid, but the thread still has to
    // be reaped before the object goes.
    gscl_thread_t unjoined = no_thread;
    bool has_unjoined = false;
    // start waits until the new thread has looked up run: an object deleted right
    // after start must not have its virtual table reset under that look-up.
    GSBaseMutex entry_mutex;
    GSBaseCondition entry_cond;
    bool entered = false;
};

GSThread::GSThread(unsigned stacksize) : _thData(new GSxThreadData)
{
    _thData->stacksize = stacksize;
}

GSThread::~GSThread()
{
    GSxThreadData *d = _thData;
    // If nobody joined the thread, it is cancelled when still marked running and then waited for,
    // since it may be using the data deleted below. After an earlier stop the state is idle, so
    // only the join remains.
    if (d->has_unjoined) {
        if (pthread_equal(d->unjoined, pthread_self())) {
            pthread_detach(d->unjoined); // a thread cannot wait for itself to end
        } else {
            if (d->state == kestiv_gscl::GS_THREAD_RUNNING)
                stop();
            pthread_join(d->unjoined, nullptr);
        }
    }
    delete d;
}

void *GSThread::stub_run_thread(void *obj)
{
    auto *self = static_cast<GSThread *>(obj);
    GSxThreadData *d = self->_thData;
    kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "stub_run_thread tid=%lu\n",
                          static_cast<unsigned long>(pthread_self()));
    // The virtual look-up, done before start may return (g++'s bound member pointer).
    auto run = reinterpret_cast<void *(*)(GSThread *, void *)>(self->*(&GSThread::run));
    // Read before entered is set: once start has returned, the owner may delete the object, so d
    // is not used after the hand-over.
    void *args = d->start_args;
    GSCL_CHECK(d->entry_mutex.lock());
    d->entered = true;
    GSCL_CHECK(d->entry_cond.signal());
    GSCL_CHECK(d->entry_mutex.unlock());
    return run(self, args);
}

gscl_thread_t GSThread::start(void *args)
{
    GSxThreadData *d = _thData;
    kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "GSThread[%p] starts\n", static_cast<void *>(this));
    if (d->has_unjoined) {
        // a second thread would lose the first one's id, which nobody could reap
        kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "Error on pthread_create rc=%d\n", EBUSY);
        return no_thread;
    }
    pthread_attr_t attr;
    GSCL_CHECK(pthread_attr_init(&attr));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (d->stacksize)
        pthread_attr_setstacksize(&attr, d->stacksize);
    // Everything the new thread reads is set before pthread_create, which makes these writes
    // visible to it. If creation fails, the state goes back to idle.
    d->start_args = args;
    d->entered = false;
    d->state = kestiv_gscl::GS_THREAD_RUNNING;
    gscl_thread_t id;
    const int rc = pthread_create(&id, &attr, stub_run_thread, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        d->state = kestiv_gscl::GS_THREAD_IDLE;
        kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "Error on pthread_create rc=%d\n", rc);
        return no_thread;
    }
    // Known before start returns, so that a stop right after cancels this thread.
    d->tid = d->unjoined = id;
    d->has_unjoined = true;
    GSCL_CHECK(d->entry_mutex.lock());
    // The loop guards against spurious wake-ups and also covers a thread that set entered before
    // this point, in which case there is no wait.
    while (!d->entered)
        d->entry_cond.wait(d->entry_mutex);
    GSCL_CHECK(d->entry_mutex.unlock());
    return id;
}

// Only asks for cancellation; the thread runs on until it reaches a cancellation point.
// has_unjoined stays set, so start refuses a new thread until join has reaped this one. A thread
// cannot stop itself this way and gets -1.
int GSThread::stop()
{
    GSxThreadData *d = _thData;
    if (d->state != kestiv_gscl::GS_THREAD_RUNNING || !d->has_unjoined) {
        kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_OBJECTS, "GSThread[%p] is not running\n",
                              static_cast<void *>(this));
        return -1;
    }
    if (pthread_equal(d->unjoined, pthread_self()))
        return -1;
    const int rc = pthread_cancel(d->unjoined);
    if (rc != 0)
        return rc;
    d->state = kestiv_gscl::GS_THREAD_IDLE;
    d->tid = no_thread;
    return 0;
}

// On success *result, if given, holds what run returned, or PTHREAD_CANCELED after a stop.
// Clearing has_unjoined is what allows the next start; with no thread to reap the answer is ESRCH.
int GSThread::join(void **result)
{
    GSxThreadData *d = _thData;
    if (!d->has_unjoined)
        return ESRCH;
    const int rc = pthread_join(d->unjoined, result);
    if (rc == 0) {
        d->has_unjoined = false;
        d->tid = d->unjoined = no_thread;
    }
    d->state = kestiv_gscl::GS_THREAD_IDLE;
    return rc;
}

kestiv_gscl::GSThreadState GSThread::getThreadState() const { return _thData->state; }
// stop acts only on GS_THREAD_RUNNING, so setting another state here makes it refuse with -1, and
// the destructor then joins without cancelling.
void GSThread::setThreadState(kestiv_gscl::GSThreadState s) { _thData->state = s; }
gscl_thread_t GSThread::getThreadId() const { return _thData->tid; }
int GSThread::postSyncEvent(int event) { return _thData->sync_events.post_event(event); }
int GSThread::waitSyncEvent(int *where, int seconds) { return _thData->sync_events.wait_event(where, seconds); }

} // namespace kestiv_gscl_V1
