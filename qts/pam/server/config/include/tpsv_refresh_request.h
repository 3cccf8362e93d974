// The child that asks the control command for a new configuration, and its collection.
// Main thread only.
#ifndef TPSV_REFRESH_REQUEST_H
#define TPSV_REFRESH_REQUEST_H

#include <sys/types.h>

// The process id of the running refresh request child, 0 when none.
extern pid_t refresh_pid;
// Asks the control command ("<group_name>ctrl -r") for a new configuration: forks a
// child that closes every descriptor from 1 up and runs it from the system's own
// directories, never from the inherited search path. The child's process id goes into
// refresh_pid. False when the fork failed (logged).
bool start_refresh_request();
// Collects an ended refresh child without waiting (messages 156 to 158 report a failed
// wait, one that ends by a signal, one that runs for long).
void cleanup_refresh_proc();

// The directories the control command is looked up in.
extern const char *const TPSV_CTRL_PATH;

#endif
