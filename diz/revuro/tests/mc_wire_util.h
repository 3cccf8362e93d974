// Helpers of the tests that compare with dizwire: running a case script and reading its
// tab-separated lines, and bytes as hex text.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include <zt.h>

namespace mctest {

using Bytes = std::vector<zt_uint8_t>;

inline Bytes unhex_bytes(const std::string &h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(zt_uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (zt_uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        out.push_back(item);
    if (!s.empty() && s.back() == sep)
        out.emplace_back();
    return out;
}

// The lines of a case script (MC_TEST_DIR/<script>, run with MC_PYTHON), split at tabs;
// each must have `fields` fields.
inline std::vector<std::vector<std::string>> case_lines(const std::string &script, size_t fields)
{
    std::vector<std::vector<std::string>> out;
    const std::string cmd = std::string(MC_PYTHON) + " " + MC_TEST_DIR + "/" + script;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    if (p == nullptr)
        return out;
    std::string text;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    for (const std::string &line : split(text, '\n')) {
        if (line.empty())
            continue;
        std::vector<std::string> f = split(line, '\t');
        EXPECT_EQ(f.size(), fields) << line;
        if (f.size() == fields)
            out.push_back(f);
    }
    return out;
}

// The resource handle {1, id1, 0, 0, 0} the family tests aim at.
inline zt_resource_handle_t rsrc_handle(zt_uint32_t id1)
{
    zt_resource_handle_t h{};
    h.header = 1;
    h.id.id1 = id1;
    return h;
}

} // namespace mctest
