// The node as the framework sees it: by default the system's (the cluster files and node
// id through the utility library, class ids through the RM API library, resource ids
// under /var/zt/lck, trees and version files below /var/zt). The fuzz target and tests
// that must not touch those paths put their own node in place before the first control
// point is made and take it away after the last one is gone; nothing else uses it.
#pragma once

#include <string>

#include <cu_cluster.h>
#include <zt.h>

namespace rmfi {

struct NodeSeam {
    const char *root;        // the directory that stands for "/" in the /var/zt paths
    const char *clusterName; // "IW" for a standalone node
    const char *clusterId;
    int nodeNumber;
    zt_uint64_t nodeId;
    // Class ids and names, as the library's services answer them (0 or its code).
    int (*classId)(const char *name, unsigned short *id);
    int (*className)(unsigned short id, char *buffer, unsigned int size);
};

// The node in use: null for the system's. Not for use while a control point exists.
void setNodeSeam(const NodeSeam *seam);
const NodeSeam *nodeSeam();

// A path of the system ("/var/zt/...") under the seam's root.
std::string systemPath(const std::string &path);

// count new resource ids of node: the utility library's generator, or a counter of the
// process under a seam. 0 or the library's code.
int newResourceIds(zt_uint64_t node, zt_resource_id_t *ids, zt_uint32_t count);

} // namespace rmfi
