// A test fixture that runs each of its tests twice: with the processor's AES and SHA
// instructions where it has them, and with the portable code alone.
#ifndef KRYV_BOTH_PATHS_H
#define KRYV_BOTH_PATHS_H

#include <gtest/gtest.h>

#include "kryv_internal.h"

class BothPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { kryv_portable_only(GetParam()); }
    void TearDown() override { kryv_portable_only(false); }
};

INSTANTIATE_TEST_SUITE_P(Paths, BothPaths, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "portable" : "fast"; });

#endif
