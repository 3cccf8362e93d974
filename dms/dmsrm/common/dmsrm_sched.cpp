// The scheduling seam's default: the framework's scheduler with its own thread, and the
// time of day of gettimeofday.
#include <sys/time.h>

#include <atomic>

#include <RMSchedule.h>

#include "dmsrm_sched.h"

namespace dmsrm {

namespace {

class FrameworkScheduler final : public Scheduler {
public:
    void *addAt(const char *name, void (*function)(void *), void *arg, const timespec &due) override
    {
        timespec at = due;
        return itsSchedule.addOperation(name, function, arg, &at);
    }
    void *addEvery(const char *name, void (*function)(void *), void *arg, unsigned int periodMs) override
    {
        return itsSchedule.addOperation(name, function, arg, static_cast<zt_uint32_t>(periodMs));
    }
    void remove(void *handle) override { itsSchedule.removeOperation(handle); }
    timespec now() override
    {
        timespec t;
        getCurrentTime(&t);
        return t;
    }

private:
    kestiv_rmf::RMSchedule itsSchedule;
};

std::atomic<SchedulerFactory> g_factory{nullptr};
std::atomic<timespec (*)()> g_now{nullptr};

} // namespace

Scheduler::~Scheduler() = default;

Scheduler *makeScheduler()
{
    if (SchedulerFactory f = g_factory.load())
        return f();
    return new FrameworkScheduler;
}

void setSchedulerFactory(SchedulerFactory factory, timespec (*nowOf)())
{
    g_factory.store(factory);
    g_now.store(factory ? nowOf : nullptr);
}

} // namespace dmsrm

void getCurrentTime(timespec *now)
{
    if (timespec (*f)() = dmsrm::g_now.load()) {
        *now = f();
        return;
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    now->tv_sec = tv.tv_sec;
    now->tv_nsec = tv.tv_usec * 1000;
}
