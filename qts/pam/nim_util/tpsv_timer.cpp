// The timer heap. Entry i's parent is (i - 1) / 2; an entry moves up only while it is
// strictly sooner than its parent, so among equal due times the older entry stays above,
// except that a second entry due no later than a lone root takes the root's place.
#include <tpsv_mem.h>
#include <tpsv_timer.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

// Strict: equal times are not sooner. The heap's tie order and the due test in execute_events()
// both rest on this.
bool Timer_is_sooner(const timeval &a, const timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

timeval Timer_add_time(const timeval &a, const timeval &b)
{
    timeval r;
    r.tv_sec = a.tv_sec + b.tv_sec;
    r.tv_usec = a.tv_usec + b.tv_usec;
    // One carry is enough as long as both inputs keep their microseconds below 1000000, since the
    // sum is then at most 1999998.
    if (r.tv_usec > 999999) {
        r.tv_usec -= 1000000;
        r.tv_sec += 1;
    }
    return r;
}

timeval Timer_subtract_time(const timeval &a, const timeval &b)
{
    timeval r;
    time_t borrow = 0;
    if (b.tv_usec > a.tv_usec) {
        r.tv_usec = a.tv_usec + 1000000 - b.tv_usec;
        borrow = 1;
    } else {
        r.tv_usec = a.tv_usec - b.tv_usec;
    }
    // The borrow has to be counted before the comparison: 0.000005 - 0.000006 has equal seconds
    // but is still negative, and becomes zero here.
    if (b.tv_sec + borrow > a.tv_sec) {
        r.tv_sec = 0;
        r.tv_usec = 0;
        return r;
    }
    r.tv_sec = a.tv_sec - b.tv_sec - borrow;
    return r;
}

// Returns 0 if last has zero seconds, -1 if now is before last and 1 otherwise. The operands are
// swapped for -1, so delta holds the distance either way and is not clamped.
int Timer_compute_delta(const timeval *now, timeval *last, timeval *delta)
{
    int rc;
    if (last->tv_sec == 0) {
        delta->tv_sec = 0;
        delta->tv_usec = 0;
        rc = 0;
    } else if (Timer_is_sooner(*now, *last)) {
        *delta = Timer_subtract_time(*last, *now);
        rc = -1;
    } else {
        *delta = Timer_subtract_time(*now, *last);
        rc = 1;
    }
    *last = *now;
    return rc;
}

// Sleeps for the full usec, not the remainder, when last is unset, lies after now, or is less than
// usec before now. It stores the now it was given, so the time slept is not part of last.
int Timer_pacing_delay(const timeval *now, timeval *last, int usec)
{
    const timeval step = {usec / 1000000, usec % 1000000};
    const bool never = last->tv_sec == 0 && last->tv_usec == 0;
    const bool sleep = never || Timer_is_sooner(*now, *last) ||
                       Timer_is_sooner(Timer_subtract_time(*now, *last), step);
    if (sleep && usec > 0) {
        timespec ts = {step.tv_sec, step.tv_usec * 1000};
        // A signal can end nanosleep() early; it then writes the time left into ts, and the loop
        // sleeps for that.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    *last = *now;
    return sleep ? 1 : 0;
}

// The floor of ten also means that add_entry() can fill its first two slots without checking for
// room.
Timer::Timer(int capacity)
    : calendar(nullptr), max_num_entries(capacity < 10 ? 10 : capacity), num_entries(0), next_id(1),
      default_interval{5, 0}
{
    calendar = static_cast<timer_entry *>(
        tpsv_alloc(sizeof(timer_entry) * static_cast<size_t>(max_num_entries), "Timer"));
}

Timer::~Timer()
{
    ccst_free(calendar);
}

// Zero is skipped when the unsigned counter wraps, so callers do not receive 0 as an id.
timer_id_t Timer::get_next_id()
{
    timer_id_t id = next_id++;
    if (id == 0)
        id = next_id++;
    return id;
}

// Shifts later parents down into the gap and writes e once at the end. As slots are overwritten on
// the way, e must not refer to a calendar slot; the callers pass copies.
void Timer::move_up(int from, const timer_entry &e)
{
    int i = from;
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (!Timer_is_sooner(e.exp_time, calendar[parent].exp_time))
            break;
        calendar[i] = calendar[parent];
        i = parent;
    }
    calendar[i] = e;
}

// The counterpart of move_up(): the sooner child fills the gap until neither child is sooner than
// e. num_entries must already be the reduced count, or the slot being vacated would be taken for a
// child.
void Timer::move_down(int from, const timer_entry &e)
{
    int i = from;
    for (;;) {
        const int left = 2 * i + 1;
        if (left >= num_entries)
            break;
        int child = left;
        if (left + 1 < num_entries && Timer_is_sooner(calendar[left + 1].exp_time, calendar[left].exp_time))
            child = left + 1;
        if (!Timer_is_sooner(calendar[child].exp_time, e.exp_time))
            break;
        calendar[i] = calendar[child];
        i = child;
    }
    calendar[i] = e;
}

void Timer::add_entry(const timer_entry &e)
{
    if (num_entries == 0) {
        calendar[0] = e;
        num_entries = 1;
        return;
    }
    if (num_entries == 1) {
        if (!Timer_is_sooner(calendar[0].exp_time, e.exp_time)) {
            calendar[1] = calendar[0];
            calendar[0] = e;
        } else {
            calendar[1] = e;
        }
        num_entries = 2;
        return;
    }
    if (num_entries == max_num_entries) {
        const int bigger = max_num_entries * 2;
        timer_entry *c = static_cast<timer_entry *>(
            tpsv_alloc(sizeof(timer_entry) * static_cast<size_t>(bigger), "Timer"));
        memcpy(c, calendar, sizeof(timer_entry) * static_cast<size_t>(num_entries));
        ccst_free(calendar);
        calendar = c;
        max_num_entries = bigger;
    }
    // Slot num_entries is the first free one; the count goes up before move_up() looks for the
    // entry's place.
    move_up(num_entries++, e);
}

// Fills the gap with the last entry. An index out of range, such as the -1 from get_index_by_id(),
// changes nothing.
void Timer::delete_entry(int index)
{
    if (index < 0 || index >= num_entries)
        return;
    const timer_entry last = calendar[--num_entries];
    if (index == num_entries)
        return;
    // The last entry may come from another branch and be sooner than the gap's parent. With times
    // 1, 10, 2, 11, 12, 3, removing slot 3 puts 3 below 10, so it has to move up.
    const int parent = index == 0 ? 0 : (index - 1) / 2;
    if (Timer_is_sooner(last.exp_time, calendar[parent].exp_time))
        move_up(index, last);
    else
        move_down(index, last);
}

bool Timer::return_first(timer_entry *out) const
{
    if (num_entries == 0)
        return false;
    *out = calendar[0];
    return true;
}

void Timer::delete_first()
{
    if (num_entries > 0)
        delete_entry(0);
}

// The heap is not ordered by id, so this scans it all. The index holds only until the next add or
// delete.
int Timer::get_index_by_id(timer_id_t id) const
{
    for (int i = 0; i < num_entries; ++i)
        if (calendar[i].id == id)
            return i;
    return -1;
}

bool Timer::get_entry_by_index(int index, timer_entry *out) const
{
    if (index < 0 || index >= num_entries)
        return false;
    *out = calendar[index];
    return true;
}

// The queue stores the parameter pointer as it is and does not free it.
timer_id_t Timer::schedule(timer_function_t function, void *parameter, const timeval &at)
{
    timer_entry e;
    e.id = get_next_id();
    e.exp_time = at;
    e.function = function;
    e.parameter = parameter;
    add_entry(e);
    return e.id;
}

timer_id_t Timer::delta_schedule(timer_function_t function, void *parameter, const timeval &base,
                                 const timeval &delta)
{
    return schedule(function, parameter, Timer_add_time(base, delta));
}

void Timer::reschedule(timer_id_t id, const timeval &at)
{
    timer_entry e;
    const int i = get_index_by_id(id);
    if (!get_entry_by_index(i, &e))
        return;
    // The copy in e must be taken before this, as the slot is reused. The entry keeps its id, and
    // adding it back cannot grow the calendar because a slot was just freed.
    delete_entry(i);
    e.exp_time = at;
    add_entry(e);
}

void Timer::unschedule(timer_id_t id)
{
    delete_entry(get_index_by_id(id));
}

// Clamping at zero can make times equal but cannot put a child before its parent, so the heap
// needs no rebuild.
void Timer::readjust_backward(const timeval &delta)
{
    for (int i = 0; i < num_entries; ++i)
        calendar[i].exp_time = Timer_subtract_time(calendar[i].exp_time, delta);
}

void Timer::readjust_forward(const timeval &delta)
{
    // The same shift for every entry keeps the heap's order.
    for (int i = 0; i < num_entries; ++i)
        calendar[i].exp_time = Timer_add_time(calendar[i].exp_time, delta);
}

// The root is the soonest entry. If it is overdue, the subtraction clamps and the wait is zero.
void Timer::time_until_next_event(const timeval &now, timeval *out) const
{
    *out = num_entries == 0 ? default_interval : Timer_subtract_time(calendar[0].exp_time, now);
}

void Timer::execute_events(const timeval &now)
{
    timer_entry e;
    while (return_first(&e) && Timer_is_sooner(e.exp_time, now)) {
        // The entry is copied and removed before its function runs, so the function may schedule
        // or unschedule, even if the calendar is reallocated. Whatever it adds with a time before
        // now runs in this same call.
        delete_first();
        if (e.function != nullptr)
            e.function(e.parameter);
    }
}

// Prints one row per field, with the columns in heap slot order, which need not be due order.
void Timer::dump(char *out, size_t size) const
{
    if (out == nullptr || size == 0)
        return;
    size_t used = 0;
    auto put = [&](const char *fmt, auto... v) {
        if (used + 1 >= size)
            return;
        const int n = snprintf(out + used, size - used, fmt, v...);
        // snprintf() returns the length it wanted, not what fitted. Capping used at size - 1 keeps
        // the next offset inside the buffer and makes later calls return at once.
        if (n > 0)
            used = used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
    };
    // With a size of 1, put() writes nothing, so the terminator has to be set here.
    out[0] = '\0';
    put("Number of entries: %d [ max: %d ]\n", num_entries, max_num_entries);
    put("%s", "index   ");
    for (int i = 0; i < num_entries; ++i)
        put("%9d ", i);
    put("%s", "\nid      ");
    for (int i = 0; i < num_entries; ++i)
        put("%9u ", calendar[i].id);
    put("%s", "\nexp   S ");
    for (int i = 0; i < num_entries; ++i)
        put("%9ld ", static_cast<long>(calendar[i].exp_time.tv_sec));
    put("%s", "\nexp  US ");
    for (int i = 0; i < num_entries; ++i)
        put("%9ld ", static_cast<long>(calendar[i].exp_time.tv_usec));
    // Pointers are printed whole: 64 bits here.
    put("%s", "\nFunct   ");
    for (int i = 0; i < num_entries; ++i)
        put("0x%016lX ", reinterpret_cast<unsigned long>(calendar[i].function));
    put("%s", "\nPar     ");
    for (int i = 0; i < num_entries; ++i)
        put("0x%016lX ", reinterpret_cast<unsigned long>(calendar[i].parameter));
    put("%s", "\n");
}
