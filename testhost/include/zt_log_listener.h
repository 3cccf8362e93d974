// A system-log listener for harnessed tests: a datagram socket bound at the harness's
// private /dev/log, collecting what the system log calls of the process under test (or
// of the commands it runs) send there.
#ifndef ZT_LOG_LISTENER_H
#define ZT_LOG_LISTENER_H

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

class ZtLogListener {
public:
    // Throws std::runtime_error when /dev/log cannot be bound (outside the harness).
    ZtLogListener()
    {
        unlink(kPath);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, kPath);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::string why = strerror(errno);
            if (fd_ >= 0)
                close(fd_);
            throw std::runtime_error("cannot listen on /dev/log: " + why);
        }
    }
    ~ZtLogListener()
    {
        close(fd_);
        unlink(kPath);
    }
    ZtLogListener(const ZtLogListener &) = delete;
    ZtLogListener &operator=(const ZtLogListener &) = delete;

    // Every datagram waiting now (a sender that has returned has delivered).
    std::vector<std::string> drain()
    {
        std::vector<std::string> got;
        char buf[8192];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.emplace_back(buf, static_cast<size_t>(n));
        return got;
    }

private:
    static constexpr const char *kPath = "/dev/log";
    int fd_ = -1;
};

#endif
