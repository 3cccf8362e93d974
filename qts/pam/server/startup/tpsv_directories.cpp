// The check of the daemon's directories. lstat, not stat: a link in the place of a
// directory would let whoever made it choose where the daemon writes as root. A
// directory that others may write lets them swap the files in it.
#include <tpsv_directories.h>
#include <tpsv_globals.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

std::string tpsv_check_directory(const char *path)
{
    if (path == nullptr || path[0] != '/')
        return "not an absolute path";
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            return strerror(errno);
        // Made from the top down, each missing part 0755 whatever the umask.
        std::string part;
        for (const char *p = path + 1;; ++p) {
            if (*p == '/' || *p == '\0') {
                part.assign(path, static_cast<size_t>(p - path));
                if (mkdir(part.c_str(), 0755) == 0)
                    chmod(part.c_str(), 0755);
                else if (errno != EEXIST)
                    return std::string("cannot be made: ") + strerror(errno);
            }
            if (*p == '\0')
                break;
        }
        if (lstat(path, &st) != 0)
            return strerror(errno);
    }
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    if (st.st_uid != 0)
        return "is not owned by root";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by group or others";
    return "";
}

void tpsv_check_directories(const char *const *paths, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string why = tpsv_check_directory(paths[i]);
        if (why.empty())
            continue;
        fprintf(stderr, "%s: %s: %s\n", progname, paths[i], why.c_str());
        fflush(stderr);
        exit(5);
    }
}
