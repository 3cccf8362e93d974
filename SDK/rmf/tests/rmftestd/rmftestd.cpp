// rmftestd: the framework's test resource manager RMFTest. A control point over an
// empty class list (so every class the DIZ daemon binds is refused with 2610-809), one
// dispatch thread, its connection changes traced, and a control socket through which a
// test steers it:
//
//   threads N   registers dispatch threads until N run (at most 256); answers "ok N"
//   exit        quiesces and ends the library, answers "ok" and exits with status 0
//
// The trace goes to /var/zt/IW/log/mc/RMFTest/trace ("_RMF", Info 1 unless
// ZT_TR_TRACE_LEVELS says otherwise). SIGTERM ends it as "exit" does. Started by
// resmond through RMFTest.mdef's StartCommand; only user 0 may use the socket.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <cu_locale.h>
#include <rmf.h>

using namespace kestiv_rmf;

namespace {

constexpr const char kSocket[] = "/run/rmftestd.ctl";
constexpr const char kTraceDir[] = "/var/zt/IW/log/mc/RMFTest";
constexpr unsigned int kConnectionRecord = 2000; // the manager's own record: the state's name

const char *stateName(rm_conn_changed_t state)
{
    switch (state) {
    case RM_DIZ_DISCONNECTED:
        return "connectionChanged RM_DIZ_DISCONNECTED";
    case RM_DIZ_CONNECTED:
        return "connectionChanged RM_DIZ_CONNECTED";
    case RM_DIZ_RECOVERY_COMPLETE:
        return "connectionChanged RM_DIZ_RECOVERY_COMPLETE";
    default:
        return "connectionChanged (unknown state)";
    }
}

class TestRmcp final : public RMRmcp {
public:
    TestRmcp() : RMRmcp("RMFTest", 2, nullptr, 0, 1) {}
    void connectionChanged(rm_conn_changed_t state) override
    {
        if (pRmfTrace)
            pRmfTrace->recordString(RM_TRACE_INFO, 1, kConnectionRecord, stateName(state));
    }
};

void mkdirs(const std::string &path)
{
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// The control socket, made afresh: a leftover is removed only when it is a socket.
int listenControl()
{
    struct stat st;
    if (lstat(kSocket, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "rmftestd: %s exists and is not a socket\n", kSocket);
            return -1;
        }
        unlink(kSocket);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, kSocket);
    const mode_t old = umask(077);
    const int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (rc != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One command line from a client of user 0 (at most 64 bytes); its answer.
std::string serve(int client, TestRmcp &rmcp, unsigned &threads, bool &done)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0)
        return "error: not allowed\n";
    char line[65];
    size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t n = read(client, line + got, sizeof line - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (memchr(line, '\n', got))
            break;
    }
    line[got] = '\0';
    if (char *nl = strchr(line, '\n'))
        *nl = '\0';
    const std::string cmd = line;
    if (cmd == "exit") {
        done = true;
        return "ok\n";
    }
    if (cmd.rfind("threads ", 0) == 0) {
        char *end = nullptr;
        const unsigned long want = strtoul(cmd.c_str() + 8, &end, 10);
        if (!end || *end || want == 0 || want > 256)
            return "error: threads 1 to 256\n";
        try {
            while (threads < want) {
                rmcp.start(nullptr);
                ++threads;
            }
        } catch (const std::exception &e) {
            return std::string("error: ") + e.what() + "\n";
        }
        return "ok " + std::to_string(threads) + "\n";
    }
    return "error: unknown command\n";
}

} // namespace

int main()
{
    mkdirs(kTraceDir);
    const std::string trace = std::string(kTraceDir) + "/trace";
    setenv("ZT_TR_FILENAME", trace.c_str(), 1);
    setenv("ZT_TR_TRACE_LEVELS", "_RMF:Errors=1,_RMF:Info=1", 0);
    cu_assume_utf8_1();

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);

    const int ctl = listenControl();
    if (ctl < 0 || sfd < 0) {
        fprintf(stderr, "rmftestd: cannot listen on %s: %s\n", kSocket, strerror(errno));
        return 1;
    }
    TestRmcp *rmcp = nullptr;
    try {
        rmcp = new TestRmcp;
        rmcp->start(nullptr);
    } catch (const std::exception &e) {
        fprintf(stderr, "rmftestd: %s\n", e.what());
        unlink(kSocket);
        return 1;
    }
    unsigned threads = 1;
    bool done = false;
    while (!done) {
        pollfd p[2] = {{ctl, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents & POLLIN)
            break;
        if (p[0].revents & POLLIN) {
            const int client = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            timeval limit{2, 0}; // a slow client holds the manager only so long
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const std::string answer = serve(client, *rmcp, threads, done);
            if (done) {
                // The library first, so that the answer means it has ended.
                rmcp->cleanup();
            }
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    close(ctl);
    unlink(kSocket);
    delete rmcp;
    return 0;
}
