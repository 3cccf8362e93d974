// A protocol broadcast's bytes as gswire/supp.py reads them, through decode_bcast.py: one
// line "type=14 phases=2 phase=1 contents=2 proposed=... pbm=- source=- announced=-"; and
// any command's output.
// The tests that include it define GSWIRE_DIR and DECODE_BCAST.
#ifndef GRSV_DECODE_BCAST_H
#define GRSV_DECODE_BCAST_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace grsvtest {

// What the command writes (its error output too), without the last newline.
inline std::string commandOutput(const std::string &command)
{
    std::string out;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr)
            out += buf;
        pclose(p);
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

inline std::string decodedBcast(const std::vector<uint8_t> &bytes)
{
    char path[] = "/tmp/bcastXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    close(fd);
    const std::string out =
        commandOutput(std::string("python3 ") + DECODE_BCAST + " " + GSWIRE_DIR + " " + path);
    unlink(path);
    return out;
}

} // namespace grsvtest

#endif
