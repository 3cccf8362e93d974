// The agent's trace component "_CSD" into a file of the test's work directory, with
// NYL_COMMON's tracing on: the tests read the file back to see what was traced (and that
// no key text was).
#pragma once

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <tr_trace.h>

#include "NYL_COMMON.h"

// The trace file <$workVar or fallback>/<file>, emptied first.
inline std::filesystem::path startAgentTrace(const char *workVar, const char *fallback, const char *file)
{
    const char *base = getenv(workVar);
    const std::filesystem::path dir = base ? base : fallback;
    std::filesystem::create_directories(dir);
    const std::filesystem::path trc = dir / file;
    std::filesystem::remove(trc);
    static tr_detail_level_t levels[2];
    static tr_category_description_t cats[2] = {{0, const_cast<char *>("Errors"), 255, 255},
                                                {1, const_cast<char *>("Info"), 1, 1}};
    EXPECT_EQ(tr_set_filename_1(trc.c_str()), 0);
    EXPECT_EQ(tr_register_component_1("_CSD", levels, cats, 2), 0);
    NYL_COMMON::TRACE_ENABLED = true;
    NYL_COMMON::TRACE_COMP_ID = "_CSD";
    return trc;
}
