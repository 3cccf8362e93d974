// Named resources and the scope guards through which every public operation locks,
// checkpoints and commits or rolls back a resource. A guard whose scope is left by an
// exception always rolls back and unlocks, and never throws a second exception. A guard
// on a resource that the transaction committing on this thread holds does nothing: that
// commit has locked and checkpointed it and ends its change.
#include "SRBase.h"

#include <cstdio>

#include "sr_internal.h"

SRException::~SRException() = default;

SRResource::SRResource(const SRString &name) : deleted_(false), name_(name), transactionLockState_(0) {}

SRResource::~SRResource() = default;

void SRResource::markDeleted() { deleted_ = true; }

namespace {

// True when the guard's scope is being left by an exception that began after the guard
// was made: the guard must not throw then.
bool unwinding(int uncaughtAtStart) { return std::uncaught_exceptions() > uncaughtAtStart; }

// The end of a write scope: commit or roll back, then unlock; the first failure is
// thrown unless an exception is already on its way.
void finishWrite(SRResource *resource, bool commit, int uncaughtAtStart)
{
    bool leaving = unwinding(uncaughtAtStart);
    int rc;
    try {
        rc = (commit && !leaving) ? resource->synchronize() : resource->recover();
    } catch (const SRException &e) {
        rc = e.code(); // the lock is released all the same
    }
    int unlock = resource->unlockWrite();
    if (leaving)
        return;
    if (rc != 0)
        throw SRException(rc);
    if (unlock != 0)
        throw SRException(unlock);
}

// Whether a write guard is left to the running commit; a resource it holds only for
// reading cannot be written (no request planned that).
bool heldForWrite(SRResource *resource)
{
    int held = sr_internal::HeldMode(resource);
    if (held == 1)
        throw SRException(sr_code::kInternal);
    return held == 2;
}

// Lock for writing and checkpoint; a failed checkpoint releases the lock again.
void startWrite(SRResource *resource)
{
    int rc = resource->lockWrite(0);
    if (rc != 0)
        throw SRException(rc);
    rc = resource->checkpoint();
    if (rc != 0) {
        resource->unlockWrite();
        throw SRException(rc);
    }
}

} // namespace

// A guard that is left to the running commit keeps a null resource.

SRResource::ReadOperation::ReadOperation(SRResource *resource)
    : result_(0), resource_(resource), uncaught_(std::uncaught_exceptions())
{
    if (sr_internal::HeldMode(resource_) != 0) {
        resource_ = nullptr;
        return;
    }
    result_ = resource_->lockRead();
    if (result_ != 0)
        throw SRException(result_);
}

SRResource::ReadOperation::~ReadOperation() noexcept(false)
{
    if (!resource_)
        return;
    result_ = resource_->unlockRead();
    if (result_ != 0 && !unwinding(uncaught_))
        throw SRException(result_);
}

SRResource::WriteOperation::WriteOperation(SRResource *resource)
    : commit_(true), resource_(resource), uncaught_(std::uncaught_exceptions())
{
    if (heldForWrite(resource_))
        resource_ = nullptr;
    else
        startWrite(resource_);
}

SRResource::WriteOperation::~WriteOperation() noexcept(false)
{
    if (resource_)
        finishWrite(resource_, commit_, uncaught_);
}

SRResource::WriteOperationRC::WriteOperationRC(SRResource *resource, int &result)
    : result_(result), resource_(resource), uncaught_(std::uncaught_exceptions())
{
    if (heldForWrite(resource_))
        resource_ = nullptr;
    else
        startWrite(resource_);
}

SRResource::WriteOperationRC::~WriteOperationRC() noexcept(false)
{
    if (resource_)
        finishWrite(resource_, result_ == 0, uncaught_);
}

SRResource::WriteLock::WriteLock(SRResource *resource) : resource_(resource)
{
    if (sr_internal::HeldMode(resource_) != 0)
        resource_ = nullptr;
    else
        resource_->lockWrite(0);
}

SRResource::WriteLock::~WriteLock()
{
    if (resource_)
        resource_->unlockWrite();
}

namespace sr_detail {

namespace {
[[noreturn]] void threadsFailed(const char *what, int rc)
{
    std::fprintf(stderr, "registry: %s failed (%d)\n", what, rc);
    std::abort();
}
} // namespace

pthread_mutex_t *NewSharedMutex()
{
    auto *mutex = new pthread_mutex_t;
    std::memset(mutex, 0, sizeof *mutex);
    int rc = pthread_mutex_init(mutex, nullptr);
    if (rc != 0)
        threadsFailed("pthread_mutex_init", rc);
    return mutex;
}

void LockShared(pthread_mutex_t *mutex)
{
    int rc = pthread_mutex_lock(mutex);
    if (rc != 0)
        threadsFailed("pthread_mutex_lock", rc);
}

void UnlockShared(pthread_mutex_t *mutex)
{
    int rc = pthread_mutex_unlock(mutex);
    if (rc != 0)
        threadsFailed("pthread_mutex_unlock", rc);
}

void FreeSharedMutex(pthread_mutex_t *mutex)
{
    pthread_mutex_destroy(mutex);
    delete mutex;
}

} // namespace sr_detail
