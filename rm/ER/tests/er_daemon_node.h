// The event response daemon under the DIZ daemon on a harnessed node, for the hosted
// tests: rmnode brings the node up, dizcall makes the calls, and these read their output
// (the "error=", "handle=" and "attr=" lines). Hosted tests only.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ertest {

constexpr const char *kDizcall = "/usr/lib/zt-test/dizcall";
constexpr const char *kRmnode = "/usr/lib/zt-test/rmnode";

struct Run {
    int status = -1;
    std::string out;
};

inline std::string quoted(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// argv run through the shell, standard output and error together.
inline Run run(const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &a : argv)
        line += quoted(a) + " ";
    line += "2>&1";
    Run r;
    FILE *p = popen(line.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return r;
}

inline Run dizcall(std::vector<std::string> args)
{
    args.insert(args.begin(), kDizcall);
    return run(args);
}

inline bool eventually(const std::function<bool()> &cond, int ms = 60000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

// The values of the lines "key=..." of an output, in order.
inline std::vector<std::string> lines(const std::string &out, const std::string &key)
{
    std::vector<std::string> v;
    size_t at = 0;
    const std::string head = key + "=";
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        if (out.compare(at, head.size(), head) == 0)
            v.push_back(out.substr(at + head.size(), end - at - head.size()));
        at = end + 1;
    }
    return v;
}

inline std::string first(const std::string &out, const std::string &key)
{
    const std::vector<std::string> v = lines(out, key);
    return v.empty() ? "" : v[0];
}

// The subsystem's pid while svcls shows it active, else 0.
inline pid_t activePid(const std::string &subsystem)
{
    const Run r = run({"/usr/sbin/kestiv/bin/svcls", "-s", subsystem});
    std::smatch m;
    const std::regex active(" " + std::regex_replace(subsystem, std::regex(R"(\.)"), R"(\.)") + R"( +(\d+) +active)");
    return std::regex_search(r.out, m, active) ? static_cast<pid_t>(std::stol(m[1])) : 0;
}

// The subsystem's active process killed (SIGKILL), and the pid the controller starts it
// again with (0: it was not active, or is not active again within a minute); *killed the
// pid that was killed.
inline pid_t killedAndRestarted(const std::string &subsystem, pid_t *killed = nullptr)
{
    const pid_t before = activePid(subsystem);
    if (killed)
        *killed = before;
    if (before <= 0 || kill(before, SIGKILL) != 0)
        return 0;
    pid_t after = 0;
    eventually([&] {
        after = activePid(subsystem);
        return after > 0 && after != before;
    });
    return after != before ? after : 0;
}

// A line to testrm's control socket; its answer ("ok").
inline std::string testrm(const std::string &line)
{
    std::string out = run({"sh", "-c", "printf '%s\\n' \"$0\" | socat - UNIX-CONNECT:/run/testrm.ctl", line}).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A handle as dizcall prints it, written as one element of a dizcall handle array (its
// commas escaped).
inline std::string arrayElement(const std::string &handle)
{
    std::string e;
    for (char c : handle)
        e += c == ',' ? std::string("\\,") : std::string(1, c);
    return e;
}

// The elements of a structured data value as dizcall prints it ("{i64:1;str:a\;b}"):
// each "type:text", its escapes undone.
inline std::vector<std::pair<std::string, std::string>> sdElements(const std::string &sd)
{
    std::vector<std::pair<std::string, std::string>> v;
    if (sd.size() < 2 || sd.front() != '{' || sd.back() != '}')
        return v;
    std::string cur;
    auto flush = [&] {
        const size_t colon = cur.find(':');
        v.emplace_back(cur.substr(0, colon), colon == std::string::npos ? "" : cur.substr(colon + 1));
        cur.clear();
    };
    for (size_t i = 1; i + 1 < sd.size(); ++i) {
        if (sd[i] == '\\' && i + 2 < sd.size())
            cur += sd[++i];
        else if (sd[i] == ';')
            flush();
        else
            cur += sd[i];
    }
    flush();
    return v;
}

// The audit records of the event response daemon's subsystem RIRU in the audit log, in
// order, each as "TEMPLATE CATEGORY: FIELDS" (the template's fields, texts in double
// quotes).
inline std::vector<std::string> auditRecords()
{
    const std::string h = first(dizcall({"enumerate", "QOR.AuditLog", "Name == \"RIRU\""}).out, "handle");
    std::vector<std::string> v;
    if (h.empty())
        return v;
    // A record's format ends in a newline: each result runs to its closing brace.
    const std::string out = dizcall({"action", h, "GetRecords", "sd:{str:;u32:1}"}).out;
    std::vector<std::string> results;
    for (size_t at = out.find("result={"); at != std::string::npos; at = out.find("\nresult={", at)) {
        size_t end = out.find('{', at);
        while (++end < out.size() && out[end] != '}')
            if (out[end] == '\\')
                ++end;
        results.push_back(out.substr(out.find('{', at), end + 1 - out.find('{', at)));
        at = end;
    }
    for (const std::string &r : results) {
        const auto e = sdElements(r);
        if (e.size() < 6)
            continue;
        std::string text = e[4].second + " " + e[3].second + ":";
        for (size_t i = 6; i < e.size(); ++i)
            text += " " + (e[i].first == "str" ? "\"" + e[i].second + "\"" : e[i].second);
        v.push_back(text);
    }
    return v;
}

// How many of the records begin with head.
inline size_t countRecords(const std::string &head)
{
    size_t n = 0;
    for (const std::string &r : auditRecords())
        n += r.rfind(head, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace ertest
