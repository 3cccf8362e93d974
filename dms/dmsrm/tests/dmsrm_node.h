// A harnessed node as the domain server's in-process tests need it: the event response
// tests' node (the standalone cluster IW with a node id, the class database assembled
// from the installed class definition files), a second cluster directory PD1 with the same
// class database (a node in a peer domain, named by ZT_CLUSTER_NAME) and the domain
// server's run and log directories. Hosted tests only: these are the system's paths.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include <cu_error.h>

#include "er_node.h"
#include "rmf_test_records.h"

namespace dmstest {

using rmftest::kNodeIdValue;
using rmftest::shell;

// The node, the class database and the trace file (Errors and Info of "_DMD", Errors and
// Info at 2 of "_RMF", whose selections the tests read back); 0 when done.
inline int node_setup(const std::string &trace)
{
    if (const int rc = ertest::node_setup(trace))
        return rc;
    setenv("ZT_TR_TRACE_LEVELS", "_DMD:Errors=1,_DMD:Info=1,_RMF:Errors=1,_RMF:Info=2", 1);
    return shell("mkdir -p /var/zt/IW/run/mc/QOR.DomainRM /var/zt/IW/log/mc/QOR.DomainRM "
                 "/var/zt/PD1/cfg /var/zt/PD1/registry /var/zt/PD1/lck/mc /var/zt/PD1/soc/mc && "
                 "cp /var/zt/IW/cfg/mc.cdb /var/zt/PD1/cfg/ && "
                 "echo '1 node1 node1 PD1 PD1' > /var/zt/PD1/cfg/nodedef.cfg");
}

// The daemon's registry tree made afresh.
inline int fresh_tree()
{
    return shell("rm -rf /var/zt/IW/registry/local_tree");
}

// The recorded answers since the last call, one a line.
inline std::string answers()
{
    std::string s;
    for (const std::string &c : rmftest::calls())
        s += c + "\n";
    rmftest::calls().clear();
    return s;
}

// The error number and text of an error object; the object released.
struct Err {
    int id = 0;
    std::string text;
};
inline Err taken(cu_error_t *e)
{
    Err r;
    if (e) {
        r.id = e->cu_error_id;
        r.text = rmftest::line_of(e);
        cu_rel_error_1(e);
    }
    return r;
}

} // namespace dmstest
