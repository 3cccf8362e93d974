// What the host resource manager's tests read of Debian's tools: a command's output, and
// procps's vmstat -s figures by their labels.
#pragma once

#include <stdio.h>

#include <map>
#include <sstream>
#include <string>

namespace hostrmtest {

// The standard output and error of a shell command line.
inline std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while (p && (n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    if (p)
        pclose(p);
    return out;
}

// vmstat -s: each figure by its label ("non-nice user cpu ticks" -> 12345).
inline std::map<std::string, unsigned long long> vmstatS()
{
    std::map<std::string, unsigned long long> m;
    std::istringstream in(run("vmstat -s"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        unsigned long long v;
        std::string label, word;
        l >> v;
        while (l >> word)
            label += (label.empty() ? "" : " ") + word;
        m[label] = v;
    }
    return m;
}

} // namespace hostrmtest
