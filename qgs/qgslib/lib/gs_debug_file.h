// The debug-file rule of both group services client libraries (the object library
// includes this too): a file named by the environment is ignored in a set-id program,
// opened for appending without following a link, and created private to its owner.
#ifndef ZT_GS_DEBUG_FILE_H
#define ZT_GS_DEBUG_FILE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace gs_debug_file {

inline FILE *open_debug_file(const char *path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "a");
    if (!f)
        close(fd);
    return f;
}

// The file name in the environment variable, none when unset, empty or set-id.
inline const char *debug_file_from_env(const char *variable)
{
    const char *file = getauxval(AT_SECURE) ? nullptr : getenv(variable);
    return file && *file ? file : nullptr;
}

} // namespace gs_debug_file

#endif
