// Helpers of the command tests: running an installed command as a child process with
// its output captured, and an encoder of error stack files written from the file's
// layout alone (header, then length word and body of each record), so that a test can
// lay out wrapped, corrupt or odd stacks that the library would never write.
#ifndef CMD_TEST_UTIL_H
#define CMD_TEST_UTIL_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fc_test_util.h"

namespace cmdtest {

inline const std::string bin = "/usr/sbin/kestiv/bin/";

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

// Runs argv[0] (a command name under /usr/sbin/kestiv/bin, or a path) with the rest
// as arguments. env entries "NAME=value" are set and "NAME" alone unset in the child.
// With a timeout the command is ended by SIGALRM after that many seconds (status
// 128 + 14), so that a command that hangs fails the test instead of stopping it.
inline Result run(std::vector<std::string> argv, const std::vector<std::string> &env = {},
                  unsigned timeout = 0)
{
    if (argv[0].find('/') == std::string::npos)
        argv[0] = bin + argv[0];
    const std::string base = "/tmp/cmdtest." + std::to_string(getpid());
    const std::string out = base + ".out", err = base + ".err";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(r, 2);
        std::vector<char *> av;
        for (std::string &a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        if (timeout > 0)
            alarm(timeout); // a pending alarm outlives the exec
        execv(av[0], av.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result res;
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    res.out = fctest::read_file(out);
    res.err = fctest::read_file(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return res;
}

// The identifier shown in a "2615-000 <id>" line of out, or "".
inline std::string shown_id(const std::string &out)
{
    size_t at = out.find("2615-000 ");
    return at == std::string::npos ? "" : out.substr(at + 9, 42);
}

// ---- Stack files ------------------------------------------------------------------

struct Rec {
    int32_t version = 0;
    std::string fid, assoc;
    int32_t time = 0;
    std::string proc = "proc";
    int32_t pid = 100, parent = 0, thread = 100;
    std::string source = "src.c", sid = "1.1", lpp = "lpp";
    int32_t line = 1;
    std::string catalog, dflt = "description";
    int32_t set = 0, number = 0;
    std::vector<std::string> args; // text arguments
    // Arguments of any kind word, after the text arguments: the kind and the bytes that
    // follow it, as they are to stand in the record.
    std::vector<std::pair<int32_t, std::string>> raw_args;
    std::string detail = "details";
};

inline void put32(std::string &b, int32_t v)
{
    b.append(reinterpret_cast<const char *>(&v), 4);
}

// The record's length word and body.
inline std::string encode(const Rec &r)
{
    std::string body;
    put32(body, r.version);
    std::string id(43, '\0'), as(43, '\0');
    id.replace(0, r.fid.size(), r.fid);
    as.replace(0, r.assoc.size(), r.assoc);
    body += id + as;
    put32(body, r.time);
    body += r.proc + '\0';
    put32(body, r.pid);
    put32(body, r.parent);
    put32(body, r.thread);
    body += r.source + '\0' + r.sid + '\0' + r.lpp + '\0';
    put32(body, r.line);
    body += r.catalog + '\0';
    put32(body, r.set);
    put32(body, r.number);
    body += r.dflt + '\0';
    put32(body, static_cast<int32_t>(r.args.size() + r.raw_args.size()));
    for (const std::string &a : r.args) {
        put32(body, 5);
        body += a + '\0';
    }
    for (const auto &[kind, bytes] : r.raw_args) {
        put32(body, kind);
        body += bytes;
    }
    body += r.detail + '\0';
    std::string rec;
    put32(rec, static_cast<int32_t>(body.size()));
    return rec + body;
}

struct Header {
    int32_t version = 0, records_start = 24, write_pos = 24, earliest = 24, size = 16384;
    int32_t wrapped = 0; // with its three pad bytes
};

// A stack file: the header and the records laid out from offset 24 in order; the
// header's write_pos follows the last record unless the caller set it.
inline std::string stack_file(const std::vector<std::string> &records, Header h = {},
                              bool keep_write_pos = false)
{
    std::string body;
    for (const std::string &r : records)
        body += r;
    if (!keep_write_pos)
        h.write_pos = 24 + static_cast<int32_t>(body.size());
    std::string f;
    put32(f, h.version);
    put32(f, h.records_start);
    put32(f, h.write_pos);
    put32(f, h.earliest);
    put32(f, h.size);
    put32(f, h.wrapped);
    f += body;
    f.resize(static_cast<size_t>(std::max<int32_t>(h.size, static_cast<int32_t>(f.size()))),
             '\0');
    return f;
}

} // namespace cmdtest

#endif
