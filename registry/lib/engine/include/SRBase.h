// Building blocks of the registry engine: strings, the exception with its code, named
// resources with the scope guards that lock, checkpoint and commit them, counted
// references and the name-keyed caches that hold them.
//
// Every failure leaves the engine as an SRException carrying one registry return code
// (sr_types.h and the unnamed codes below); the function interface returns that code.
#ifndef SR_BASE_H
#define SR_BASE_H

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <sr_types.h>

// Registry return codes without a name in the return-code list.
namespace sr_code {
constexpr int kInternal = -1;       // internal failure; name already cached
constexpr int kBadColumnType = 35;  // a column type outside 2..22
constexpr int kTreeDeleted = 36;    // a lock asked of a tree marked deleted
constexpr int kDiskFull = 666;      // ENOSPC while a registry file is written
constexpr int kRWReadLock = 1064;   // SRRWLock::lockRead: mutex (1064), wait (1065), release (1066)
constexpr int kRWReadUnlock = 1067; // SRRWLock::unlockRead: 1067, signal 1068, release 1069
constexpr int kRWWriteLock = 1070;  // SRRWLock::lockWrite: 1070, wait 1071, release 1072
constexpr int kRWWriteUnlock = 1073; // SRRWLock::unlockWrite: 1073, broadcast 1074, signal 1075, release 1076
constexpr int kLockFailed = 1090;   // SRLock::lock or trylock
constexpr int kUnlockFailed = 1091; // SRLock::unlock
constexpr int kNoColumnType = 1127;
constexpr int kNoColumnQualifier = 1129;
constexpr int kNoColumnDefault = 1131;
constexpr int kNameTooLong = 1183; // a table name of 256 characters or more
} // namespace sr_code

// An owned, NUL-terminated copy of a text; never null. Numbers are formatted as the
// engine's file names need them: unsigned values as signed decimals (4294967295 is
// "-1"). Not thread-safe: one string belongs to one thread at a time.
class ZT_EXPORT SRString {
public:
    SRString();
    SRString(int value);                // "%d"
    SRString(unsigned int value);       // "%d"
    SRString(long long value);          // "%lld"
    SRString(unsigned long long value); // "%lld"
    SRString(float value);              // "%g"
    SRString(double value);             // "%lg"
    SRString(const char *text);         // a copy; NULL gives the empty text
    SRString(const SRString &other);
    virtual ~SRString();

    SRString &operator=(const SRString &other);
    SRString &operator=(const char *text);

    // The number the text starts with (0 when it starts with none).
    int asInt() const;
    unsigned int asUint() const;
    long long asInt64() const;
    unsigned long long asUint64() const;
    float asFloat() const;
    double asDouble() const;

    unsigned int length() const;
    // The text itself, owned by the string; valid until the string changes.
    operator char *() const { return text_; }
    // The byte at i, or 0 at and beyond the length.
    unsigned int operator[](unsigned int i) const;

    SRString operator+(const char *text) const;
    SRString operator+(const SRString &other) const;
    SRString &operator+=(const char *text);
    SRString &operator+=(const SRString &other);

    // Byte comparison (strcmp): == gives 1 when equal, != nonzero when different. The
    // char * forms keep a comparison with a plain text from meaning pointer comparison.
    int operator==(const SRString &other) const;
    int operator==(const char *text) const;
    int operator==(char *text) const { return *this == static_cast<const char *>(text); }
    int operator!=(const SRString &other) const;
    int operator!=(const char *text) const;
    int operator!=(char *text) const { return *this != static_cast<const char *>(text); }

    // The sum of the text's bytes, modulo 2^32: the bucket key of the caches.
    unsigned int hashValue() const;

    // A new array of n strings copied from texts; release it with delete[].
    static SRString *List(char **texts, unsigned int n);

private:
    void assign(const char *text, size_t length);
    char *text_;
};

ZT_EXPORT SRString operator+(const char *text, const SRString &string);
ZT_EXPORT int operator==(const char *text, const SRString &string);
ZT_EXPORT int operator!=(const char *text, const SRString &string);
inline int operator==(char *text, const SRString &string) { return string == text; }
inline int operator!=(char *text, const SRString &string) { return string != text; }

// The engine's exception: one registry return code. Thrown by value, caught by
// reference.
class ZT_EXPORT SRException {
public:
    explicit SRException(int code) : code_(code) {}
    virtual ~SRException();
    int code() const { return code_; }

private:
    int code_;
};

// A named object of the engine (registry, tree, table, mount point). The lock and
// persistence operations return registry codes (0 = success); checkpoint prepares a
// change, synchronize makes it durable, recover abandons it.
class ZT_EXPORT SRResource {
public:
    explicit SRResource(const SRString &name);
    virtual ~SRResource();

    virtual int lockRead() = 0;
    virtual int lockWrite(unsigned char flag) = 0;
    virtual int unlockRead() = 0;
    virtual int unlockWrite() = 0;
    virtual int checkpoint() = 0;
    virtual int synchronize() = 0;
    virtual int recover() = 0;
    virtual void markDeleted();

    bool isMarkedDeleted() const { return deleted_; }
    const SRString &name() const { return name_; }

    // What a transaction holds on this resource: 0 nothing, 1 a read lock, 2 a write
    // lock. Kept by the transactions alone.
    int transactionLockState() const { return transactionLockState_; }
    void setTransactionLockState(int state) { transactionLockState_ = state; }

    // Scope guards. Each throws SRException when it cannot take its lock and then holds
    // nothing. Their destructors throw a failure of commit, rollback or unlock, except
    // while another exception is already propagating: then they still commit or roll
    // back and unlock, and let the first exception continue.

    // Shared lock for the scope.
    class ZT_EXPORT ReadOperation {
    public:
        explicit ReadOperation(SRResource *resource);
        virtual ~ReadOperation() noexcept(false);
        ReadOperation(const ReadOperation &) = delete;
        ReadOperation &operator=(const ReadOperation &) = delete;

    private:
        int result_;
        SRResource *resource_;
        int uncaught_;
    };

    // Exclusive lock and checkpoint; at scope exit synchronize, or recover after
    // cancel(), then unlock.
    class ZT_EXPORT WriteOperation {
    public:
        explicit WriteOperation(SRResource *resource);
        virtual ~WriteOperation() noexcept(false);
        WriteOperation(const WriteOperation &) = delete;
        WriteOperation &operator=(const WriteOperation &) = delete;
        void cancel() { commit_ = false; }

    private:
        bool commit_;
        SRResource *resource_;
        int uncaught_;
    };

    // As WriteOperation, committing when the caller's result is 0 at scope exit and
    // rolling back otherwise.
    class ZT_EXPORT WriteOperationRC {
    public:
        WriteOperationRC(SRResource *resource, int &result);
        virtual ~WriteOperationRC() noexcept(false);
        WriteOperationRC(const WriteOperationRC &) = delete;
        WriteOperationRC &operator=(const WriteOperationRC &) = delete;

    private:
        int &result_;
        SRResource *resource_;
        int uncaught_;
    };

    // Exclusive lock only; lock and unlock results are ignored.
    class ZT_EXPORT WriteLock {
    public:
        explicit WriteLock(SRResource *resource);
        virtual ~WriteLock();
        WriteLock(const WriteLock &) = delete;
        WriteLock &operator=(const WriteLock &) = delete;

    private:
        SRResource *resource_;
    };

private:
    bool deleted_;
    SRString name_;
    int transactionLockState_;
};

namespace sr_detail {
// The mutex shared by all references to one object; aborts when the threads library
// fails, since a reference count cannot be kept without it.
ZT_EXPORT pthread_mutex_t *NewSharedMutex();
ZT_EXPORT void LockShared(pthread_mutex_t *mutex);
ZT_EXPORT void UnlockShared(pthread_mutex_t *mutex);
ZT_EXPORT void FreeSharedMutex(pthread_mutex_t *mutex);
} // namespace sr_detail

template <typename T> class SRResourceCache;

// A counted reference to a shared object; the last reference deletes the object
// through its virtual destructor. References to one object may be copied and dropped
// in any threads: the count is kept under a mutex shared by them.
template <typename T> class ZT_EXPORT SRReference {
public:
    // No object.
    SRReference() : next_(nullptr), object_(nullptr), count_(nullptr), mutex_(nullptr) {}
    // The first reference to a new object (count 1, a new mutex); the reference owns it.
    explicit SRReference(T *object) : next_(nullptr), object_(object), count_(nullptr), mutex_(nullptr)
    {
        if (object_) {
            count_ = new int(1);
            mutex_ = sr_detail::NewSharedMutex();
        }
    }
    SRReference(const SRReference &other) : next_(nullptr) { take(other); }
    SRReference &operator=(const SRReference &other)
    {
        if (this != &other && object_ != other.object_) {
            drop();
            take(other);
        }
        return *this;
    }
    virtual ~SRReference() { drop(); }

    T *operator->() const { return object_; }
    T &operator*() const { return *object_; }
    T *object() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // The number of references to the object (0 without one).
    int count() const
    {
        if (!mutex_)
            return 0;
        sr_detail::LockShared(mutex_);
        int n = *count_;
        sr_detail::UnlockShared(mutex_);
        return n;
    }

private:
    friend class SRResourceCache<T>;

    void take(const SRReference &other)
    {
        object_ = other.object_;
        count_ = other.count_;
        mutex_ = other.mutex_;
        if (mutex_) {
            sr_detail::LockShared(mutex_);
            ++*count_;
            sr_detail::UnlockShared(mutex_);
        }
    }
    void drop()
    {
        if (!mutex_)
            return;
        sr_detail::LockShared(mutex_);
        if (--*count_ > 0) {
            sr_detail::UnlockShared(mutex_);
        } else {
            delete object_;
            delete count_;
            sr_detail::UnlockShared(mutex_);
            sr_detail::FreeSharedMutex(mutex_);
        }
        object_ = nullptr;
        count_ = nullptr;
        mutex_ = nullptr;
    }

    SRReference *next_; // chain of a cache bucket; null outside a cache
    T *object_;
    int *count_;
    pthread_mutex_t *mutex_;
};

// Counted references to T (an SRResource) keyed by name() in 1009 hash buckets. The
// cache has no lock: its owner serialises every call under its own lock. Each entry
// holds one count of its object for as long as it is cached.
template <typename T> class ZT_EXPORT SRResourceCache {
public:
    class ZT_EXPORT ResourceNotFound : public SRException {
    public:
        ResourceNotFound() : SRException(0) {}
    };

    static constexpr unsigned int kBuckets = 1009;

    SRResourceCache() : bucketCount_(kBuckets), buckets_(new SRReference<T> *[kBuckets]())
    {
    }
    SRResourceCache(const SRResourceCache &) = delete;
    SRResourceCache &operator=(const SRResourceCache &) = delete;
    virtual ~SRResourceCache()
    {
        for (unsigned int b = 0; b < bucketCount_; ++b) {
            while (SRReference<T> *entry = buckets_[b]) {
                buckets_[b] = entry->next_;
                delete entry;
            }
        }
        delete[] buckets_;
    }

    // A new reference to the cached object of that name; ResourceNotFound when there is
    // none or it is marked deleted.
    SRReference<T> find(const SRString &name) const
    {
        for (SRReference<T> *entry = buckets_[bucket(name)]; entry; entry = entry->next_) {
            if (entry->object_->name() == name) {
                if (entry->object_->isMarkedDeleted())
                    throw ResourceNotFound();
                return *entry;
            }
        }
        throw ResourceNotFound();
    }

    // Caches a new object and returns a reference to it (the cache keeps one more).
    // SRException -1 when an entry of that name is cached, deleted or not; the object
    // then stays the caller's.
    SRReference<T> insert(T *object)
    {
        SRReference<T> **head = &buckets_[bucket(object->name())];
        for (SRReference<T> *entry = *head; entry; entry = entry->next_) {
            if (entry->object_->name() == object->name())
                throw SRException(sr_code::kInternal);
        }
        SRReference<T> *entry = new SRReference<T>(object);
        entry->next_ = *head;
        *head = entry;
        return *entry;
    }

    // Caches an object that is already referenced: the cache keeps a copy of reference.
    // SRException -1 when an entry of that name is cached.
    void insert(const SRReference<T> &reference)
    {
        SRReference<T> **head = &buckets_[bucket(reference.object_->name())];
        for (SRReference<T> *entry = *head; entry; entry = entry->next_) {
            if (entry->object_->name() == reference.object_->name())
                throw SRException(sr_code::kInternal);
        }
        SRReference<T> *entry = new SRReference<T>(reference);
        entry->next_ = *head;
        *head = entry;
    }

    // Drops the first entry of that name (the object goes with its last reference).
    void remove(const SRString &name) { delete unlink(name, nullptr); }

    // Drops the entry of that name only when it holds `object`.
    void removeObject(const T *object)
    {
        if (object)
            delete unlink(object->name(), object);
    }

    // Takes the first entry of that name out of the cache and hands its count to the
    // caller (no object when there is none), so that the object can be released outside
    // the owner's lock.
    SRReference<T> take(const SRString &name)
    {
        SRReference<T> taken;
        if (SRReference<T> *entry = unlink(name, nullptr)) {
            taken = *entry;
            delete entry;
        }
        return taken;
    }

    // The cached entry of that name, deleted or not, without a new count; NULL when none.
    const SRReference<T> *entry(const SRString &name) const
    {
        for (SRReference<T> *entry = buckets_[bucket(name)]; entry; entry = entry->next_) {
            if (entry->object_->name() == name)
                return entry;
        }
        return nullptr;
    }

    // Calls f(reference) for every entry, in no particular order; f must not change the
    // cache.
    template <typename F> void forEach(F &&f) const
    {
        for (unsigned int b = 0; b < bucketCount_; ++b)
            for (SRReference<T> *entry = buckets_[b]; entry; entry = entry->next_)
                f(*entry);
    }

private:
    unsigned int bucket(const SRString &name) const { return name.hashValue() % bucketCount_; }

    // Unlinks the first entry of that name (and of that object, when one is given).
    SRReference<T> *unlink(const SRString &name, const T *object)
    {
        for (SRReference<T> **link = &buckets_[bucket(name)]; *link; link = &(*link)->next_) {
            if ((*link)->object_->name() == name) {
                if (object && (*link)->object_ != object)
                    return nullptr;
                SRReference<T> *entry = *link;
                *link = entry->next_;
                entry->next_ = nullptr;
                return entry;
            }
        }
        return nullptr;
    }

    unsigned int bucketCount_;
    SRReference<T> **buckets_;
};

#endif // SR_BASE_H
