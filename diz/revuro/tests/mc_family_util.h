// The command families on the test session of mc_test_session.h: its converters opened
// for a code set, what a command function sends read back by dizwire (mc_cmds.py read:
// one line per command, the bodies decoded), and responses dizwire builds
// (mc_cmds.py rsp) fed as the reader would queue them.
#pragma once

#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "mc_errmsg.h"
#include "mc_test_session.h"

namespace mctest {

class FamilySession : public TestSession {
public:
    explicit FamilySession(const char *codeset = "UTF-8", int protocol = 17) : TestSession(protocol)
    {
        EXPECT_EQ(cu_iconv_open_1(codeset, 0, &s->ses_to_proto_iconv), 0) << codeset;
        EXPECT_EQ(cu_iconv_open_1(codeset, CU_ICONV_FROM_UTF8, &s->ses_from_proto_iconv), 0) << codeset;
    }

    // The next message sent (waiting for it while a blocking call builds it): "flags F",
    // then "id=ID <description>" per command.
    // With `done`, a call that returned without sending gives no lines.
    std::vector<std::string> sent(const std::atomic<bool> *done = nullptr)
    {
        for (int i = 0; i < 60000; ++i) { // 60 s at most, so a lost send fails the test
            const bool finished = done != nullptr && done->load();
            std::string h = take_sent();
            if (h.empty() && finished)
                return {};
            if (!h.empty()) {
                std::vector<std::string> lines;
                for (std::string &l : split(run_python("mc_cmds.py", "read", h), '\n'))
                    if (!l.empty())
                        lines.push_back(std::move(l));
                return lines;
            }
            usleep(1000);
        }
        ADD_FAILURE() << "nothing was sent";
        return {};
    }
    bool nothing_sent() { return take_sent().empty(); }

    // Responses from the JSON of mc_cmds.py rsp (no single quotes in it).
    void answer(const std::string &json) { feed_group(unhex_bytes(run_python("mc_cmds.py", "rsp '" + json + "'"))); }
};

// Runs a blocking call on a thread of its own, reads what it sent and answers it with
// the JSON that `answer` makes of the command's id; *rc is the call's result.
template <class Call>
std::vector<std::string> run_answered(FamilySession &fs, Call &&call, const std::function<std::string(zt_uint32_t)> &answer,
                                      int *rc);

// The command id of a line "id=0x... ...".
inline zt_uint32_t line_id(const std::string &line) { return zt_uint32_t(std::stoul(line.substr(3), nullptr, 16)); }
inline std::string id_json(zt_uint32_t id) { return std::to_string(id); }

// The part of a description after its command id.
inline std::string body_of(const std::string &line) { return line.substr(line.find(' ') + 1); }

template <class Call>
std::vector<std::string> run_answered(FamilySession &fs, Call &&call, const std::function<std::string(zt_uint32_t)> &answer,
                                      int *rc)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        *rc = call();
        done = true;
    });
    std::vector<std::string> lines = fs.sent(&done);
    if (lines.size() >= 2 && answer)
        fs.answer(answer(line_id(lines[1])));
    t.join();
    return lines;
}

// Responses of the JSON of mc_cmds.py: the group, each response with its command id.
inline std::string group_json(const std::vector<std::string> &responses)
{
    std::string j = "{\"group\": 0, \"responses\": [";
    for (size_t i = 0; i < responses.size(); ++i)
        j += (i ? ", " : "") + responses[i];
    return j + "]}";
}

} // namespace mctest
