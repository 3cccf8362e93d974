// The fixture daemon started as an administrator or a service manager would start it,
// with /proc as the reference: from a shell (detached at once, its own session, "/",
// descriptors on /dev/null, the exclusive lock), under a small inetd-like parent (no
// fork, the connection kept) and under a subreaper (detached all the same).
#include "dae_test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

using namespace daetest;

namespace {

// Runs a shell command line and waits for the shell: its exit status.
int shell(const std::string &line)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::map<std::string, std::string> report_of(const std::string &path)
{
    EXPECT_TRUE(wait_for_file(path)) << path;
    return parse_kv(read_file(path));
}

void kill_daemon(pid_t pid)
{
    kill(pid, SIGKILL);
    EXPECT_TRUE(wait_gone(pid));
}

TEST(DaeStart, FromAShell)
{
    TempDir dir;
    const std::string start = daedemo() + " -x " + dir.path() + " -P ";
    // The shell has its status as soon as the daemon detached; the daemon lives on.
    ASSERT_EQ(shell(start + (dir / "first")), 0);
    auto first = report_of(dir / "first");
    EXPECT_EQ(first["rc"], "0");
    EXPECT_EQ(first["mask"], "4");
    const pid_t pid = atoi(first["pid"].c_str());
    ASSERT_GT(pid, 1);
    ProcStat ps = proc_stat(pid);
    ASSERT_TRUE(ps.ok);
    EXPECT_NE(ps.state, 'Z');
    EXPECT_EQ(ps.comm, "daedemo");
    EXPECT_EQ(ps.session, pid) << "a session of its own";
    EXPECT_EQ(ps.pgrp, pid);
    EXPECT_EQ(ps.tty, 0);
    EXPECT_EQ(ps.ppid, 1) << "handed to the namespace's init";
    EXPECT_EQ(proc_link(pid, "cwd"), "/");
    EXPECT_EQ(proc_status(pid, "Umask"), "0022");
    std::map<int, std::string> fds = proc_fds(pid);
    EXPECT_EQ(fds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));

    // A second copy fails on the exclusive lock, and says so.
    ASSERT_EQ(shell(start + (dir / "second")), 0);
    auto second = report_of(dir / "second");
    EXPECT_EQ(second["rc"], "17");
    EXPECT_EQ(second["detail"].substr(0, 36), "dae_init: \"DAE_EM_EXCLBUSY\", detecte");
    EXPECT_NE(second["detail"].find("in dae_excl.cpp,"), std::string::npos) << second["detail"];

    // Killed outright, the first copy leaves the lock free: a third one starts.
    kill_daemon(pid);
    ASSERT_EQ(shell(start + (dir / "third")), 0);
    auto third = report_of(dir / "third");
    EXPECT_EQ(third["rc"], "0");
    kill_daemon(atoi(third["pid"].c_str()));
}

// Ten lines of inetd: accept one connection, put it on 0, 1 and 2, exec the daemon.
const char kInetd[] = R"(
import os, socket, sys
l = socket.socket()
l.bind(("127.0.0.1", 0))
l.listen(1)
print(l.getsockname()[1], os.getpid(), flush=True)
c, _ = l.accept()
for fd in (0, 1, 2):
    os.dup2(c.fileno(), fd)
os.execv(sys.argv[1], sys.argv[1:])
)";

TEST(DaeStart, UnderInetd)
{
    TempDir dir;
    const std::string report = dir / "report";
    Child inetd({"/usr/bin/python3", "-c", kInetd, daedemo(), "-m", "7", "-P", report});
    std::istringstream first(inetd.line());
    int port = 0;
    pid_t pid = 0;
    first >> port >> pid;
    ASSERT_GT(port, 0);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    auto r = report_of(report);
    EXPECT_EQ(r["rc"], "0");
    EXPECT_EQ(r["mask"], "2") << "the inetd kind";
    EXPECT_EQ(r["pid"], std::to_string(pid)) << "no fork";
    const std::string conn = proc_link(pid, "fd/0");
    EXPECT_EQ(conn.substr(0, 8), "socket:[");
    EXPECT_EQ(proc_link(pid, "fd/1"), conn);
    EXPECT_EQ(proc_link(pid, "fd/2"), conn);
    close(c);
    kill(pid, SIGKILL);
    inetd.wait();
}

// Under a subreaper the detached daemon's new parent is the subreaper, not process 1;
// the daemon goes on all the same.
TEST(DaeStart, UnderASubreaper)
{
    TempDir dir;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(shell(daedemo() + " -P " + (dir / "report")), 0);
    auto r = report_of(dir / "report");
    EXPECT_EQ(r["rc"], "0");
    EXPECT_EQ(r["mask"], "4");
    const pid_t pid = atoi(r["pid"].c_str());
    EXPECT_EQ(proc_stat(pid).ppid, getpid());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
