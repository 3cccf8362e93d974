// Running the Python reading of the connectivity bodies (gcm_wire.py) from a test: lines
// in, lines out, through files in a fresh directory.
#ifndef GCM_WIRE_H
#define GCM_WIRE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "tpsv_test_util.h"

namespace gcm_wire {

inline std::string hex(const char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += {d[static_cast<unsigned char>(p[i]) >> 4], d[static_cast<unsigned char>(p[i]) & 15]};
    return out;
}

inline std::vector<std::string> python(const char *mode, const std::vector<std::string> &lines)
{
    tpsvtest::TempDir d;
    std::string in;
    for (const std::string &l : lines)
        in += l + "\n";
    tpsvtest::write_file(d.path + "/in", in);
    const std::string cmd = std::string("/usr/bin/python3 ") + getenv("ZT_SOURCE_DIR") +
                            "/qts/pam/server/tests/gcm_wire.py " + mode + " " + d.path + "/in " + d.path + "/out";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return tpsvtest::lines_of(tpsvtest::read_file(d.path + "/out"));
}

} // namespace gcm_wire

#endif
