// The daemon's own directories (run, log and client socket directories): each must be
// a real directory, owned by root and writable by nobody else, since the daemon runs as
// root and writes files there; a missing one is made (zt::check_daemon_directory).
#ifndef TPSV_DIRECTORIES_H
#define TPSV_DIRECTORIES_H

// Checks each directory; on the first that fails writes "<progname>: <path>: <reason>"
// to standard error and ends the process with exit status 5.
void tpsv_check_directories(const char *const *paths, int count);

#endif
