// Helpers of the library's tests: a request double (the session's and the group's calls
// recorded, the command a no-op with a chosen result), a completion callback and a poll
// loop that dispatches until it has run, and the "_RCA" records of a trace file as
// traceview prints them.
#pragma once

#include <zt_trace_records.h>
#include <poll.h>
#include <stdio.h>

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

// A completion callback that counts its runs and keeps the code it had.
class Completion : public RMACCompletionCallbackV1 {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        runs += 1;
        code = getErrorCode();
        return RMACCompletionCallbackV1::handleCallback(r);
    }
    int runs = 0, code = -1;
};

// A program's poll loop: dispatchAndReturn whenever the session's descriptor is readable,
// until the completion has run (at most about a minute).
inline void pollUntilComplete(RMACSessionV1 &session, const Completion &done)
{
    int fd = -1;
    session.getDescriptor(&fd);
    for (int rounds = 0; done.runs == 0 && rounds < 600; ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1)
            session.dispatchAndReturn();
    }
}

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

using Record = zt::TraceRecord;

// The "_RCA" records of traceview's report, in order.
inline std::vector<Record> rcaRecords(const std::string &report) { return zt::trace_records(report, "_RCA"); }

inline std::vector<unsigned int> ids(const std::vector<Record> &records)
{
    std::vector<unsigned int> out;
    for (const Record &r : records)
        out.push_back(r.id);
    return out;
}

} // namespace rmactest
