// The records of one trace component in traceview's report, in order: each record's id
// and the rest of its head line with the lines below it. A "Trace Started" line ends the
// record before it.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace zt {

struct TraceRecord {
    unsigned int id;
    std::string text;
};

inline std::vector<TraceRecord> trace_records(const std::string &report, const std::string &component)
{
    std::vector<TraceRecord> out;
    static const std::regex head(R"(^ \d\d:\d\d:\d\d\.\d+ T\(\s*\d+\) (\S+) +id=0x([0-9a-f]{8})(.*)$)");
    bool inside = false;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            inside = m[1] == component;
            if (inside)
                out.push_back({static_cast<unsigned int>(std::stoul(m[2], nullptr, 16)), m[3]});
        } else if (line.rfind(" ", 0) == 0 && line.find("T(") != std::string::npos &&
                   line.find("Trace Started") != std::string::npos) {
            inside = false;
        } else if (inside) {
            out.back().text += "\n" + line;
        }
    }
    return out;
}

} // namespace zt
