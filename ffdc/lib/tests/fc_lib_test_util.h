// Helpers of the library tests: the calling thread's current error, child programs
// started through exec, captured output.
#ifndef FC_LIB_TEST_UTIL_H
#define FC_LIB_TEST_UTIL_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <cu_error.h>

#include "fc_test_util.h"

namespace fctest {

struct Error {
    int id = 0;
    int msg_num = 0;
    std::string text;
};

inline Error current_error()
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    Error e;
    e.id = err->cu_error_id;
    e.msg_num = err->cu_msg_num;
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    e.text = msg;
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(err);
    return e;
}

// Runs program with args through fork and exec; returns its standard output.
inline std::string run_program(const std::string &program, const std::vector<std::string> &args)
{
    int p[2];
    if (pipe(p) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(p[1]);
    std::string out = read_all(p[0]);
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// What fn writes to file descriptor fd (1 or 2).
inline std::string capture(int fd, const std::function<void()> &fn)
{
    fflush(nullptr);
    const std::string path = "/tmp/fctest.capture." + std::to_string(getpid());
    int tmp = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int saved = dup(fd);
    dup2(tmp, fd);
    fn();
    fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    close(tmp);
    std::string out = read_file(path);
    unlink(path.c_str());
    return out;
}

} // namespace fctest

#endif
