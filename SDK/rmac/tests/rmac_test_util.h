// Helpers of the library's tests: a request double (the session's and the group's calls
// recorded, the command a no-op with a chosen result) and the "_RCA" records of a trace
// file as traceview prints them.
#pragma once

#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include <rmac.h>

namespace rmactest {

class TestRequest : public RMACRequestRootV1 {
public:
    int result = 0; // what executeRequest returns
    int executed = 0, processed = 0;
    RMACSessionV1 *session = nullptr;
    RMACCommandGroupV1 *group = nullptr;
    RMACCallbackBaseV1 *callback = nullptr;
    RMACResponseBaseV1 *response = nullptr;

    zt_int32_t processResponse() override { return ++processed, 0; }
    bool haveSession() override { return session != nullptr; }
    bool haveGroup() override { return group != nullptr; }
    bool haveCallback() override { return callback != nullptr; }
    bool haveResponse() override { return response != nullptr; }
    bool getPersistentAttributes() override { return true; }
    bool getDynamicAttributes() override { return false; }
    void setSession(RMACSessionV1 *s) override { session = s; }
    void setGroup(RMACCommandGroupV1 *g) override { group = g; }
    void setCallback(RMACCallbackBaseV1 *c) override { callback = c; }
    void setResponse(RMACResponseBaseV1 *r) override { response = r; }
    RMACSessionV1 *getSession() override { return session; }
    RMACCommandGroupV1 *getCommandGroup() override { return group; }
    RMACCallbackBaseV1 *getCallback() override { return callback; }
    RMACResponseBaseV1 *getResponse() override { return response; }
    bool checkForError(int) override { return false; }
    zt_int32_t getErrorCode() override { return 0; }
    cu_error_t *getErrorBlock() override { return nullptr; }
    bool haveError() override { return false; }
    zt_int32_t executeRequest(RMACSessionV1 *, RMACCallbackBaseV1 *c) override
    {
        callback = c;
        return ++executed, result;
    }
    zt_int32_t executeRequest(RMACSessionV1 *, RMACResponseBaseV1 *r) override
    {
        response = r;
        return ++executed, result;
    }
    zt_int32_t executeRequest(RMACCommandGroupV1 *, RMACCallbackBaseV1 *c) override
    {
        callback = c;
        return ++executed, result;
    }
    zt_int32_t executeRequest(RMACCommandGroupV1 *, RMACResponseBaseV1 *r) override
    {
        response = r;
        return ++executed, result;
    }
};

// What a shell command printed on standard output.
inline std::string output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

struct Record {
    unsigned int id;
    std::string text;
};

// The "_RCA" records of traceview's report, in order.
inline std::vector<Record> rcaRecords(const std::string &report)
{
    std::vector<Record> out;
    static const std::regex head(R"(^ \d\d:\d\d:\d\d\.\d+ T\(\s*\d+\) (\S+) +id=0x([0-9a-f]{8})(.*)$)");
    size_t start = 0;
    bool inRca = false;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        std::string line = report.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            inRca = m[1] == "_RCA";
            if (inRca)
                out.push_back({static_cast<unsigned int>(std::stoul(m[2], nullptr, 16)), m[3]});
        } else if (inRca) {
            out.back().text += "\n" + line;
        }
    }
    return out;
}

inline std::vector<unsigned int> ids(const std::vector<Record> &records)
{
    std::vector<unsigned int> out;
    for (const Record &r : records)
        out.push_back(r.id);
    return out;
}

} // namespace rmactest
