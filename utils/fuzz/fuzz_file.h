// The fuzzer's bytes as a file that a reader can open by name: an anonymous memory file,
// named through /proc/self/fd, so that no file system is touched.
#ifndef FUZZ_FILE_H
#define FUZZ_FILE_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class FuzzFile {
public:
    FuzzFile(const uint8_t *data, size_t size)
    {
        fd_ = memfd_create("fuzz", MFD_CLOEXEC);
        if (fd_ < 0 || write(fd_, data, size) != static_cast<ssize_t>(size))
            abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~FuzzFile() { close(fd_); }
    FuzzFile(const FuzzFile &) = delete;
    FuzzFile &operator=(const FuzzFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

#endif
