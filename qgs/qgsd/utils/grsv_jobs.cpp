// The timer queues: two binary min-heaps ordered by (due time, creation stamp). A job
// is taken out of its heap before its main runs, so main may reschedule it, make new
// jobs or destroy others; the job itself is destroyed after main unless main
// rescheduled it.
#include <grsv_jobs.h>

#include <stdio.h>

#include <iostream>

#include <grsv_current_time.h>
#include <grsv_trace.h>

namespace {

uint64_t globalPicoSecondTime = 0;

} // namespace

// ---- PriorityQueue --------------------------------------------------------------------------

PriorityQueue::PriorityQueue()
    : maxElements(INIT_QUEUE_SIZE), queue(new DelayedJob *[INIT_QUEUE_SIZE]()), noElements(0), lastReported(0)
{
}

PriorityQueue::~PriorityQueue()
{
    delete[] queue;
    _traceStream << TRACE_WEIRD << GRSV_HERE << "~PriorityQueue:This should execute only at exit time" << endl;
}

void PriorityQueue::check() const
{
    if (queue == nullptr || maxElements < INIT_QUEUE_SIZE || maxElements < noElements)
        ha_assert("(NULL!=queue)&&(maxElements>=INIT_QUEUE_SIZE)&&(maxElements>=noElements)", __FILE__, __LINE__,
                  __DATE__);
}

void PriorityQueue::store(uint32_t i, DelayedJob *job)
{
    queue[i] = job;
    job->index = i;
}

void PriorityQueue::add(DelayedJob &job)
{
    check();
    if (noElements == maxElements) {
        _traceStream << TRACE_MEMORY << GRSV_HERE << "We need more room in event queue. Going from " << maxElements
                     << " to " << 2 * maxElements << endl;
        auto **grown = new DelayedJob *[2 * static_cast<size_t>(maxElements)]();
        for (uint32_t i = 0; i < noElements; ++i)
            grown[i] = queue[i];
        delete[] queue;
        queue = grown;
        maxElements *= 2;
    }
    uint32_t i = noElements++;
    while (i > 0 && job < *queue[(i - 1) / 2]) {
        store(i, queue[(i - 1) / 2]);
        i = (i - 1) / 2;
    }
    store(i, &job);
    job.queue = this;
    // Each multiple of 50 is news once: a queue that stays there (a job rescheduled, one
    // made as another ran) does not write the line again and again.
    if (noElements > 49 && noElements % 50 == 0 && noElements != lastReported) {
        lastReported = noElements;
        _traceStream << TRACE_FYI << GRSV_HERE << "We've got " << noElements << " events" << endl;
    }
}

void PriorityQueue::remove(uint32_t i)
{
    check();
    if (i >= noElements)
        ha_assert("i < noElements", __FILE__, __LINE__, __DATE__);
    DelayedJob *last = queue[--noElements];
    if (i > 0 && *last < *queue[(i - 1) / 2]) {
        while (i > 0 && *last < *queue[(i - 1) / 2]) {
            store(i, queue[(i - 1) / 2]);
            i = (i - 1) / 2;
        }
    } else {
        for (;;) {
            uint32_t child = 2 * i + 1;
            if (child >= noElements)
                break;
            if (child + 1 < noElements && *queue[child + 1] < *queue[child])
                ++child;
            if (!(*queue[child] < *last))
                break;
            store(i, queue[child]);
            i = child;
        }
    }
    // When the last position itself was removed, the job goes back to it, beyond the
    // count: a later erase of it then finds it is not queued.
    store(i, last);
}

void PriorityQueue::erase(DelayedJob &job)
{
    if (job.index < noElements && queue[job.index] == &job)
        remove(job.index);
}

TraceStream &operator<<(TraceStream &ts, const PriorityQueue &q)
{
    if (!ts.OutputOn())
        return ts;
    ts << "{noElements=" << q.noElements << ",maxElements=" << q.maxElements;
    for (uint32_t i = 0; i < q.noElements; ++i) {
        ts << "\n  " << i << " --> ";
        q.queue[i]->trace();
        ts << " at " << q.queue[i]->DueTime();
    }
    return ts << "\n}";
}

// ---- DelayedJob -----------------------------------------------------------------------------

// Made before main, so that they outlive the trace stream's exit routine, which the
// start-up registers later: their end at exit is not traced.
namespace {
PriorityQueue highQueue;
PriorityQueue lowQueue;
} // namespace

PriorityQueue &DelayedJob::highPriorityQueue()
{
    return highQueue;
}

PriorityQueue &DelayedJob::lowPriorityQueue()
{
    return lowQueue;
}

DelayedJob::DelayedJob(const char *jobName, unsigned long seconds, unsigned long microseconds, char priority)
    : TimeClass(grsv_current_time() + TimeClass(seconds, microseconds)), picoSecondTime(globalPicoSecondTime++),
      name(jobName), queue(nullptr), index(0), deleteBit(0)
{
    SET_CLASSNAME("DelayedJob");
    init(priority);
}

void DelayedJob::init(char priority)
{
    (priority != 0 ? highPriorityQueue() : lowPriorityQueue()).add(*this);
}

DelayedJob::~DelayedJob()
{
    verify_magic_number("~DelayedJob", __FILE__, __LINE__);
    if (TRACEABLE(TRACE_EVENT)) {
        _traceStream << TRACE_EVENT << GRSV_HERE << "Destroying event: ";
        DelayedJob::trace();
        _traceStream << "." << endl;
    }
    if (queue != nullptr)
        queue->erase(*this);
}

void DelayedJob::trace()
{
    _traceStream << name;
}

bool DelayedJob::operator<(const DelayedJob &o) const
{
    if (sec != o.sec)
        return sec < o.sec;
    if (usec != o.usec)
        return usec < o.usec;
    return picoSecondTime < o.picoSecondTime;
}

bool DelayedJob::operator<=(const DelayedJob &o) const
{
    return *this < o || *this == o;
}

bool DelayedJob::operator==(const DelayedJob &o) const
{
    return sec == o.sec && usec == o.usec && picoSecondTime == o.picoSecondTime;
}

void DelayedJob::reschedule(const TimeClass &delay)
{
    if (queue != nullptr)
        queue->erase(*this);
    const TimeClass due = grsv_current_time() + delay;
    if (TRACEABLE(TRACE_EVENT)) {
        _traceStream << TRACE_EVENT << GRSV_HERE << "Rescheduling event: ";
        trace();
        _traceStream << ". Old time: " << DueTime() << ", new time: " << due << endl;
    }
    TimeClass::operator=(due);
    picoSecondTime = globalPicoSecondTime++;
    if (queue != nullptr)
        queue->add(*this);
    deleteBit = 0;
}

void DelayedJob::reschedule(unsigned long seconds, unsigned long microseconds)
{
    reschedule(TimeClass(seconds, microseconds));
}

void DelayedJob::main()
{
    printf("\nThis function should never be called");
    printf("\nDo you want to reschedule this event? ");
    fflush(stdout);
    int answer = 0;
    if (!(std::cin >> answer) || answer == 0)
        return;
    printf("Before: ");
    fflush(stdout);
    dumpQueue();
    printf("\nWhat time? ");
    fflush(stdout);
    TimeClass delay(0, 0);
    std::cin >> delay;
    reschedule(delay);
    printf("After: ");
    fflush(stdout);
    dumpQueue();
}

const TimeClass *DelayedJob::getCurrentTime()
{
    return &grsv_current_time();
}

void DelayedJob::setCurrentTime(const TimeClass &t)
{
    // The creation stamp goes on counting: a job made after a clock step still comes
    // after the jobs made before it that are due at the same time.
    grsv_set_current_time(t);
}

TimeClass DelayedJob::nextEvent()
{
    if (highPriorityQueue().min() == nullptr && lowPriorityQueue().min() == nullptr) {
        TimeClass none(0, 0);
        none.makeNull();
        return none;
    }
    return nextEvent(0, 0, nullptr);
}

TimeClass DelayedJob::nextEvent(unsigned long seconds, unsigned long microseconds, timeval *tv)
{
    DelayedJob *first = highPriorityQueue().min();
    DelayedJob *low = lowPriorityQueue().min();
    if (first == nullptr || (low != nullptr && *low < *first))
        first = low;
    const TimeClass r = first != nullptr ? first->DueTime() - grsv_current_time() : TimeClass(seconds, microseconds);
    if (tv != nullptr)
        r.TCtotimeval(tv);
    return r;
}

void DelayedJob::executeEvent(DelayedJob *job)
{
    job->verify_magic_number("executeEvent", __FILE__, __LINE__);
    if (TRACEABLE(TRACE_EVENT)) {
        _traceStream << TRACE_EVENT << GRSV_HERE << "Executing event: ";
        job->trace();
        _traceStream << ". Current Time: " << grsv_current_time() << ", event time: " << job->DueTime() << endl;
    }
    job->deleteBit = 1;
    job->main();
    if (job->deleteBit == 1)
        delete job;
}

bool DelayedJob::anyDue()
{
    for (PriorityQueue *q : {&highPriorityQueue(), &lowPriorityQueue()}) {
        const DelayedJob *job = q->min();
        if (job != nullptr && job->DueTime() <= grsv_current_time())
            return true;
    }
    return false;
}

namespace {
void (*afterDueJobs)() = nullptr;
} // namespace

void DelayedJob::setAfterDueJobs(void (*handler)())
{
    afterDueJobs = handler;
}

void DelayedJob::dispatchOne()
{
    for (PriorityQueue *q : {&highPriorityQueue(), &lowPriorityQueue()}) {
        DelayedJob *job = q->min();
        if (job != nullptr && job->DueTime() <= grsv_current_time()) {
            q->remove(0);
            executeEvent(job);
            break;
        }
    }
    if (afterDueJobs != nullptr)
        afterDueJobs();
}

void DelayedJob::dispatchAll()
{
    // Both queues against one time: the current time does not move during the call.
    for (PriorityQueue *q : {&highPriorityQueue(), &lowPriorityQueue()})
        for (DelayedJob *job = q->min(); job != nullptr && job->DueTime() <= grsv_current_time(); job = q->min()) {
            q->remove(0);
            executeEvent(job);
        }
    if (afterDueJobs != nullptr)
        afterDueJobs();
}

void DelayedJob::dumpQueue()
{
    _traceStream << "currentTime:" << grsv_current_time() << ",nextEvent" << nextEvent() << "\nhighPriorityQueue: "
                 << highPriorityQueue() << "\nlowPriorityQueue: " << lowPriorityQueue() << endl;
}
