// Stack and debug files as the processes of a failure data environment share them: a
// file of the shared directories is used only when it is the caller's own, and its
// whole-file lock is waited for a bounded time. Shared by libfaildata and the commands
// (a static library of its own, since fdstackview links libfaildata, which keeps
// these hidden).
#ifndef FC_FILELOCK_H
#define FC_FILELOCK_H

// The longest any failure data routine waits for the whole-file lock of a stack or
// debug file (milliseconds). A record is written in well under a millisecond; a
// process that holds the lock longer is taken as hung.
#define FC_LOCK_WAIT_MS 5000

// Seeks fildes to 0 and takes the exclusive lockf lock of the whole file, waiting at
// most FC_LOCK_WAIT_MS; false (errno EAGAIN after the wait) when the file stays
// locked or cannot be locked.
bool fc_lock_whole_file(int fildes);
// Releases that lock; the file is left positioned at 0.
void fc_unlock_whole_file(int fildes);

// Opens a file of a shared directory for reading and writing: only a regular file of
// the effective user that neither group nor others may write, reached without any
// symbolic link, never blocking. -1 with errno otherwise (EPERM for another's or a
// non-regular file, ELOOP for a link).
int fc_open_own_file(const char *path);

#endif
