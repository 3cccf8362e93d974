// The driver's stop code and lock key without a start: the first stop wins, 0 is stored
// as 1 so that a stop never reads as running, clearStopCode lets a new stop in, the
// registration follows the driver's life, and derive_sem_key is the system's ftok of
// path and id (the reference) or -1 without a path or id.
#include <stdlib.h>
#include <sys/ipc.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gscl.h"

using kestiv_gscl_V1::derive_sem_key;
using kestiv_gscl_V1::GSString;
using kestiv_gscl_V1::SVCDriver;

namespace {

std::string msg(SVCDriver &d)
{
    const GSString m = d.getStopMsg();
    return static_cast<char *>(m) ? static_cast<char *>(m) : "(none)";
}

TEST(StopCode, Rules)
{
    // Each row: the calls made (code, text; a code of 1000 means clearStopCode), then
    // the code and message that must be left.
    struct Row {
        const char *why;
        std::vector<std::pair<int, const char *>> calls;
        int code;
        const char *text;
    };
    const int clear = 1000;
    const Row rows[] = {
        {"a new driver runs with an empty text", {}, 0, ""},
        {"the first stop wins", {{-1, "stopNormal"}, {-2, "stopForced"}}, -1, "stopNormal"},
        {"0 is stored as 1", {{0, "zero"}}, 1, "zero"},
        {"a later 0 changes nothing either", {{7, "mine"}, {0, "zero"}}, 7, "mine"},
        {"clear: running, no text", {{-3, "stopCancel"}, {clear, nullptr}}, 0, "(none)"},
        {"after clear a stop counts again", {{-1, "stopNormal"}, {clear, nullptr}, {-2, "stopForced"}}, -2,
         "stopForced"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        SVCDriver d;
        for (const auto &c : row.calls) {
            if (c.first == clear)
                d.clearStopCode();
            else
                d.setStopCode(c.first, c.second);
        }
        EXPECT_EQ(row.code, d.getStopCode());
        EXPECT_EQ(row.text, msg(d));
        EXPECT_EQ(-1, d.getSVCDescriptor());
    }
}

// The handlers reach the driver through its registration only: it must not outlive it.
TEST(StopCode, RegistrationFollowsTheDriver)
{
    {
        SVCDriver d;
        EXPECT_EQ(&d, SVCDriver::theSVCDriver());
    }
    EXPECT_EQ(nullptr, SVCDriver::theSVCDriver());
}

TEST(LockKey, IsTheSystemsKeyOfPathAndId)
{
    // A file that is there without a scratch file: this test's source.
    const char *src = getenv("ZT_SOURCE_DIR");
    ASSERT_NE(nullptr, src);
    const std::string file = std::string(src) + "/qgs/gscl/tests/gscl_stopcode_test.cpp";
    const std::string missing = std::string(src) + "/qgs/gscl/tests/no-such-file";
    const char *path = file.c_str();
    const struct {
        const char *why;
        const char *path;
        int id;
        key_t key;
    } rows[] = {
        {"the lock's key", path, 7, ftok(path, 7)},
        {"only the id's low byte counts", path, 0x107, ftok(path, 7)},
        {"no path", nullptr, 7, -1},
        {"id 0: not derived", path, 0, -1},
        {"a path that is not there", missing.c_str(), 7, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(row.key, derive_sem_key(row.path, row.id));
    }
    EXPECT_NE(-1, ftok(path, 7));
}

} // namespace
