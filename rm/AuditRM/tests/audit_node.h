// The audit log daemon on a harnessed node, for the hosted tests: a DIZ session of the
// test's own for streams of actions (values written as dizcall writes them), the daemon
// stopped and started around a change of its file, and auditlog.py's view of the file.
// Hosted tests only.
#pragma once

#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>

#include "dizcall_values.h"
#include "er_daemon_node.h"

namespace audittest {

constexpr const char *kLog = "/var/zt/IW/run/mc/QOR.HistLogRM/auditlog";
constexpr const char *kSubsystem = "QOR.HistLogRM";

// One record of an answer: its error (0, or the number and text) and its results, each
// as dizcall prints structured data ("{i64:1;str:S1;...}").
struct Answer {
    unsigned int error = 0;
    std::string message;
    std::vector<std::string> results;
};

// A local DIZ session for the test's own calls.
class Client {
public:
    Client()
    {
        zt_contact_t contact{};
        contact.type = ZT_CONTACT_LOCAL;
        ok = mc_start_session_2(&contact, 1, 0, &sess) == 0;
    }
    ~Client()
    {
        if (ok)
            mc_end_session_1(sess);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The resource action of a handle (dizcall's text) with input sd:{...}.
    Answer action(const std::string &handle, const char *name, const std::string &sd)
    {
        dizcall::Arena arena;
        zt_resource_handle_t h;
        dizcall::Value in;
        Answer a;
        if (!dizcall::parseHandle(handle, &h) || !dizcall::parseTyped(arena, sd, &in)) {
            a.error = 1u << 31;
            a.message = "bad test input";
            return a;
        }
        mc_action_rsp_t *r = nullptr;
        zt_uint32_t count = 0;
        if (mc_invoke_action_bp_1(sess, &r, &count, h, const_cast<char *>(name), in.value.ptr_sd) != 0) {
            a.error = 1u << 30;
            a.message = currentError();
            return a;
        }
        gather(r, count, a);
        mc_free_response_1(r);
        return a;
    }
    Answer classAction(const char *cls, const char *name, const std::string &sd)
    {
        dizcall::Arena arena;
        dizcall::Value in;
        Answer a;
        if (!dizcall::parseTyped(arena, sd, &in)) {
            a.error = 1u << 31;
            return a;
        }
        mc_class_action_rsp_2_t *r = nullptr;
        zt_uint32_t count = 0;
        if (mc_invoke_class_action_bp_2(sess, &r, &count, const_cast<char *>(cls), const_cast<char *>(name), nullptr,
                                        0, in.value.ptr_sd) != 0) {
            a.error = 1u << 30;
            a.message = currentError();
            return a;
        }
        gather(r, count, a);
        mc_free_response_1(r);
        return a;
    }
    bool ok = false;

private:
    // The first error of the records and every result, in order.
    template <class Record>
    static void gather(const Record *r, zt_uint32_t count, Answer &a)
    {
        for (zt_uint32_t i = 0; i < count; ++i) {
            if (r[i].mc_error.mc_errnum && !a.error) {
                a.error = r[i].mc_error.mc_errnum;
                a.message = r[i].mc_error.mc_error_msg ? r[i].mc_error.mc_error_msg : "";
            }
            for (zt_uint32_t k = 0; r[i].mc_data && k < r[i].mc_count; ++k) {
                zt_value_t v;
                v.ptr_sd = r[i].mc_data[k];
                a.results.push_back(v.ptr_sd ? dizcall::printed(ZT_SD_PTR, v) : "(null)");
            }
        }
    }
    static std::string currentError()
    {
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        char *m = nullptr;
        cu_get_errmsg_1(e, &m);
        std::string s = m ? m : "";
        cu_rel_errmsg_1(m);
        cu_rel_error_1(e);
        return s;
    }
    mc_sess_hndl_t sess = 0;
};

inline std::string sourceDir()
{
    const char *s = getenv("ZT_SOURCE_DIR");
    return s ? s : ".";
}

// auditlog.py with its arguments, its output.
inline ertest::Run auditlogPy(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"python3", sourceDir() + "/rm/AuditRM/tests/auditlog.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ertest::run(argv);
}

// Waits until an enumerate of the class answers.
inline bool answering(const char *cls = "QOR.AuditLog")
{
    return ertest::eventually([&] { return ertest::first(ertest::dizcall({"enumerate", cls}).out, "error") == "0"; });
}

// The daemon stopped (asked: the controller leaves it down), then `between`, then started
// again and answering.
template <class F>
bool restart(F between)
{
    ertest::run({"/usr/sbin/kestiv/bin/svcdown", "-s", kSubsystem});
    // Down only once the controller calls it inoperative (not while it stops).
    if (!ertest::eventually([] {
            return ertest::run({"/usr/sbin/kestiv/bin/svcls", "-s", kSubsystem}).out.find("inoperative") !=
                   std::string::npos;
        }))
        return false;
    between();
    ertest::run({"/usr/sbin/kestiv/bin/svcup", "-s", kSubsystem});
    return answering();
}

} // namespace audittest
