// What the pre-managed and managed node classes call of the hardware control classes:
// the node's resource of "QOR.NodeHwCtrl" made, updated, read and removed from their own
// attribute lists, its power status, and the power status callback. Made by a class at its
// construction over the two class control points found by name; without the node class
// every operation traces "<operation>: NodeHwCtrlRccp is null" and fails (-1, none, 127).
#ifndef DMSRM_NODEHWCTRLIFACE_H
#define DMSRM_NODEHWCTRLIFACE_H

#include <vector>

#include "NodeHwCtrlRccp.h"

struct strent;

namespace dmsrm {

class HwCtrlPointRccp;

// The console's CEC list callback: (argument, a text not used, the CECs' MTMS names).
using CECListCB = void (*)(void *argument, char *unused, strent *cecs);

// The source kinds of createNodeHwCtrlData.
constexpr int kFromPreManagedNode = 1, kFromManagedNode = 2;

class NodeHwCtrlIface {
public:
    explicit NodeHwCtrlIface(kestiv_rmf::RMRmcp *rmcp);
    NodeHwCtrlIface(NodeHwCtrlRccp *nodes, HwCtrlPointRccp *points) : itsNodes(nodes), itsPoints(points) {}
    virtual ~NodeHwCtrlIface() = default;

    // The attributes of the source class's list that map to the node class's (type and
    // value as given, not copied), in list order; none for another source kind (traced).
    std::vector<rm_attribute_value_t> createNodeHwCtrlData(const rm_attribute_value_t *values, unsigned int count,
                                                           int sourceKind);
    // The class operations; an error is traced and released. 0, or -1.
    int createOrUpdateNodeHwCtrlRsrc(const char *hostname, std::vector<rm_attribute_value_t> &data);
    int removeNodeHwCtrlRsrc(const char *hostname);
    // Attributes 3 to 15 of the node (free with freeNodeHwCtrlAttrData); none with *err
    // null when there is no such node, none with *err set when the read failed.
    std::vector<rm_attribute_value_t> getNodeHwCtrlAttrData(const char *hostname, cu_error_t **err);
    static void freeNodeHwCtrlAttrData(std::vector<rm_attribute_value_t> &data);
    zt_uint32_t getPowerStatus(const char *hostname);
    int setPowerStatusChangeCB(PowerStatusChangeCB function, void *argument);

    // Sets a CEC's key on its service processor: 0 set, else failed. There is no console
    // service processor on this platform, so no key is ever set: 1 (a test sets its own).
    virtual int setKeyOnCEC(const char *unused, const char *cec, const char *keyText, int keyLength);
    // Keeps the CEC-list callback with the hardware control point class (nothing here
    // delivers a list): 0, or -1 without that class.
    int setCECListCB(CECListCB function, void *argument);

    NodeHwCtrlRccp *nodes() { return itsNodes; }

private:
    NodeHwCtrlRccp *itsNodes;
    HwCtrlPointRccp *itsPoints;
};

} // namespace dmsrm

#endif
