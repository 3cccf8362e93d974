// File helpers for tests that run on a harnessed host (zt-testhost): they write the
// system's fixed paths, so every test using them first checks that it is harnessed
// (zt::require_harness).
#ifndef CU_TESTS_HOST_FILES_H
#define CU_TESTS_HOST_FILES_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <cu_error.h>

#include "zt_harness.h"

namespace hostfiles {

inline void sh(const std::string &command)
{
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

inline void write_file(const std::string &path, const std::string &content)
{
    sh("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline mode_t file_mode(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The current error's number and default text.
struct CurrentError {
    int id;
    std::string text;
};

inline CurrentError current_error()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    // The no-error object carries a text of its own; callers compare failures only.
    CurrentError c{e->cu_error_id,
                   e->cu_error_id != 0 && e->cu_msg_default ? e->cu_msg_default : ""};
    cu_rel_error_1(e);
    return c;
}

// The current error's message text, formatted with its arguments.
inline std::string current_message()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string text = msg;
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    return text;
}

} // namespace hostfiles

#endif
