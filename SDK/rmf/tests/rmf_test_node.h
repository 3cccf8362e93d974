// A node of the harness as the framework's hosted tests need it: the standalone cluster
// IW with a node id, and the class database an installation assembles (test.json's
// classes and RMFTest's Test.Widget, written as class definition files by dizcdb and
// merged by classdbgen). Hosted tests only: these are the system's paths.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <cu_locale.h>

namespace rmftest {

constexpr const char *kNodeId = "0123456789abcdef";
constexpr unsigned long long kNodeIdValue = 0x0123456789abcdefULL;

inline int shell(const std::string &command)
{
    const int st = system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

inline void node_setup()
{
    for (const char *d : {"/var/zt", "/var/zt/cfg", "/var/zt/lck", "/var/zt/IW", "/var/zt/IW/cfg", "/var/zt/IW/lck",
                          "/var/zt/IW/lck/mc", "/var/zt/IW/soc", "/var/zt/IW/soc/mc", "/var/zt/IW/registry"})
        mkdir(d, 0755);
    std::ofstream("/var/zt/cfg/current_cluster") << "IW\n";
    std::ofstream("/var/zt/IW/cfg/nodedef.cfg") << "1 node1 node1 IW IW\n";
    std::ofstream("/etc/zt_node_id") << kNodeId << "\n";
    std::ofstream("/var/zt/cfg/zt_node_id") << kNodeId << "\n";
}

// /var/zt/IW/cfg/mc.cdb from the staged descriptions; 0 when done.
inline int assemble_cdb()
{
    return shell("set -e; d=$(mktemp -d); "
                 "/usr/lib/zt-test/dizcdb mkcdef /usr/lib/zt-test/cdb/test.json $d/in $d/m1 2>/dev/null; "
                 "/usr/lib/zt-test/dizcdb mkcdef /usr/lib/zt-test/cdb/rmftest.json $d/in $d/m2; "
                 "cat $d/m1 $d/m2 > $d/classids.map; "
                 "DIZ_CLASSDBGEN_INPUT_DIRECTORY=$d/in DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/var/zt/IW/cfg "
                 "DIZ_CLASSDBGEN_OUTPUT_FILENAME=mc.cdb /usr/sbin/kestiv/bin/classdbgen $d/classids.map >/dev/null; "
                 "rm -rf $d");
}

// The start of a suite over a real rm_init for RMFTest: the trace file (8 MiB, "_RMF"
// Errors and Info at level 1), the node, the class database, UTF-8 texts; 0 when done.
inline int rm_init_node(const std::string &trace)
{
    setenv("ZT_TR_FILENAME", trace.c_str(), 1);
    setenv("ZT_TR_SIZE", "8388608", 1);
    setenv("ZT_TR_TRACE_LEVELS", "_RMF:Errors=1,_RMF:Info=1", 1);
    node_setup();
    const int rc = assemble_cdb();
    cu_assume_utf8_1();
    return rc;
}

} // namespace rmftest
