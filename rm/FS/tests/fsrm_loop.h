// Loop devices over images for the hosted file system tests: /dev/loop-control and the
// device's node made in the node's private /dev, the device set to clear itself when the
// test's descriptor goes. Hosted tests only.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace fsrmtest {

// A loop device over an image; released (and so cleared) when fd closes.
struct Loop {
    std::string image, dev;
    int fd = -1;
};

// /dev/loop-control made afresh; true when done.
inline bool makeLoopControl()
{
    unlink("/dev/loop-control");
    return mknod("/dev/loop-control", S_IFCHR | 0600, makedev(10, 237)) == 0;
}

inline bool attach(Loop *l)
{
    const int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0)
        return false;
    const int n = ioctl(ctl, LOOP_CTL_GET_FREE);
    close(ctl);
    if (n < 0)
        return false;
    l->dev = "/dev/loop" + std::to_string(n);
    unlink(l->dev.c_str());
    if (mknod(l->dev.c_str(), S_IFBLK | 0600, makedev(7, n)) != 0)
        return false;
    const int file = open(l->image.c_str(), O_RDWR | O_CLOEXEC);
    l->fd = open(l->dev.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0 || l->fd < 0) {
        if (file >= 0)
            close(file);
        return false;
    }
    struct loop_config config;
    memset(&config, 0, sizeof config);
    config.fd = static_cast<__u32>(file);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const int rc = ioctl(l->fd, LOOP_CONFIGURE, &config);
    close(file);
    return rc == 0;
}

} // namespace fsrmtest
