/* The group services object library (libgrpwrap): an object view of the procedural
 * client interface gr_sv.h, which it loads at run time.
 *
 * This first layer holds what the group objects are built from: the library's own
 * tracing (levels, replaceable output routines, names of the interface's codes), value
 * classes that own copies of the records gr_sv.h hands around by pointer, and a small
 * set of thread primitives (read-write lock, recursive mutex, conditions, a thread
 * object, queues and a producer-consumer market).
 *
 * Namespaces: kestiv_gscl holds the enumerations and free functions, kestiv_gscl_V1 the
 * classes; each free function of kestiv_gscl that an application may call through
 * kestiv_gscl_V1 is also declared there (forwarding to the first).
 *
 * Ownership: every value class owns its storage and copies on assignment; texts and
 * records returned by pointer stay valid until the object changes or goes. None of the
 * value classes locks: the object that holds one locks around its use.
 *
 * Threads: the debug state is process-wide and not locked (set it up before threads
 * trace). The lock, condition, queue and market classes may be used from any thread.
 */
#ifndef ZT_GSCL_H
#define ZT_GSCL_H

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <gr_sv.h>

/* Everything in the library's namespaces is exported. */
#define ZT_EXPORT_NS __attribute__((visibility("default")))

namespace kestiv_gscl_V1 ZT_EXPORT_NS {
class GSThread;
class GSString;
class GSClient;
class GSProvider;
class GSSubscriber;
class GSController;
} // namespace kestiv_gscl_V1

namespace kestiv_gscl ZT_EXPORT_NS {

/* ---- Enumerations of the group objects ------------------------------------------------ */

enum GSClientType { GS_PROVIDER = 1, GS_SUBSCRIBER = 2 };

enum GSClientState {
    GS_IAM_IDLE = 0,
    GS_IAM_JOINING = 1,
    GS_IAM_JOINED = 2,
    GS_IAM_SUBSCRIBING = 3,
    GS_IAM_SUBSCRIBED = 4
};

/* Trigger bits of a wait for a notification, combined in one int. */
enum GSWaitForTriggerType {
    GS_TRIGGER_BEFORE_CALLBACK = 1,
    GS_TRIGGER_AFTER_CALLBACK = 2,
    GS_TRIGGER_BEFORE_AFTER_CALLBACK = 3,
    GS_RESPOND_TO_ONLY_REQUESTED = 256,
    GS_RESPOND_TO_ANY_CALLBACKS = 512
};

/* Results of a wait for a notification. */
enum GSWaitForRC {
    GS_WAITFOR_NOT_REQUESTED = 0,
    GS_PROTOCOL_NOT_REQUESTED = 0,
    GS_WAITFOR_PENDING = 1,
    GS_NOTIFICATION_PENDING = 1,
    GS_WAITFOR_RECEIVED = 2,
    GS_NOTIFICATION_RECEIVED = 2,
    GS_WAITFOR_NOT_A_MEMBER = 3,
    GS_WAITFOR_NOT_SUPPORTED = 99,
    GS_WAITFOR_ERROR = -1,
    GS_WAITFOR_EPERM = -2,
    GS_WAITFOR_EINVAL = -3,
    GS_WAITFOR_EDEADLK = -4,
    GS_WAITFOR_EFAULT = -5
};

enum GSThreadState { GS_THREAD_IDLE = 0, GS_THREAD_RUNNING = 1 };

/* A system thread id; a thread object without a thread holds (gscl_thread_t)-1. */
typedef pthread_t gscl_thread_t;

/* ---- Debugging and tracing ------------------------------------------------------------ */

/* Level bits the library traces at. */
enum {
    GSCL_TRC_SCOPE = (int)0x80000000u,   /* entry and exit lines of GSTraceFn */
    GSCL_TRC_OBJECTS = 0x20000000,       /* objects, requests, callbacks, threads */
    GSCL_TRC_WAITING = 0x10000000,       /* waiting bookkeeping */
    GSCL_TRC_WARNING = 0x8000000         /* warnings and errors */
};

/* An output routine: receives the level and the formatted text (at most 2047
 * characters, usually ending with a newline). */
typedef void (*GSTraceRtn)(int level, const char *text);

/* The debug (GSdebugf) and the trace (GStracef) output routine; none disables that
 * output. Initially the library's own, which write time-stamped lines to the debug
 * file or to standard error. */
extern GSTraceRtn _gs_debugf_;
extern GSTraceRtn _gs_tracef_;

/* The process's debug level. At the first call (once, whatever the threads) unless
 * GSSetDebugLevel came first: GSCL_DBGLVL (hexadecimal after "0x", otherwise decimal)
 * and the debug file GSCL_DBGFILE (ignored in a set-id program; opened for appending,
 * without following a link, created 0600). */
int GSDebugLevel();
/* 1 when level is 0 or shares a bit with GSDebugLevel(), else 0. */
int GSDebugging(int level);
/* Sets the level; the environment is then never read. Returns level. */
int GSSetDebugLevel(int level);
/* Closes the current debug file and, given a path, opens that one as GSDebugLevel does;
 * none or a failed open leaves standard error as the output. Called before the first
 * trace, GSCL_DBGFILE is then not read. */
void gscl_set_debug_file(const char *path);
/* Replace an output routine (none disables it); return the one that was in place. */
GSTraceRtn GSSetDebugRtn(GSTraceRtn rtn);
GSTraceRtn GSSetTraceRtn(GSTraceRtn rtn);
/* When the routine is set and GSDebugging(level): format (cut to 2047 characters) and
 * hand the text to the debug / trace routine. */
void GSdebugf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void GStracef(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The name of the innermost GSTraceFn scope, or none. */
const char *GSTraceDebugName();
/* The local time as 15 characters ("Dec 17 11:43:05") into buf (at least 16); returns buf. */
char *getNowTimeStr(char *buf);
/* value as "0x%lx" into buf (at least 19 characters); returns buf. */
char *LongToHexStr(long value, char *buf);

/* A named trace scope: the debug lines written while it lives carry its name, indented
 * by the nesting depth. The name and depth are process-wide, not per thread. */
class GSTraceFn {
public:
    explicit GSTraceFn(const char *name);
    ~GSTraceFn();
    GSTraceFn(const GSTraceFn &) = delete;
    GSTraceFn &operator=(const GSTraceFn &) = delete;

private:
    const char *last_trace_name;
};

/* "Thread[T=%lu]" with the thread object's id. */
kestiv_gscl_V1::GSString getTraceIdStr(const kestiv_gscl_V1::GSThread &thread);

/* ---- Names of the interface's codes ---------------------------------------------------
 * Each returns a constant text. A value without a name is formatted into a buffer of
 * the calling thread, one per table, which that thread's next such value of the table
 * overwrites: copy the text to keep it. */
const char *gscl_rc_name(gr_sv_rc_t rc);
const char *gscl_num_phase_name(gr_sv_num_phases_t n);
const char *gscl_vote_value_name(gr_sv_vote_value_t v);
const char *gscl_notification_type_name(gr_sv_notification_type_t t);
const char *gscl_request_type_name(gr_sv_request_t t);
const char *gscl_GSClientTypeName(GSClientType t);
const char *gscl_GSClientStateName(GSClientState s);
const char *gscl_GSWaitForRCName(GSWaitForRC rc);
const char *gscl_summary_code_name(gr_sv_summary_code_t c);
const char *gscl_summary_code_names(gr_sv_summary_code_t c);
const char *gscl_summary_a_code_name(gr_sv_summary_code_t c);
const char *gscl_subscription_ctrl_name(gr_sv_subscription_ctrl_t c);
const char *gscl_subscription_type_name(gr_sv_subscription_type_t t);
const char *gscl_subscription_type_names(gr_sv_subscription_type_t t);
const char *gscl_subscription_a_type_name(gr_sv_subscription_type_t t);

/* ---- Membership records ---------------------------------------------------------------
 * Records made here are allocated with malloc; gscl_delete_membership frees one. */

/* Index of the first provider of m equal to p (the whole 32-bit word), -1 when absent
 * or m is none. */
int gscl_find_membership(const gr_sv_membership_t *m, gr_sv_provider_t p);
/* A new record with a copy of m's providers; an empty new record for none or empty. */
gr_sv_membership_t *gscl_clone_membership(const gr_sv_membership_t *m);
/* Frees the providers and the record (none: nothing). */
void gscl_delete_membership(gr_sv_membership_t *m);

/* ---- Time and threads ----------------------------------------------------------------- */

/* seconds -1: fills {-1, 0} and returns none (no limit); otherwise fills the wall-clock
 * time seconds from now (microsecond resolution) and returns ts. */
struct timespec *GSGetAbsTime(struct timespec *ts, int seconds);
gscl_thread_t gscl_thread_self();

/* Per-thread scratch buffers: n of them per thread, created at a thread's first use
 * and freed when it ends. Set n once, before any thread uses them; returns whether the
 * thread-specific key was created. */
int gscl_thr_specific_init_buffer(int n);
/* The calling thread's buffer index, grown to size bytes when smaller (content kept);
 * size 0 frees it and returns none; none also for an index not below n or no memory. */
void *gscl_thr_specific_realloc_buffer(int index, int size);
/* Frees the calling thread's buffer index: 0, or -1 when the index is not below n. */
int gscl_thr_specific_free_buffer(int index);
/* The key's clean-up: frees every buffer of an ending thread. */
void gscl_thr_buf_cleanup(void *items);

} // namespace kestiv_gscl

namespace kestiv_gscl_V1 ZT_EXPORT_NS {

/* ---- Values ---------------------------------------------------------------------------- */

/* A text the object owns; the area only grows through set_string. */
class GSString {
public:
    GSString();
    explicit GSString(int n); /* n zero bytes */
    GSString(const char *text); /* a copy; none gives no area */
    GSString(const GSString &other);
    GSString &operator=(const GSString &other);
    GSString &operator=(const char *text); /* set_string(text, 0) */
    ~GSString();

    /* none: frees the area. Otherwise the whole text (n <= 0) or at most n characters
     * of it, always terminated; the area grows to the text's length + 1 when smaller. */
    void set_string(const char *text, int n);
    int size() const { return _size; }
    int length() const;
    /* The area itself, none without one. */
    operator char *() const { return _area; }
    /* Appends text (none: unchanged); a string without an area takes a copy. */
    GSString &operator+=(const char *text);

private:
    void allocate(int n);
    void deallocate();
    char *_area;
    int _size;
};

/* A new string with s's text followed by text. */
GSString operator+(const GSString &s, const char *text);
/* Equal texts; a string without an area equals only none. */
bool operator==(const GSString &s, const char *text);

/* A malloc'd copy of text (release with free), or none. */
char *newCopyString(const char *text);

/* A membership list the object owns. Capacity grows in steps of 8 and always stays
 * above the count. */
class GSMembershipList {
public:
    GSMembershipList();
    GSMembershipList(const gr_sv_membership_t *m);
    GSMembershipList(const GSMembershipList &other);
    virtual ~GSMembershipList();
    GSMembershipList &operator=(const gr_sv_membership_t *m);
    GSMembershipList &operator=(const GSMembershipList &other);

    /* From none: only makes sure the record exists; otherwise replaces the entries. */
    void copy(const gr_sv_membership_t *m);
    void copy(const GSMembershipList &other);
    int count() const;
    /* No bounds check: index must be below count(). */
    gr_sv_provider_t at(int index) const { return mbrship->gs_providers[index]; }
    gr_sv_provider_t &operator[](int index) { return mbrship->gs_providers[index]; }
    int find(gr_sv_provider_t p) const;
    bool exists(gr_sv_provider_t p) const { return find(p) != -1; }
    void eraseall();
    int append(gr_sv_provider_t p); /* returns 1 */
    int remove(int index); /* 1, or 0 for an index outside the list */
    int plus(gr_sv_provider_t p); /* 1 when added, 0 when present already */
    int minus(gr_sv_provider_t p); /* 1 when removed, 0 when absent */
    int plus(const gr_sv_membership_t *m); /* how many were added */
    int plus(const GSMembershipList &other);
    int minus(const gr_sv_membership_t *m); /* how many were removed */
    int minus(const GSMembershipList &other);
    /* The record (none until first needed); valid until the list changes. */
    const gr_sv_membership_t *getMembership() const { return mbrship; }

protected:
    int n_alloc;
    gr_sv_membership_t *mbrship;

private:
    void _prepare(int n, int keep);
};

/* A state value the object owns; the area only grows. */
class GSStateValue {
public:
    GSStateValue();
    GSStateValue(const gr_sv_state_value_t *v);
    GSStateValue(const GSStateValue &other);
    ~GSStateValue();
    GSStateValue &operator=(const gr_sv_state_value_t *v);
    GSStateValue &operator=(const GSStateValue &other);
    /* The record (pointing at the object's area), none when the length is 0. */
    gr_sv_state_value_t *getValue() { return state_value.gs_length ? &state_value : nullptr; }
    const gr_sv_state_value_t *getValue() const
    {
        return state_value.gs_length ? &state_value : nullptr;
    }

private:
    void copy(const gr_sv_state_value_t *v);
    gr_sv_state_value_t state_value;
    int state_size;
    char *state_area;
};

/* Group attributes whose two names the object owns. */
class GSGroupAttributes {
public:
    GSGroupAttributes(); /* one phase, default vote approve, no names */
    GSGroupAttributes(const gr_sv_group_attributes_t *a);
    GSGroupAttributes(const GSGroupAttributes &other);
    GSGroupAttributes &operator=(const GSGroupAttributes &other);
    /* none: nothing. Otherwise copies the names and every field but gs_version; the
     * record mark becomes 40. */
    void copy(const gr_sv_group_attributes_t *a);
    void setAttributes(const gr_sv_group_attributes_t *a) { copy(a); }
    /* The record; its names are the object's own texts. */
    gr_sv_group_attributes_t *getAttributes() { return &_gattr; }
    void setGroupName(const char *name);
    void setSourceGroupName(const char *name);

private:
    gr_sv_group_attributes_t _gattr;
    GSString _group_name;
    GSString _source_group_name;
};

/* A set of bits in 32-bit words; bit i is bit i % 32 of word i / 32. Grows, never
 * shrinks (but for eraseall). */
class GSBitSet {
public:
    explicit GSBitSet(int nbits = 0, int fill = 0);
    GSBitSet(const GSBitSet &other);
    GSBitSet &operator=(const GSBitSet &other);
    ~GSBitSet();
    void eraseall();
    int size() const { return 32 * _nalloc; }
    void fillall(int value);
    int get(int i) const; /* 0 for a negative i or one beyond the set */
    void set(int i, int value = 1); /* a negative i is ignored */
    bool AreAllZero() const;
    /* Equal common words, the longer set's extra words zero. */
    bool AreTheySame(const GSBitSet &other) const;
    void CopyFrom(const GSBitSet &other);

private:
    void prepare(int words);
    int _nalloc;
    unsigned int *_data;
};

/* A scratch buffer released when it goes out of scope. */
template <class T> class GSLocalVar;
template <> class GSLocalVar<char> {
public:
    explicit GSLocalVar(unsigned n = 0) : _data(nullptr), _size(0) { allocate(n); }
    ~GSLocalVar() { deallocate(); }
    GSLocalVar(const GSLocalVar &) = delete;
    GSLocalVar &operator=(const GSLocalVar &) = delete;
    void allocate(unsigned n)
    {
        deallocate();
        if (n) {
            _data = new char[n];
            _size = n;
        }
    }
    void deallocate()
    {
        delete[] _data;
        _data = nullptr;
        _size = 0;
    }
    operator char *() const { return _data; }

private:
    char *_data;
    unsigned _size;
};

/* ---- Locks and conditions --------------------------------------------------------------
 * A failure of a system mutex operation inside these classes is a broken program: it
 * writes "asserted: rc=..." to standard error and aborts. Results of condition waits
 * (ETIMEDOUT above all) are returned. Time-outs are absolute wall-clock times. */

class GSObject {
public:
    virtual ~GSObject();
};

class GSBaseMutex {
public:
    GSBaseMutex();
    ~GSBaseMutex();
    GSBaseMutex(const GSBaseMutex &) = delete;
    GSBaseMutex &operator=(const GSBaseMutex &) = delete;
    int lock() { return pthread_mutex_lock(&_mutex); }
    int unlock() { return pthread_mutex_unlock(&_mutex); }

private:
    friend class GSBaseCondition;
    pthread_mutex_t _mutex;
};

class GSBaseCondition {
public:
    GSBaseCondition();
    ~GSBaseCondition();
    GSBaseCondition(const GSBaseCondition &) = delete;
    GSBaseCondition &operator=(const GSBaseCondition &) = delete;
    /* Waits with m locked by the caller; timed when abstime is given. */
    int wait(GSBaseMutex &m, const struct timespec *abstime = nullptr);
    int signal() { return pthread_cond_signal(&_cond); }
    int broadcast() { return pthread_cond_broadcast(&_cond); }

private:
    pthread_cond_t _cond;
};

class GSRWLockImpl;

/* A read-write lock preferring writers; the writer may lock again (one unlock each).
 * A writer must not ask for the read lock, and a reader must not ask for a second read
 * lock while a writer waits. Copying makes a new, free lock. */
class GSRWLock {
public:
    GSRWLock();
    GSRWLock(const GSRWLock &);
    GSRWLock &operator=(const GSRWLock &) { return *this; }
    ~GSRWLock();
    /* 0, or the wait's error (ETIMEDOUT) without the lock. */
    int ReadLock(const struct timespec *abstime = nullptr);
    int WriteLock(const struct timespec *abstime = nullptr);
    int ReadUnlock();
    int WriteUnlock();

private:
    GSRWLockImpl *pLockImpl;
};

class GSLockableObject : public GSObject {
public:
    int ReadLock(const struct timespec *abstime = nullptr) { return _locker.ReadLock(abstime); }
    int WriteLock(const struct timespec *abstime = nullptr) { return _locker.WriteLock(abstime); }
    int ReadUnlock() { return _locker.ReadUnlock(); }
    int WriteUnlock() { return _locker.WriteUnlock(); }

private:
    GSRWLock _locker;
};

template <class T> class GSEventQueue;
template <> class GSEventQueue<int>;
class GSMarket;

/* A self-contained event: a signal or broadcast while nobody waits is dropped. */
class GSCondition {
public:
    GSCondition();
    GSCondition(const GSCondition &) = delete;
    GSCondition &operator=(const GSCondition &) = delete;
    int wait(const struct timespec *abstime = nullptr);
    int signal();
    int broadcast();

private:
    friend class GSEventQueue<int>;
    friend class GSMarket;
    template <class Check> int wait_unless(Check ready, const struct timespec *abstime);
    GSBaseMutex _mutex;
    GSBaseCondition _cond;
    int _nwaiters;
};

/* A recursive mutex: the holder may lock again and needs as many unlocks. Unlocking a
 * nested lock from another thread ends the process. */
class GSMutexLock {
public:
    GSMutexLock();
    GSMutexLock(const GSMutexLock &) = delete;
    GSMutexLock &operator=(const GSMutexLock &) = delete;
    /* 0, or the wait's error (ETIMEDOUT) without the lock. */
    int lock(const struct timespec *abstime = nullptr);
    /* Unlocking a lock nobody holds does nothing. */
    int unlock();

private:
    GSBaseMutex _mutex;
    GSBaseCondition _cond;
    int _nwaiters;
    int _nholders;
    kestiv_gscl::gscl_thread_t _holder;
};

/* ---- Queues ------------------------------------------------------------------------------ */

/* A circular queue that grows by 16 places (one place always stays free); it locks
 * itself for every operation. */
template <class T> class GSQueue : public GSLockableObject {
public:
    explicit GSQueue(int n = 0) : _data(nullptr), _head(0), _tail(0), _nitems(0), _nalloc(0)
    {
        if (n > 0) {
            _data = new T[n];
            _nalloc = n;
        }
    }
    GSQueue(const GSQueue &) = delete;
    GSQueue &operator=(const GSQueue &) = delete;
    ~GSQueue() override
    {
        WriteLock();
        delete[] _data;
        _data = nullptr;
        WriteUnlock();
    }
    /* Returns the new count. */
    int enqueue(const T &item)
    {
        WriteLock();
        if (!_data) {
            _data = new T[16];
            _nalloc = 16;
            _head = _tail = _nitems = 0;
        } else if (_nitems + 1 >= _nalloc) {
            T *grown = new T[_nalloc + 16];
            for (int i = 0; i < _nitems; ++i)
                grown[i] = _data[(_head + i) % _nalloc];
            delete[] _data;
            _data = grown;
            _nalloc += 16;
            _head = 0;
            _tail = _nitems;
        }
        _data[_tail] = item;
        _tail = (_tail + 1) % _nalloc;
        const int n = ++_nitems;
        WriteUnlock();
        return n;
    }
    /* The oldest item into *where (when given): true, or false when empty. */
    bool dequeue(T *where = nullptr)
    {
        WriteLock();
        const bool any = _nitems > 0;
        if (any) {
            if (where)
                *where = _data[_head];
            _head = (_head + 1) % _nalloc;
            --_nitems;
        }
        WriteUnlock();
        return any;
    }
    int count()
    {
        ReadLock();
        const int n = _nitems;
        ReadUnlock();
        return n;
    }

protected:
    T *_data;
    int _head;
    int _tail;
    int _nitems;
    int _nalloc;
};

/* Integer events: post_event never blocks; wait_event takes the oldest. */
template <> class GSEventQueue<int> {
public:
    GSEventQueue();
    virtual ~GSEventQueue();
    virtual int post_event(int event); /* returns 0 */
    /* The oldest event into *where: 0; or the wait's error (ETIMEDOUT) after seconds
     * (-1: no limit, 0: at once when none is queued). */
    virtual int wait_event(int *where, int seconds);

private:
    GSQueue<int> _queue;
    GSCondition _cond;
};

class GSIntegerEventQueue : public GSEventQueue<int> {
public:
    ~GSIntegerEventQueue() override;
    int post_event(int event) override;
    int wait_event(int *where, int seconds) override;
};

/* A producer-consumer queue of objects it does not own. A stopped market hands out
 * what is still queued, then none, without waiting. */
class GSMarket {
public:
    explicit GSMarket(int capacity = 0);
    GSMarket(const GSMarket &) = delete;
    GSMarket &operator=(const GSMarket &) = delete;
    virtual ~GSMarket();
    virtual void stopMarket();
    virtual void resumeMarket();
    virtual int produce(GSObject *obj); /* returns the new count */
    /* The oldest object; none after the time-out or when stopped and empty. */
    virtual GSObject *consume(const struct timespec *abstime = nullptr);
    int IsRunning();
    int QueueCount() { return _queue.count(); }

private:
    GSQueue<GSObject *> _queue;
    GSCondition *_cond;
    int _running;
};

/* ---- Threads ------------------------------------------------------------------------------- */

struct GSxThreadData;

/* A thread object: an application class supplies run. Its accessors are not locked. */
class GSThread {
public:
    explicit GSThread(unsigned stacksize = 0);
    GSThread(const GSThread &) = delete;
    GSThread &operator=(const GSThread &) = delete;
    /* Cancels the thread (unless called from it) and waits for it to end; run must not
     * use members of the derived class after they are gone. */
    virtual ~GSThread();
    virtual void *run(void *args) = 0;
    /* Starts run(args) on a new joinable thread; returns its id (known before start
     * returns), or -1 when creation failed or a thread of this object is not yet joined. */
    kestiv_gscl::gscl_thread_t start(void *args);
    /* Cancels the running thread: 0 or the cancel's error; -1 for the thread itself or
     * when not running. The thread can still be joined. */
    int stop();
    /* Waits for the thread to end; its result into *result when given. Returns the
     * join's error (ESRCH without a thread). */
    int join(void **result = nullptr);
    kestiv_gscl::GSThreadState getThreadState() const;
    void setThreadState(kestiv_gscl::GSThreadState s);
    kestiv_gscl::gscl_thread_t getThreadId() const;
    virtual int postSyncEvent(int event); /* returns 0 */
    virtual int waitSyncEvent(int *where, int seconds);

private:
    static void *stub_run_thread(void *obj);
    GSxThreadData *_thData;
};

/* ---- Forwarders of kestiv_gscl's free functions ------------------------------------------ */

GSString getTraceIdStr(const GSThread &thread);
const char *gscl_rc_name(gr_sv_rc_t rc);
const char *gscl_num_phase_name(gr_sv_num_phases_t n);
const char *gscl_vote_value_name(gr_sv_vote_value_t v);
const char *gscl_notification_type_name(gr_sv_notification_type_t t);
const char *gscl_request_type_name(gr_sv_request_t t);
const char *gscl_GSClientTypeName(kestiv_gscl::GSClientType t);
const char *gscl_GSClientStateName(kestiv_gscl::GSClientState s);
const char *gscl_GSWaitForRCName(kestiv_gscl::GSWaitForRC rc);
const char *gscl_summary_code_name(gr_sv_summary_code_t c);
const char *gscl_summary_code_names(gr_sv_summary_code_t c);
const char *gscl_summary_a_code_name(gr_sv_summary_code_t c);
const char *gscl_subscription_ctrl_name(gr_sv_subscription_ctrl_t c);
const char *gscl_subscription_type_name(gr_sv_subscription_type_t t);
const char *gscl_subscription_type_names(gr_sv_subscription_type_t t);
const char *gscl_subscription_a_type_name(gr_sv_subscription_type_t t);
int gscl_find_membership(const gr_sv_membership_t *m, gr_sv_provider_t p);
gr_sv_membership_t *gscl_clone_membership(const gr_sv_membership_t *m);
void gscl_delete_membership(gr_sv_membership_t *m);
struct timespec *GSGetAbsTime(struct timespec *ts, int seconds);


/* ---- Resource controller driver -------------------------------------------------------
 * A daemon run by the service controller master derives from SVCDriver, overrides the
 * handlers it serves and calls InitSVC once, early in main and before it starts
 * threads. Its main loop then waits for getSVCDescriptor() to become readable, calls
 * doSVCreq, and ends when getStopCode() is not 0. The handlers run on the thread that
 * calls doSVCreq; while one runs, error_printf, inform_printf, print_short_status and
 * inform_flush answer the request being served.
 *
 * SIGTERM only marks a cancel: the SIGTERM handler takes no lock and calls nothing.
 * The next doSVCreq or getStopCode on an application thread then calls stopCancel with
 * the signal number and, unless that set a code, sets -3 "stopCancel". A loop that
 * blocks SIGTERM outside its wait (ppoll, pselect) never misses one.
 *
 * One driver per process: the constructor registers it and the handlers reach it only
 * through that registration, so it must live as long as requests or SIGTERM can come. */

/* The start-up library's failure detail as InitSVC stores it (same layout). */
struct dae_error_detail_t {
    char dae_routine[20];
    char dae_error_string[80]; /* a failure name ("DAE_EM_EXCLBUSY") or "<call> failed: ..." */
    char dae_filename[20];
    char dae_fileversion[10];
    int dae_fileline; /* 0: nothing failed */
};

/* The key of the exclusive lock of path and id (the start-up library's derivation), or
 * -1 when path is none or id is 0. */
key_t derive_sem_key(const char *path, int id);

class SVCDriver {
public:
    SVCDriver();
    /* Closes the request socket. */
    virtual ~SVCDriver();
    /* Starts the daemon under the master or any other parent (not inetd): with a lock
     * path, the exclusive lock of path and the low 8 bits of id; children are reaped;
     * under the master the inherited files stay open. restart makes the library's
     * signal handlers restart interrupted calls; lowps is only recorded. 0, or 1000
     * plus the start-up library's error, with err_detail filled, the socket -1 and
     * sema_key the lock's key (-1 without a path or id). Succeeds once per process. */
    virtual int InitSVC(int restart, const char *path = nullptr, int id = 0, void (*lowps)(int) = nullptr);
    /* Reads and serves one pending request (none: nothing), then takes a pending
     * SIGTERM; returns 0. */
    static int doSVCreq();
    int getSVCDescriptor() const { return _svc_fd; }
    static SVCDriver *theSVCDriver() { return _theSVCDriver; }
    /* 0 while the daemon should run, else the first stop code set (read unlocked). */
    int getStopCode();
    /* A copy of the text that came with the stop code (none after clearStopCode). */
    GSString getStopMsg();
    /* Only while the code is 0: the code (1 for 0) and text become the stop's. */
    virtual void setStopCode(int code, const char *text);
    /* Back to running: code 0, no text. */
    void clearStopCode();

    /* Handlers; the defaults do nothing. After stopNormal, stopForced and stopCancel
     * the code becomes -1 "stopNormal", -2 "stopForced" or -3 "stopCancel" unless the
     * handler set one. */
    virtual void stopNormal();
    virtual void stopForced();
    virtual void stopCancel(int sig);
    virtual void traceBegin(int long_trace);
    virtual void traceEnd();
    virtual void refresh();
    virtual void longStatus();
    /* Requests 256 and above: code, its two values and its data (NUL-terminated; none
     * and 0 when it has none). Non-zero makes the reply an error. Default 0. */
    virtual int otherReq(short code, short parm1, short parm2, char *data, int length);

    /* Text for the reply of the request being served: -1 when none is. */
    static int error_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static int inform_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    /* In longStatus: the master's short status of this daemon first, then the status
     * text so far is sent. */
    static void print_short_status();
    static void inform_flush();

    SVCDriver(const SVCDriver &) = delete;
    SVCDriver &operator=(const SVCDriver &) = delete;

protected:
    int _svc_fd;
    int _stopCode;
    key_t sema_key;
    dae_error_detail_t err_detail;
    GSString _stopMsg;
    GSRWLock _stopLocker;
    static SVCDriver *_theSVCDriver;

private:
    static void take_cancel();
    static void stub_stopNormal();
    static void stub_stopForced();
    static void stub_stopCancel(int sig);
    static void stub_traceBegin(int long_trace);
    static void stub_traceEnd();
    static void stub_refresh();
    static void stub_longStatus();
    static int stub_otherReq(int code, int parm1, int parm2, char *data, int length);
};

} // namespace kestiv_gscl_V1

/* ---- Group objects: the binding, the controller, providers and subscribers --------------
 *
 * The procedural library is loaded at run time by its soname libgr_sv_r.so.1, the first
 * time an operation needs it; a process that cannot load it, or finds one of its twenty
 * names missing, writes "dlopen ..." or "dlsym NAME" to standard error and aborts.
 *
 * Threads: every notification is delivered on the thread that calls dispatch (of the
 * controller or of a GSDispatcher); the controller has updated the object before its
 * callback runs. Other threads may read the objects and wait for their notifications
 * (waitForNotification, at most four threads per object at a time). The thread that
 * runs dispatch must not wait on an object from inside that object's callback. */

namespace kestiv_gscl ZT_EXPORT_NS {
/* "Prov[group,Id=instance/node,T=token]" or "Subs[G=group,T=token]". */
kestiv_gscl_V1::GSString getTraceIdStr(const kestiv_gscl_V1::GSClient &client);
} // namespace kestiv_gscl

namespace kestiv_gscl_V1 ZT_EXPORT_NS {

GSString getTraceIdStr(const GSClient &client);

/* The procedural library's entries, in this order. */
struct GSAPIRtnCollection_t {
    decltype(&::gr_sv_setup) gr_sv_setup;
    decltype(&::gr_sv_get_node_number) gr_sv_get_node_number;
    decltype(&::gr_sv_get_limits) gr_sv_get_limits;
    decltype(&::gr_sv_get_adapter_info) gr_sv_get_adapter_info;
    decltype(&::gr_sv_get_adapter_info_by_addr) gr_sv_get_adapter_info_by_addr;
    decltype(&::gr_sv_get_adapter_info_by_id) gr_sv_get_adapter_info_by_id;
    decltype(&::gr_sv_get_ipaddr_by_id) gr_sv_get_ipaddr_by_id;
    decltype(&::gr_sv_dispatch) gr_sv_dispatch;
    decltype(&::gr_sv_join) gr_sv_join;
    decltype(&::gr_sv_change_state_value) gr_sv_change_state_value;
    decltype(&::gr_sv_send_message) gr_sv_send_message;
    decltype(&::gr_sv_leave) gr_sv_leave;
    decltype(&::gr_sv_expel) gr_sv_expel;
    decltype(&::gr_sv_change_attributes) gr_sv_change_attributes;
    decltype(&::gr_sv_goodbye) gr_sv_goodbye;
    decltype(&::gr_sv_vote) gr_sv_vote;
    decltype(&::gr_sv_quit) gr_sv_quit;
    decltype(&::gr_sv_subscribe) gr_sv_subscribe;
    decltype(&::gr_sv_unsubscribe) gr_sv_unsubscribe;
    decltype(&::gr_sv_get_ffdc_id) gr_sv_get_ffdc_id;
};

/* The filled table, none until every entry is stored. */
extern GSAPIRtnCollection_t *GSAPIRtns;
/* Guards the loading. */
extern pthread_once_t GSAPIOnceInit;
/* The procedural interface version handed to setup (10) and the library's own (2). */
extern int gsapi_compiled_version;
extern int gscl_compiled_version;
/* Loads the procedural library and fills the table; run once through GSAPIOnceInit. */
void Load_GSAPI_Routines();

/* What a waiter learns of the notification that satisfied it. */
struct gr_sv_notification_summary_t {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_request_t gs_protocol_type;
    gr_sv_updates_t gs_whats_changed;
    gr_sv_summary_code_t gs_summary_code;
    gr_sv_subscription_type_t gs_subscription_type;
    gr_sv_rc_t gs_delayed_return_code;
};

struct waitfor_request_block_t {
    int where_to_wait;
    int only_for_my_req;
};

struct waitfor_notify_block_t {
    int where_received;
    int is_for_my_req;
};

/* One per waiting thread; owner -1 when free. */
struct waitfor_control_block_t {
    kestiv_gscl::gscl_thread_t owner;
    int eval_result;
    int vote_submitted;
    waitfor_request_block_t req;
    gr_sv_notification_summary_t summary;
};

struct GSxClientData;
struct GSxProviderData;
struct GSxSubscriberData;
struct GSxControllerData;

/* What an object knows of its group, and the threads waiting for its notifications.
 * An object constructed while a controller is registered is in its table (and gets its
 * notifications) until destroyed. Not copyable. */
class GSClient : public GSLockableObject {
public:
    explicit GSClient(const char *groupName);
    GSClient(const GSClient &) = delete;
    GSClient &operator=(const GSClient &) = delete;
    ~GSClient() override;
    virtual kestiv_gscl::GSClientType type() const = 0;
    virtual void delayedErrorCb(gr_sv_delayed_error_notification_t *notification);

    const char *getGroupName() const;
    /* At most the first 32 characters. */
    void setGroupName(const char *name);
    kestiv_gscl::GSClientState getClientState() const;
    kestiv_gscl::GSClientState getOldClientState() const;
    gr_sv_token_t getToken() const;
    /* Copies the members unless idle; returns whether not idle. */
    bool getMembers(GSMembershipList *members);
    int getMemberCount(); /* 0 when idle */
    bool getMemberAt(int index, gr_sv_provider_t *member);
    /* Always copy; return whether not idle. */
    bool getCurrentStateValue(GSStateValue *value);
    bool getProposedStateValue(GSStateValue *value);
    bool getStateValue(GSStateValue *value) { return getCurrentStateValue(value); }

    /* Blocks until a notification answering this object's own request has been handled
     * (trigger GS_TRIGGER_AFTER_CALLBACK), until abstime (none: no limit), or until the
     * object stops being a member. The outputs (each may be none) get the notification's
     * type and summary, or -1. */
    kestiv_gscl::GSWaitForRC waitForNotification(int trigger, const struct timespec *abstime = nullptr,
                                                 gr_sv_notification_type_t *type = nullptr,
                                                 gr_sv_notification_summary_t *summary = nullptr);

protected:
    void setClientState(kestiv_gscl::GSClientState state);
    void setToken(int token);
    void eraseMembers();
    void setMembers(const gr_sv_membership_t *m);
    void setMembers(const GSMembershipList &m);
    void plusMembers(const gr_sv_membership_t *m);
    void minusMembers(const gr_sv_membership_t *m);
    void setCurrentStateValue(const gr_sv_state_value_t *v);
    void setProposedStateValue(const gr_sv_state_value_t *v);
    /* A request accepted (its type), or -1: the object has stopped being a member. */
    int startProtocolRequested(int type);
    int setVoteIsSubmitted();
    /* where: GS_TRIGGER_BEFORE_CALLBACK or GS_TRIGGER_AFTER_CALLBACK; the notification
     * record of any kind (it begins with its type). */
    int setNotificationReceived(int where, const void *notification, int myreq);

private:
    friend class GSController;
    GSxClientData *_clData;
};

class GSProvider : public GSClient {
public:
    /* No local name: "group_instance". */
    GSProvider(const char *groupName, short instance, const char *localName = nullptr);
    ~GSProvider() override;
    kestiv_gscl::GSClientType type() const override;

    virtual void nPhaseCb(gr_sv_n_phase_notification_t *notification);
    virtual void approvedCb(gr_sv_approved_notification_t *notification);
    virtual void rejectedCb(gr_sv_rejected_notification_t *notification);
    virtual void announcementCb(gr_sv_announcement_notification_t *notification);
    virtual void mergeCb(gr_sv_merge_notification_t *notification);
    virtual gr_sv_rc_t joinGroup();
    virtual gr_sv_rc_t goodbyeGroup();
    virtual gr_sv_rc_t changeStateValue(gr_sv_proposal_info_t *proposal);
    virtual gr_sv_rc_t leaveGroup(gr_sv_proposal_info_t *proposal);
    virtual gr_sv_rc_t expelMembers(gr_sv_proposal_info_t *proposal);
    virtual gr_sv_rc_t send_message(gr_sv_proposal_info_t *proposal);
    virtual gr_sv_rc_t vote(gr_sv_vote_value_t vote, gr_sv_vote_value_t defaultVote,
                            gr_sv_state_value_t *value = nullptr, gr_sv_provider_message_t *message = nullptr);
    virtual gr_sv_rc_t change_attributes(gr_sv_proposal_info_t *proposal);

    /* The other forms build the request and call the proposal form above. */
    gr_sv_rc_t changeStateValue(gr_sv_state_change_request_t *request);
    gr_sv_rc_t changeStateValue(gr_sv_state_value_t *value, gr_sv_num_phases_t phases, gr_sv_time_limit_t limit);
    gr_sv_rc_t changeStateValue(const GSStateValue &value, gr_sv_num_phases_t phases, gr_sv_time_limit_t limit);
    gr_sv_rc_t change_attributes(gr_sv_attribute_change_request_t *request);
    gr_sv_rc_t change_attributes(gr_sv_group_attributes_t *attributes, gr_sv_num_phases_t phases,
                                 gr_sv_time_limit_t limit);
    gr_sv_rc_t leaveGroup(gr_sv_leave_request_t *request);
    gr_sv_rc_t leaveGroup(unsigned code, gr_sv_num_phases_t phases, gr_sv_time_limit_t limit);
    gr_sv_rc_t expelMembers(gr_sv_expel_request_t *request);
    gr_sv_rc_t send_message(gr_sv_message_request_t *request);
    gr_sv_rc_t send_message(gr_sv_provider_message_t *message, gr_sv_num_phases_t phases,
                            gr_sv_time_limit_t limit);

    const char *getLocalName() const;
    gr_sv_provider_t getId() const;
    short getInstanceNumber() const;
    void setInstanceNumber(short instance); /* at the next join */
    /* At the next join; none is ignored. */
    void setGroupAttributes(const gr_sv_group_attributes_t *attributes);
    void setAttributes(const gr_sv_group_attributes_t *attributes) { setGroupAttributes(attributes); }
    /* The names then point into the object's own copies. */
    void getGroupAttributes(gr_sv_group_attributes_t *attributes);

private:
    friend class GSController;
    void setId(gr_sv_provider_t id);
    GSxProviderData *_provData;
};

class GSSubscriber : public GSClient {
public:
    GSSubscriber(const char *groupName, gr_sv_subscription_ctrl_t control);
    /* Unsubscribes first. */
    ~GSSubscriber() override;
    kestiv_gscl::GSClientType type() const override;
    void setSubscriptionCtrl(gr_sv_subscription_ctrl_t control); /* at the next subscription */
    virtual gr_sv_rc_t subscribeGroup();
    virtual gr_sv_rc_t unsubscribeGroup();
    virtual void subscribeCb(gr_sv_subscription_notification_t *notification);

private:
    GSxSubscriberData *_subsData;
};

/* The process's connection to the daemon and the table of its objects. Constructing one
 * registers it (replacing an earlier one); destroying it quits and deregisters. */
class GSController : public GSLockableObject {
public:
    GSController();
    GSController(const GSController &) = delete;
    GSController &operator=(const GSController &) = delete;
    ~GSController() override;
    virtual gr_sv_rc_t initialize();
    virtual gr_sv_rc_t quit();
    virtual gr_sv_callback_rc_t responsivenessCb(gr_sv_responsiveness_notification_t *notification);
    virtual void queryCb(gr_sv_query_notification_t *notification);
    /* The notifications' callbacks run inside, on the calling thread. */
    virtual gr_sv_rc_t dispatch(gr_sv_dispatch_flag_t flag);

    static GSController *theController();
    gr_sv_descriptor_t getGSDescriptor() const;
    /* Setup parameters, read by the next initialize. */
    void setSocketOption(gr_sv_socket_ctrl_t option);
    gr_sv_socket_ctrl_t getSocketOption();
    void setResponsiveness(const gr_sv_responsiveness_t *responsiveness);
    void setDeactivatePath(const char *path); /* none clears it */
    const char *getDeactivatePath();

    static gr_sv_rc_t getLimits(gr_sv_limits *limits);
    static gr_sv_rc_t get_node_number(int *node);
    static gr_sv_rc_t get_adapter_info(gr_sv_adapter_info *info);
    static gr_sv_rc_t get_adapter_info_by_addr(gr_sv_ip_addr *address, gr_sv_adapter_info *info);
    static gr_sv_rc_t get_adapter_info_by_id(gr_sv_token_t token, gr_sv_provider_t *member,
                                             gr_sv_adapter_info *info);
    static gr_sv_rc_t get_ipaddr_by_id(gr_sv_token_t token, gr_sv_provider_t *member, gr_sv_ip_addr *address);
    static gr_sv_rc_t get_ffdc_id(char *buffer);

private:
    friend class GSClient;
    friend class GSProvider;
    friend class GSSubscriber;

    void addClient(GSClient *c);
    int removeClient(GSClient *c);
    GSClient *findClient(gr_sv_token_t token);
    GSProvider *findProvider(gr_sv_token_t token);
    GSSubscriber *findSubscriber(gr_sv_token_t token);
    void addProvider(GSProvider *p) { addClient(p); }
    int removeProvider(GSProvider *p) { return removeClient(p); }
    void addSubscriber(GSSubscriber *s) { addClient(s); }
    int removeSubscriber(GSSubscriber *s) { return removeClient(s); }

    static gr_sv_rc_t stub_join_group(GSProvider *p, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_change_state_value(GSProvider *p, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_change_attributes(GSProvider *p, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_leave(GSProvider *p, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_expel(GSProvider *p, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_send_message(GSProvider *p, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_vote(GSProvider *p, gr_sv_vote_value_t vote, gr_sv_state_value_t *value,
                                gr_sv_provider_message_t *message, gr_sv_vote_value_t defaultVote);
    static gr_sv_rc_t stub_goodbye_group(GSProvider *p);
    static gr_sv_rc_t stub_subscribe_group(GSSubscriber *s, gr_sv_proposal_info_t *proposal);
    static gr_sv_rc_t stub_unsubscribe_group(GSSubscriber *s);

    static gr_sv_callback_rc_t stub_responsivenessCb(gr_sv_responsiveness_notification_t *n);
    static void stub_queryCb(gr_sv_query_notification_t *n);
    static void stub_delayedErrorCb(gr_sv_delayed_error_notification_t *n);
    static void stub_nPhaseCb(gr_sv_n_phase_notification_t *n);
    static void stub_approvedCb(gr_sv_approved_notification_t *n);
    static void stub_rejectedCb(gr_sv_rejected_notification_t *n);
    static void stub_announcementCb(gr_sv_announcement_notification_t *n);
    static void stub_mergeCb(gr_sv_merge_notification_t *n);
    static void stub_subscribeCb(gr_sv_subscription_notification_t *n);
    /* The registered controller's provider of a notice's token; traced as the stub's
     * when there is none. */
    static GSProvider *stubProvider(const char *stub, gr_sv_token_t token);
    /* A join's or a subscription's token and state as its call settled them. */
    static void settleEntry(GSClient *c, gr_sv_token_t token, kestiv_gscl::GSClientState state);

    GSxControllerData *_ctrlData;
    static GSController *_theController;
};

/* Only a dispatch: for a thread that reads notifications without the controller. */
class GSDispatcher {
public:
    virtual ~GSDispatcher();
    virtual gr_sv_rc_t dispatch(gr_sv_dispatch_flag_t flag);
};

} // namespace kestiv_gscl_V1

namespace kestiv_gscl_V2 ZT_EXPORT_NS {
/* A controller that also sets the process's interface versions: the object library's
 * from the high 16 bits of version, the procedural one from the low 16 bits. */
class GSController : public kestiv_gscl_V1::GSController {
public:
    explicit GSController(unsigned version);
    ~GSController() override;
};
} // namespace kestiv_gscl_V2
/* ---- End of the group objects --------------------------------------------------------- */

#endif
