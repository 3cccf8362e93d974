// A plug-in of the three entries for the domain server's tests, loaded by path like any
// other ("/opt/nyl/lib/libtestpw_power.so"): each node's answer comes from a table the
// test fills (through testpw_state, which the test finds in the same loaded library), and
// each call is logged as "action point host,host..." with the thread that made it.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "hc_plugin.h"
#include "testpw_plugin.h"

namespace {
TestPwState g_state;
} // namespace

extern "C" {

ZT_EXPORT TestPwState *testpw_state(void)
{
    return &g_state;
}

ZT_EXPORT int hc_init(void)
{
    std::lock_guard<std::mutex> lock(g_state.mutex);
    ++g_state.inits;
    return 0;
}

ZT_EXPORT int hc_cleanup(void)
{
    std::lock_guard<std::mutex> lock(g_state.mutex);
    ++g_state.cleanups;
    return 0;
}

ZT_EXPORT int hc_action(char *action, hwcp_t *request)
{
    std::lock_guard<std::mutex> lock(g_state.mutex);
    TestPwCall call;
    call.action = action;
    call.point = request->name ? request->name : "";
    call.debug = request->debug;
    call.thread = pthread_self();
    int rc = 0;
    for (hwcp_node_t *n = request->nodes; n; n = n->next) {
        call.hosts.push_back(n->hostname);
        call.ids.push_back(n->nodeid ? n->nodeid : "");
        auto it = g_state.answers.find(n->hostname);
        if (it == g_state.answers.end()) {
            n->rc = -1;
            cu_pkg_error_1(&n->error, 1, nullptr, "HCtest.cat", 1, 1, "no answer for %1$s\n", n->hostname);
            rc = 1;
            continue;
        }
        n->rc = 0;
        n->result = strdup(it->second.c_str());
    }
    g_state.calls.push_back(call);
    return rc;
}

} // extern "C"
