// Registrations on the test session of mc_family_util.h: responses of register,
// unregister and query-event commands built by dizwire, and a registration the daemon
// accepted.
#pragma once

#include "mc_family_util.h"

namespace mctest {

// Callbacks that do nothing, one for each signature the register calls take. They are needed
// because a register call with a null event callback is refused with 20.
inline void no_event(mc_sess_hndl_t, mc_event_2_t *, void *) {}
inline void no_event_1(mc_sess_hndl_t, mc_event_1_t *, void *) {}
inline void no_class_event(mc_sess_hndl_t, mc_class_event_t *, void *) {}
inline void completed(mc_sess_hndl_t, int, void *) {}

// The client functions take non-const strings. The cast only changes the type, so the result must
// not be written through when `s` is a literal.
inline zt_char_t *str(const char *s) { return const_cast<zt_char_t *>(reinterpret_cast<const zt_char_t *>(s)); }

// Reads the number after the first "key=" in a decoded line. Base 0 accepts both 0x48000003 and
// 88, and parsing stops at the next space. A missing key fails the test and yields 0.
inline zt_uint32_t field(const std::string &line, const std::string &key)
{
    const size_t at = line.find(key + "=");
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    return at == std::string::npos ? 0 : zt_uint32_t(std::stoul(line.substr(at + key.size() + 1), nullptr, 0));
}

inline std::string reg_rsp(zt_uint32_t code, zt_uint32_t cmd, zt_uint32_t regid, int error = 0, int count = -1)
{
    std::string j = "{\"kind\": \"reg\", \"code\": " + std::to_string(code) + ", \"cmd\": " + std::to_string(cmd) +
                    ", \"regid\": " + std::to_string(regid);
    // Error and count are left out at their defaults; a count of 0 is still written, as only
    // negative values mean none.
    if (error != 0)
        j += ", \"error\": " + std::to_string(error);
    if (count >= 0)
        j += ", \"count\": " + std::to_string(count);
    return j + "}";
}

// A blocking call answered with the response `answer` makes of its command line.
template <class Call>
inline int run_with(FamilySession &fs, Call &&call, const std::function<std::string(const std::string &)> &answer,
             std::vector<std::string> *lines = nullptr)
{
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread t([&] {
        rc = call();
        done = true;
    });
    // `done` ends the wait when the call returns without sending anything, as a refused one does;
    // there is then no command line to answer.
    std::vector<std::string> l = fs.sent(&done);
    if (l.size() >= 2 && answer)
        fs.answer(group_json({answer(l[1])}));
    // `rc` is a plain int written by the thread, so it may be read only after the join.
    t.join();
    if (lines != nullptr)
        *lines = l;
    return rc;
}

// A registration the daemon accepted: its id.
inline mc_registration_id_t registered(FamilySession &fs, bool class_event = false)
{
    mc_reg_rsp_t *rsp = nullptr;
    const zt_uint32_t code = class_event ? 0x44000005 : 0x48000003;
    const int rc = run_with(
        fs,
        [&] {
            return class_event ? mc_reg_class_event_bp_1(fs.hndl, &rsp, 0, str("C"), nullptr, 0, str("E"), nullptr,
                                                         no_class_event, nullptr)
                               : mc_reg_event_select_bp_2(fs.hndl, &rsp, 0, str("C"), str("S"), nullptr, 0,
                                                          str("E"), nullptr, no_event, nullptr);
        },
        [&](const std::string &l) { return reg_rsp(code, line_id(l), field(l, "regid")); });
    EXPECT_EQ(rc, 0);
    // A function returning a value cannot use ASSERT, so failure is reported as 0xFFFFFFFF, which
    // callers compare against.
    if (rsp == nullptr)
        return 0xFFFFFFFF;
    EXPECT_EQ(rsp->mc_error.mc_errnum, 0);
    // Copied out first, because the response is freed next.
    const mc_registration_id_t id = rsp->mc_registration_id;
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    return id;
}

inline mc_cmdgrp_hndl_t group(FamilySession &fs, mc_cmd_grp_opts_t opts = 0)
{
    mc_cmdgrp_hndl_t g = 0;
    EXPECT_EQ(mc_start_cmd_grp_1(fs.hndl, opts, &g), 0);
    return g;
}

} // namespace mctest
