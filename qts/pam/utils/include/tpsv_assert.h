// Internal consistency checks of the topology daemon and of the code it shares with its
// modules. A failed check first records itself through the recorder its program
// registered (tpsvd's error log, a module's report) and then aborts; a program that
// registered none (a test of tpsv_util alone) still stops cleanly.
#ifndef TPSV_ASSERT_H
#define TPSV_ASSERT_H

// Records a failed check at file:line before the process aborts.
typedef void (*tpsv_assert_recorder)(const char *file, int line);

// Registers the recorder (null: none), at start-up before the threads. The last one
// registered is called, once, by the first failing check. Any thread.
void tpsv_set_assert_errlog(tpsv_assert_recorder recorder);

// Writes "Assertion "expr" failed" with the place to the standard error stream (the
// service log once it is open), calls the registered recorder and aborts. Never returns.
[[noreturn]] void tpsv_assert_fail(const char *expr, const char *file, int line);

#define TPSV_ASSERT(e) ((e) ? (void)0 : tpsv_assert_fail(#e, __FILE_NAME__, __LINE__))

#endif
