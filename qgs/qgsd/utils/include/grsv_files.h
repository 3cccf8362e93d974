// The daemon's own files (log files, mark file): made only in a directory that passes
// zt::check_daemon_directory, and never over anything but a regular file of the daemon's
// own user, so that a link or another's file at the path is neither followed, removed
// nor written.
#ifndef GRSV_FILES_H
#define GRSV_FILES_H

#include <sys/types.h>

#include <string>

// Nothing at path, or a regular file of the effective user (lstat: a link is neither).
bool grsv_ours_or_absent(const std::string &path);
// A fresh file at path (of mode before the umask, write-only, appending), replacing one
// of our own: the descriptor, or -1 with errno (EPERM when the directory is not fit or
// something else stands there).
int grsv_make_fresh(const std::string &path, mode_t mode);
// In a fit directory, a non-empty file of our own at path becomes backup (replacing one
// of our own there), and a backup of ours keeps at most kGrsvLogMode; anything else is
// left as it is. False when nothing was moved.
bool grsv_keep_as_backup(const std::string &path, const std::string &backup);
// The log files' mode: the daemon's group may read them, others not (they name the
// domain's nodes and groups).
inline constexpr mode_t kGrsvLogMode = 0640;
// An inherited descriptor on a regular file of the daemon's own user (the controller's
// standard output and error files) keeps at most the log files' mode; anything else is
// left as it is.
void grsv_keep_from_others(int fd);

#endif
