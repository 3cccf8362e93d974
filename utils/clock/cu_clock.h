// The clocks of the cluster's daemons (the topology daemon and its modules, the group
// services daemon). Everything that reads the time of day or the monotonic time goes
// through these two routines, so that tests can run a daemon's timers on a clock they set
// (cu_test_clock.h, linked into tests only); in a program that does not link it they read
// the system's clocks.
#ifndef CU_CLOCK_H
#define CU_CLOCK_H

#include <sys/select.h>
#include <sys/time.h>

// Reads the time of day into tv. When the system call fails, prints "gettimer: " and the
// system's error text on standard error and leaves tv as it was. Any thread.
void GET_TIME_OF_DAY(timeval &tv);

// The monotonic time (an arbitrary origin, never set back). Any thread.
void tpsv_monotonic_time(timeval &tv);

// Pauses the calling thread for the given whole seconds (resumed after a signal until
// they have passed). Under a test's clock the pause is no wait: both clocks move on by
// that time, as if it had passed. Any thread.
void tpsv_sleep(unsigned seconds);

// select(2), whose time limit runs on these clocks. Under a test's clock the descriptors
// are looked at once without waiting; when none is ready and a limit is given, both
// clocks move on by the limit (which is left at zero) and 0 is returned, as if it had
// passed; a null limit waits for real. Any thread.
int tpsv_select(int nfds, fd_set *read, fd_set *write, fd_set *except, timeval *limit);

// epoll_wait(2) with a time limit to the microsecond (null: none), on these clocks as
// tpsv_select: under a test's clock the descriptors are looked at once without waiting;
// when none is ready and a limit is given, both clocks move on by the limit (which is
// left at zero) and 0 is returned. Any thread.
int tpsv_epoll_wait(int epfd, struct epoll_event *events, int max, timeval *limit);

#endif
