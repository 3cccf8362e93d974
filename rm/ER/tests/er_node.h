// A harnessed node as the event response tests need it in process: the framework tests'
// node (the standalone cluster IW with a node id) and the class database assembled from
// the installed class definition files (rmdefs/*.cdef and classids.map, as an installation
// assembles them). Hosted tests only: these are the system's paths.
#pragma once

#include <stdlib.h>

#include <string>

#include <cu_locale.h>

#include "rmf_test_node.h"

namespace ertest {

using rmftest::kNodeIdValue;
using rmftest::shell;

// The node, the class database and the trace file (Errors and Info of "_ERD", Errors of
// "_RMF", at 1); 0 when done.
inline int node_setup(const std::string &trace)
{
    setenv("ZT_TR_FILENAME", trace.c_str(), 1);
    setenv("ZT_TR_SIZE", "8388608", 1);
    setenv("ZT_TR_TRACE_LEVELS", "_ERD:Errors=1,_ERD:Info=1,_RMF:Errors=1", 1);
    rmftest::node_setup();
    cu_assume_utf8_1();
    return shell("DIZ_CLASSDBGEN_INPUT_DIRECTORY=/usr/sbin/kestiv/cfg/rmdefs DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/var/zt/IW/cfg "
                 "DIZ_CLASSDBGEN_OUTPUT_FILENAME=mc.cdb /usr/sbin/kestiv/bin/classdbgen "
                 "/usr/sbin/kestiv/cfg/classids.map >/dev/null");
}

// The manager's registry tree made afresh.
inline int fresh_tree()
{
    return shell("rm -rf /var/zt/IW/registry/local_tree");
}

} // namespace ertest
