// Internal consistency checks of the topology daemon and of the code it shares with its
// modules. A failed check first records itself (tpsv_assert_errlog) and then aborts.
//
// tpsv_assert_errlog has a weak do-nothing default in tpsv_util, so a module or a test
// that links only tpsv_util still stops cleanly; tpsvd's own definition (tpsv_server)
// writes the error-log entry and tells the clients. The strong definition must sit in an
// object file that the program pulls in anyway, or the linker keeps the default.
#ifndef TPSV_ASSERT_H
#define TPSV_ASSERT_H

// Records a failed check at file:line before the process aborts. Any thread.
void tpsv_assert_errlog(const char *file, int line);

// Writes "Assertion "expr" failed" with the place to the standard error stream (the
// service log once it is open), calls tpsv_assert_errlog and aborts. Never returns.
[[noreturn]] void tpsv_assert_fail(const char *expr, const char *file, int line);

#define TPSV_ASSERT(e) ((e) ? (void)0 : tpsv_assert_fail(#e, __FILE_NAME__, __LINE__))

#endif
