// The real daemon of the query benchmarks: resmond under the node's service controller
// master, with testrm (the test database's manager, AutoStart) serving TestClass, and the
// handle and answer a query of one of its resources gives.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zt.h>

namespace mcbench {

// The resource testrm is given, and the attribute the clients query.
inline constexpr const char *kTestrmResource = "R1";
inline constexpr const char *kTestrmAttr = "Name";

// Starts resmond on this node by tools/run --resmond (the master must run), testrm's definition and its one resource in place, and waits until an
// enumerate of TestClass gives the resource's handle (*handle). False with the reason on
// standard error.
bool start_resmond_with_testrm(zt_resource_handle_t *handle);

// Stops the subsystem (resmond ends testrm).
void stop_resmond();

// The node's client socket names one listener at a time, and a session connects once, at
// its start: the canned responder and resmond, both listening, take turns at the name
// while each side's clients start. park moves the listener now at the name aside under
// `tag`, unpark brings it back; false (with the reason) when the rename fails.
bool park_socket(const char *tag);
bool unpark_socket(const char *tag);

// The master that tools/run starts on this node runs (/run/svcmaster.pid).
bool master_runs();

// One connection to testrm's control socket; lines sent in a batch, their answers read.
class TestrmControl {
public:
    TestrmControl()
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, "/run/testrm.ctl");
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TestrmControl()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends the lines, 256 at a time before their answers are read (testrm answers each
    // as it comes, and a writer that never read would wait for it forever); true when
    // every one was answered "ok".
    bool lines(const std::vector<std::string> &lines)
    {
        bool good = true;
        for (size_t first = 0; good && first < lines.size(); first += 256)
            good = batch(lines, first, std::min(lines.size(), first + 256));
        return good;
    }

private:
    bool batch(const std::vector<std::string> &lines, size_t first, size_t end)
    {
        std::string out;
        for (size_t i = first; i < end; ++i)
            out += lines[i] + "\n";
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = write(fd_, out.data() + at, out.size() - at);
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        size_t answers = 0;
        bool good = true;
        while (answers < end - first) {
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            in_.append(buf, size_t(n));
            for (size_t nl; (nl = in_.find('\n')) != std::string::npos; ++answers) {
                good &= in_.compare(0, nl, "ok") == 0;
                in_.erase(0, nl + 1);
            }
        }
        return good;
    }

    int fd_ = -1;
    std::string in_;
};

} // namespace mcbench
