// mcprobe: runs the mc_ calls named on its command line, in order, on one session, and
// prints one block of key=value lines per call (call, result, message).
//
//   mcprobe start1|start2 [OPTIONS] [local|env|ip HOST...] [-- CALL...]
//
// OPTIONS: a number (the session options). CALLs: status, getfd, freefd N, dispatch,
// sleep MS, waitintr (polls the status until the session is interrupted, at most 60 s),
// end. Without CALLs: status, then end. Exit status: 0 when every call gave 0, else 1;
// 2 for a bad command line.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <mc_api.h>

#include "mc_errmsg.h"

namespace {

bool report(const char *call, int rc)
{
    printf("call=%s\nresult=%d\n", call, rc);
    if (rc != 0)
        printf("message=%s\n", mctest::errmsg().c_str());
    fflush(stdout);
    return rc == 0;
}

int usage()
{
    fprintf(stderr, "usage: mcprobe start1|start2 [OPTIONS] [local|env|ip HOST...] [-- CALL...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string start = argv[1];
    if (start != "start1" && start != "start2")
        return usage();
    int i = 2;
    mc_session_opts_t opts = 0;
    if (i < argc && argv[i][0] >= '0' && argv[i][0] <= '9')
        opts = mc_session_opts_t(strtoul(argv[i++], nullptr, 0));
    std::vector<zt_contact_t> contacts;
    if (i < argc && strcmp(argv[i], "local") == 0) {
        contacts.push_back({ZT_CONTACT_LOCAL, {}});
        ++i;
    } else if (i < argc && strcmp(argv[i], "env") == 0) {
        contacts.push_back({ZT_CONTACT_ENV_VAR, {}});
        ++i;
    } else if (i < argc && strcmp(argv[i], "ip") == 0) {
        for (++i; i < argc && strcmp(argv[i], "--") != 0; ++i) {
            zt_contact_t c{};
            c.type = ZT_CONTACT_IP;
            c.point.IP_point.name = argv[i];
            contacts.push_back(c);
        }
    }
    if (i < argc && strcmp(argv[i], "--") == 0)
        ++i;
    std::vector<std::string> calls(argv + i, argv + argc);
    if (calls.empty())
        calls = {"status", "end"};

    mc_sess_hndl_t h = 0;
    const int rc = start == "start1" ? mc_start_session_1(contacts.empty() ? nullptr : contacts.data(),
                                                          zt_uint32_t(contacts.size()), opts, &h)
                                     : mc_start_session_2(contacts.empty() ? nullptr : contacts.data(),
                                                          zt_uint32_t(contacts.size()), opts, &h);
    bool ok = report(start == "start1" ? "mc_start_session_1" : "mc_start_session_2", rc);
    if (rc != 0)
        return 1;
    int fd = -1;
    for (size_t k = 0; k < calls.size(); ++k) {
        const std::string &c = calls[k];
        if (c == "status" || c == "waitintr") {
            mc_sess_status_t st = 0;
            int r = mc_session_status_2(h, &st);
            for (int n = 0; c == "waitintr" && r == 0 && st != MC_SESS_STATUS_INTRPT && n < 600; ++n) {
                usleep(100000);
                r = mc_session_status_2(h, &st);
            }
            ok &= report("mc_session_status_2", r);
            printf("status=%s\n", st == MC_SESS_STATUS_INTRPT ? "MC_SESS_STATUS_INTRPT" : "MC_SESS_STATUS_NONE");
            fflush(stdout);
        } else if (c == "getfd") {
            ok &= report("mc_get_descriptor_1", mc_get_descriptor_1(h, &fd));
            printf("fd=%d\n", fd);
        } else if (c == "freefd" && k + 1 < calls.size()) {
            ok &= report("mc_free_descriptor_1", mc_free_descriptor_1(h, atoi(calls[++k].c_str())));
        } else if (c == "dispatch") {
            ok &= report("mc_dispatch_1", mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT));
        } else if (c == "sleep" && k + 1 < calls.size()) {
            usleep(useconds_t(atoi(calls[++k].c_str())) * 1000);
        } else if (c == "end") {
            ok &= report("mc_end_session_1", mc_end_session_1(h));
        } else {
            return usage();
        }
    }
    return ok ? 0 : 1;
}
