// Delayed jobs: everything grsvd does later than now. Constructing a job queues it for
// its due time (the dispatcher's current time plus a delay) in one of two process-wide
// min-heaps; each dispatcher pass runs every due job of the high-priority queue, then
// every due job of the low-priority one, in due-time order and, for equal due times, in
// creation order. A job that does not reschedule itself from its main is deleted right
// after it; destroying a queued job cancels it.
//
// The creation stamp is a 64-bit count that never goes back, so equal due times keep
// their creation order even when the clock is set back or forward; the queues grow by
// doubling with no fixed limit. One thread (the dispatcher's).
#ifndef GRSV_JOBS_H
#define GRSV_JOBS_H

#include <stdint.h>
#include <sys/time.h>

#include <grsv_values.h>

class DelayedJob;
class TraceStream;

// A min-heap of job pointers; every queued job knows its position (index), so removal
// and rescheduling never search.
class PriorityQueue {
public:
    static constexpr uint32_t INIT_QUEUE_SIZE = 10;

    PriorityQueue();
    ~PriorityQueue();
    PriorityQueue(const PriorityQueue &) = delete;
    PriorityQueue &operator=(const PriorityQueue &) = delete;

    // Inserts; a full heap doubles (a TRACE_MEMORY line).
    void add(DelayedJob &job);
    // Removes the job at position i (below the count, else the daemon ends).
    void remove(uint32_t i);
    // Removes the job when it is the one at its recorded position; else nothing.
    void erase(DelayedJob &job);
    // The earliest job, or null.
    DelayedJob *min() const { return noElements > 0 ? queue[0] : nullptr; }
    uint32_t size() const { return noElements; }
    uint32_t capacity() const { return maxElements; }

private:
    friend TraceStream &operator<<(TraceStream &ts, const PriorityQueue &q);
    void store(uint32_t i, DelayedJob *job);
    void check() const;

    uint32_t maxElements;
    DelayedJob **queue;
    uint32_t noElements;
    uint32_t lastReported; // the count of the last "We've got" line
};

// "{noElements=..,maxElements=.." and one line per position, while the line is written.
TraceStream &operator<<(TraceStream &ts, const PriorityQueue &q);

class DelayedJob : public TimeClass {
public:
    // Due at the current time plus the delay; priority non-zero: the high-priority queue.
    DelayedJob(const char *name, unsigned long seconds, unsigned long microseconds, char priority);
    // Takes the job out of its queue (a TRACE_EVENT line).
    virtual ~DelayedJob();
    DelayedJob(const DelayedJob &) = delete;
    DelayedJob &operator=(const DelayedJob &) = delete;

    // The work when due. Every job class overrides it; the base one asks on standard
    // input what to do with the job.
    virtual void main();
    // Appends the job's name to the line being built.
    virtual void trace();

    // Due again at the current time plus delay, as the newest job of that time, and kept
    // after the running main.
    void reschedule(const TimeClass &delay);
    void reschedule(unsigned long seconds, unsigned long microseconds);

    const char *Name() const { return name; }
    // The due time.
    const TimeClass &DueTime() const { return *this; }

    // The dispatcher's current time (grsv_current_time), set once per dispatcher step.
    static const TimeClass *getCurrentTime();
    static void setCurrentTime(const TimeClass &t);
    // From now to the earliest job of both queues: the null time when both are empty.
    static TimeClass nextEvent();
    // The same, also into *tv; (seconds, microseconds) when both are empty.
    static TimeClass nextEvent(unsigned long seconds, unsigned long microseconds, timeval *tv);
    // Whether a job of either queue is due at the dispatcher's current time.
    static bool anyDue();
    // Runs at most one due job (high-priority first).
    static void dispatchOne();
    // Runs every due job of the high-priority queue, then of the low-priority one.
    static void dispatchAll();
    // Called at the end of dispatchOne and dispatchAll (a higher layer's, registered
    // once: its sends held until the due jobs ran); none by default.
    static void setAfterDueJobs(void (*handler)());
    // A trace line with the current time, the next event and both queues.
    static void dumpQueue();

    static PriorityQueue &highPriorityQueue();
    static PriorityQueue &lowPriorityQueue();

    // Order in the heap: due time, then creation stamp.
    bool operator<(const DelayedJob &o) const;
    bool operator<=(const DelayedJob &o) const;
    bool operator==(const DelayedJob &o) const;

private:
    friend class PriorityQueue;
    static void executeEvent(DelayedJob *job);
    void init(char priority);

    uint64_t picoSecondTime;
    const char *name;
    PriorityQueue *queue;
    uint32_t index;
    uint16_t deleteBit;
};

#endif
