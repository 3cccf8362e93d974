// Helpers of the identity mapping tests on a harnessed host: files written whole beside
// their place and renamed in (each write a new file), and the thread's error message.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <cu_error.h>

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    chmod(tmp.c_str(), mode);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0) << path;
}

inline int error_msg()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const int n = e->cu_msg_num;
    cu_rel_error_1(e);
    return n;
}
