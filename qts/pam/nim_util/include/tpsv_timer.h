// Timer: a queue of one-shot timed callbacks in a binary min-heap ordered by due time,
// with the timeval arithmetic and the loop pacing that its users share. The daemon keeps
// one instance (daemon_timer_p); each network interface module keeps its own. The class
// takes no lock: an instance belongs to one thread.
#ifndef TPSV_TIMER_H
#define TPSV_TIMER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

// 0 never names a timer: holders use it for "no timer held".
typedef uint32_t timer_id_t;
typedef void (*timer_function_t)(void *);

struct timer_entry {
    timer_id_t id;
    timeval exp_time;          // absolute due time
    timer_function_t function; // may be null: the entry then only expires
    void *parameter;
};

// a strictly earlier than b (seconds, then microseconds).
bool Timer_is_sooner(const timeval &a, const timeval &b);
// a + b with one microsecond carry (the inputs are normalised).
timeval Timer_add_time(const timeval &a, const timeval &b);
// a - b with one microsecond borrow, clamped at 0 s 0 us.
timeval Timer_subtract_time(const timeval &a, const timeval &b);
// *delta = *now - *last and 1; when last's seconds are 0 (never set) *delta = 0 and 0;
// when now is before last (the clock went back) *delta = *last - *now and -1. Then
// *last = *now in every case.
int Timer_compute_delta(const timeval *now, timeval *last, timeval *delta);
// Sleeps usec microseconds, whole, when *last is 0 s 0 us, when *now is before *last or
// when *now - *last is less than usec; then *last = *now (the value passed in). Returns
// 1 when it slept, else 0.
int Timer_pacing_delay(const timeval *now, timeval *last, int usec);

class Timer {
public:
    // Room for capacity entries, at least 10; the calendar doubles when full.
    explicit Timer(int capacity);
    // Drops the entries still scheduled without calling them.
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // Adds an entry due at the absolute time at; returns its new id.
    timer_id_t schedule(timer_function_t function, void *parameter, const timeval &at);
    // Adds an entry due at base + delta; returns its new id.
    timer_id_t delta_schedule(timer_function_t function, void *parameter, const timeval &base,
                              const timeval &delta);
    // Moves the entry of id to a new due time (same id, function, parameter); unknown
    // ids are ignored.
    void reschedule(timer_id_t id, const timeval &at);
    // Removes the entry of id; unknown ids (already run or removed) are ignored.
    void unschedule(timer_id_t id);
    // Moves every due time back by delta (clamped at zero).
    void readjust_backward(const timeval &delta);
    // Moves every due time forward by delta (the time of day was stepped forward).
    void readjust_forward(const timeval &delta);
    // *out = the earliest due time - now (clamped at zero), or the default interval when
    // nothing is scheduled.
    void time_until_next_event(const timeval &now, timeval *out) const;
    // Runs every entry due strictly before now, earliest first. A callback may schedule,
    // reschedule or unschedule; new entries due before now run in the same call.
    void execute_events(const timeval &now);
    void set_default_time(const timeval &t) { default_interval = t; }
    // The heap as a text table, cut to fit size bytes (always NUL-terminated).
    void dump(char *out, size_t size) const;

    int entries() const { return num_entries; }
    int capacity() const { return max_num_entries; }

protected:
    void add_entry(const timer_entry &e);
    void delete_entry(int index);
    bool return_first(timer_entry *out) const;
    void delete_first();
    timer_id_t get_next_id();
    int get_index_by_id(timer_id_t id) const;
    bool get_entry_by_index(int index, timer_entry *out) const;

    timer_entry *calendar;
    int max_num_entries;
    int num_entries;
    timer_id_t next_id;
    timeval default_interval;

private:
    void move_up(int from, const timer_entry &e);
    void move_down(int from, const timer_entry &e);
};

#endif
