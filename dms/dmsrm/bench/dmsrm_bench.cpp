// dmsrm_bench define: the time of one managed-node define as the domain grows, in process
// over a real rm_init (in the harness, the daemon's tree made afresh): defines up to 100,
// 500 and 1,000 nodes with 0, 10 and 50 node groups selecting every node ("*"), each define
// recomputing every selection group. The figure is the growth; no Debian program does this
// work to stand beside it. Per point: the 10 defines that reach it, min/median/max in
// microseconds, then the load average.
//   dmsrm_bench define
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <rmf.h>

#include "DMSRMRmcp.h"
#include "ManagedNodeRccp.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"
#include "dmsrm_node.h"
#include "rmf_test_records.h"

namespace {

rm_attribute_value_t str(int id, const char *s)
{
    rm_attribute_value_t v{id, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char *>(s);
    return v;
}

int runDefine()
{
    if (dmstest::node_setup("/tmp/dmsrm_bench.trace") != 0)
        return 1;
    setenv("ZT_TR_TRACE_LEVELS", "_DMD:Errors=1,_DMD:Info=0,_RMF:Errors=1,_RMF:Info=0", 1);
    dmsrm::startTrace();
    printf("groups nodes min_us median_us max_us\n");
    for (int groupCount : {0, 10, 50}) {
        if (dmstest::fresh_tree() != 0)
            return 1;
        rmftest::Records rec;
        auto *rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
        for (const char *cls : {"QOR.DmsCtrl", "QOR.HwCtrlPoint", "QOR.NodeHwCtrl", "QOR.ManagedNode", "QOR.NodeGroup"}) {
            cu_error_t *err = nullptr;
            if (!rmcp->createRCCP(const_cast<char *>(cls), &err)) {
                fprintf(stderr, "dmsrm_bench: %s: %s\n", cls, dmstest::taken(err).text.c_str());
                return 1;
            }
        }
        auto *nodes = dynamic_cast<dmsrm::ManagedNodeRccp *>(rmcp->findRccpByName("QOR.ManagedNode"));
        auto *groups = dynamic_cast<dmsrm::NodeGroupRccp *>(rmcp->findRccpByName("QOR.NodeGroup"));
        for (int g = 0; g < groupCount; ++g) {
            const std::string name = "G" + std::to_string(g);
            std::vector<rm_attribute_value_t> v = {str(2, name.c_str()), str(5, "*")};
            groups->defineResource(rec.defineResponse(), nullptr, v.data(), 2);
        }
        int defined = 0;
        for (int point : {100, 500, 1000}) {
            std::vector<double> us;
            while (defined < point) {
                const std::string host = "node" + std::to_string(defined);
                std::vector<rm_attribute_value_t> v = {str(2, host.c_str())};
                const auto t0 = std::chrono::steady_clock::now();
                nodes->defineResource(rec.defineResponse(), nullptr, v.data(), 1);
                const auto t1 = std::chrono::steady_clock::now();
                ++defined;
                if (defined > point - 10)
                    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            rmftest::calls().clear();
            std::sort(us.begin(), us.end());
            printf("%d %d %.0f %.0f %.0f\n", groupCount, point, us.front(), us[us.size() / 2], us.back());
            fflush(stdout);
        }
        if (dmsrm::numNodesInDomain() != 1000) {
            fprintf(stderr, "dmsrm_bench: %u nodes defined, not 1000\n", dmsrm::numNodesInDomain());
            return 1;
        }
        delete rmcp;
    }
    double load[1] = {-1};
    getloadavg(load, 1);
    printf("load %.2f\n", load[0]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "define") == 0)
        return runDefine();
    fprintf(stderr, "usage: dmsrm_bench define\n");
    return 2;
}
