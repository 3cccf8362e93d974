// Helpers of the framework's own tests beyond the error texts: the text of a thrown
// framework exception, temporary directories, shell commands.
#pragma once

#include "rmf_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <vector>

#include <RMExceptions.h>

namespace rmftest {

// The text of the exception fn throws ("" when it throws nothing), and its class check.
template <class E = std::exception> std::string thrown(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const E &e) {
        cu_error_t *err = kestiv_rmf::RMMapExceptionToError(e);
        std::string s = line_of(err);
        cu_rel_error_1(err);
        return s;
    }
    return "";
}

// A fresh directory below TMPDIR (or /tmp), removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/rmftest.XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            abort();
        path = buf.data();
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
};

// Runs a shell command and returns its standard output.
inline std::string run(const std::string &cmd, int *status = nullptr)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = p ? pclose(p) : -1;
    if (status)
        *status = st;
    return out;
}

} // namespace rmftest
