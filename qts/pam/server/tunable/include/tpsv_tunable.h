// The daemon's threads and what the machines list asks of them: the thread table (every
// registered thread with its kind and the stack range it warmed up), memory pinning
// (program text, data and heap, thread stacks, the shared libraries' segments) and the
// fixed round-robin priorities by thread kind. Start-up calls tpsv_ttab_init,
// tpsv_sched_init and tpsv_pin_init in this order; each daemon thread then registers
// itself with thread_tunable_init. Failing locks and policy changes are reported
// (message 739) or counted, never fatal.
#ifndef TPSV_TUNABLE_H
#define TPSV_TUNABLE_H

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <mutex>

// ---- per-thread set-up -------------------------------------------------------------------

// Registers the calling thread as a thread of the kind (tpsv_thread_kind): notes the kind
// for the fault handler, warms up its stack and locks it when stack pinning is on, gives
// it the priority of its kind when a fixed priority is in force, and adds it to the
// thread table. Every daemon thread calls it first thing (the main thread once the
// configuration is read).
void thread_tunable_init(int kind);

// ---- the thread table ----------------------------------------------------------------------

struct tpsv_ttab_ent_t {
    unsigned long tid; // pthread_t
    int thread_type;
    void *stack_start;
    unsigned int stack_size;
    tpsv_ttab_ent_t *next;
};

// Serialises every table operation; tpsv_ttab_find and tpsv_ttab_dump expect it held.
extern std::mutex tpsv_ttab_lock;

// Empties the table (its first 16 entries are static; blocks added later are kept and
// used again). Start-up, before any thread registers.
void tpsv_ttab_init();
// Adds a thread (newest first). 0, or -1 when no entry could be had. Entries come in
// blocks of 16 from the counting allocator; a block is never given back.
int tpsv_ttab_add(unsigned long tid, int type, void *stack_start, unsigned int stack_size);
// Removes a thread. An unlisted one: with complain, message 252 and a table dump, -1;
// without, 0. Threads remove themselves with complaint when they end; a destructor that
// cancelled a thread removes it without.
int tpsv_ttab_del(unsigned long tid, int complain);
// The thread's entry and its predecessor in the list (null for the first); null when
// unlisted. The caller holds tpsv_ttab_lock.
tpsv_ttab_ent_t *tpsv_ttab_find(unsigned long tid, tpsv_ttab_ent_t **previous);
// Fills the outputs given; 0 when listed, -1 when not.
int tpsv_ttab_get_info(unsigned long tid, int *type, void **stack_start, unsigned int *stack_size);
int tpsv_ttab_get_tab_size();

// A function over a copy of the table: n entries, in list order.
typedef int (*tpsv_ttab_fn)(int n, unsigned long *tids, int *types, void **stacks, unsigned int *sizes);
// Copies the table into the given arrays and calls fn once with them.
//  - 0 <= *count < table size (arrays too small): *count = -1, nothing copied;
//  - *count >= table size: the given arrays are filled;
//  - *count < 0: private arrays are made for each non-null array argument and filled;
//  then *count = the table size (0 and no arrays for an empty table).
// With call_unlocked 0, fn runs under the lock when *count >= 0; else the lock is
// released first. Returns fn's result, or -1 when it was not called.
int tpsv_ttab_for_all_call(int *count, unsigned long *tids, int *types, void **stacks, unsigned int *sizes,
                           int call_unlocked, tpsv_ttab_fn fn);
// Writes the table (used and free entries) to the trace log. The caller holds the lock.
void tpsv_ttab_dump();

// ---- memory pinning ------------------------------------------------------------------------

// Pin request bits (the machines list's TS_PinText, TS_PinData, TS_PinStack).
enum { TPSV_PIN_TEXT = 1, TPSV_PIN_DATA = 2, TPSV_PIN_STACK = 4, TPSV_PIN_ALL = 7 };

// The pin request in force (read by any thread).
extern std::atomic<int> tpsv_pin_flags;
extern int page_size;
extern int phy_page_size;

// Start-up: the page sizes, a check that /proc/self/maps can be read (message 266), the
// first keep-warm call.
void tpsv_pin_init();
// Applies a pin request, replacing the previous one (all locks are dropped first). All
// three bits: every future mapping is locked, and what exists as for the three. Text
// locks the program's text and read-only data and the shared libraries' "r-xp"
// segments; data the program's writable data, the heap up to the break and the other
// library segments; stacks every registered thread's warmed-up stack. Bits other than
// the three are reported (message 252) and ignored.
void tpsv_pinning(int flags);
// Grows and touches the calling thread's stack below the current position (256 KiB for
// the main thread, whose soft stack limit is raised to hold it; 16 KiB for the others)
// and reports the range.
void tpsv_pin_warmup_stack(int type, void **stack_start, unsigned int *stack_size);
// With stack pinning on, locks the n ranges; minus the number of failed locks (0 when
// stack pinning is off).
int tpsv_pin_stack(int n, unsigned long *tids, int *types, void **stacks, unsigned int *sizes);
// The counting allocator's hook for every new block (pm_main registers it): under data pinning (not all three
// bits) the heap pages not yet locked up to the block's last byte are locked; a block
// outside the heap (a mapping of its own) is locked whole and remembered. Any thread.
extern "C" void tpsv_pin_new_data(void *address, unsigned int size);
// For the status report: the pin request and the sizes, in KiB rounded up, of the
// program's text and read-only data, its static writable data, and the heap (with the
// mapping of the last block allocated outside it).
void tpsv_pin_mem_status(int *flags, long *text_kb, long *data_kb, long *heap_kb);
// The connectivity table's hook for each shared-memory segment the daemon creates
// (pm_main registers it); does nothing; 0.
int pin_shm_segment(char *address, int size);
// What the pinning asks of the layers above it, each slot filled at start-up by the layer
// that answers (tpsv_register_layers, tpsv_startup.h): the connectivity table touches its
// semaphores. An empty slot is left out. Main thread.
struct tunable_listener {
    void (*keepWarm)() = nullptr;
};
tunable_listener &tpsv_tunable_listener();
// The keep-warm timer action: every 5 s it lets the connectivity table touch its
// semaphores (the first call only schedules the next). Main thread.
void pin_keep_warm(void *unused);
// Classifies one line of /proc/self/maps: -1 for a null line or one that does not parse
// (addresses, offset and inode of any width up to 64 bits, the device as two hex
// numbers); 1 for a private "r-xp" segment of a shared library file, 2 for another
// private segment of one (start and size set); 0 for any other segment.
int tpsv_pin_shlib_seg_type(const char *line, void **start, unsigned int *size);

// ---- fixed priorities ------------------------------------------------------------------------

// The configured fixed priority, -1 for none.
extern int tpsv_sched_base_prio;

void tpsv_sched_init();
// The default (30) and the range (1 to 80) of a fixed priority, for each output given.
void tpsv_sched_get_fixed_prio(int *default_priority, int *min, int *max);
// 0 for 1 <= p <= 80, -1 below, 1 above.
int tpsv_sched_chk_fixed_prio_val(int p);
// The priority of a thread of the kind under the base: base + 7 for the heartbeating
// thread, base - 5 for the log thread, base for the others, within 1 to 80.
int tpsv_sched_prio_of_kind(int base, int kind);
// Applies a fixed priority, or -1 for none. p: the calling thread becomes SCHED_RR p and
// every registered thread gets the priority of its kind; -1: the calling thread goes
// back to SCHED_OTHER, the others keep theirs. Returns the failed policy change's result,
// else minus the number of threads whose priority could not be set.
int tpsv_sched_setprio(int p);
// Gives the n threads the priorities of their kinds (nothing without a base priority);
// minus the number of failures.
int tpsv_sched_setprio_thread(int n, unsigned long *tids, int *types, void **stacks, unsigned int *sizes);
// The system call (pid 0: the calling thread).
int tpsv_sched_setscheduler(int pid, int policy, const sched_param *param);

#endif
