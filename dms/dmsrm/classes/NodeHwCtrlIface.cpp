// The hardware control interface of the node classes (see NodeHwCtrlIface.h).
#include "NodeHwCtrlIface.h"
#include "HwCtrlPointRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// Source id -> node hardware control id, per source kind (pre-managed, managed).
struct Map {
    // Two source columns, because the classes number the same attribute differently from 20 on: 21
    // means ConsoleServerNumber for a pre-managed node but ConsoleMethod for a managed one.
    int pre, managed, hw;
};
// A source id found in no row of its column is dropped without a trace, 8 for instance. Within a
// column each id stands once, so an attribute yields at most one entry.
constexpr Map kMap[] = {
    {2, 2, NHC_HOSTNAME},
    {3, 3, NHC_INSTALL_ADAPTER_MACADDR},
    {4, 4, NHC_HW_TYPE},
    {5, 5, NHC_HW_MODEL},
    {6, 6, NHC_HW_SERIAL_NUM},
    {7, 7, NHC_LPAR_ID},
    {9, 9, 14},  // ConsolePortNum
    {10, 10, 11}, // ConsoleServerName
    {11, 11, NHC_HW_CONTROL_POINT},
    {12, 12, NHC_HW_CONTROL_NODE_ID},
    {20, 21, 13}, // ConsoleMethod
    {21, 22, 12}, // ConsoleServerNumber
    {22, 23, NHC_POWER_METHOD},
};

bool present(const NodeHwCtrlRccp *nodes, const char *operation)
{
    if (!nodes)
        dmsrminfo_trace("%s: NodeHwCtrlRccp is null", operation);
    return nodes != nullptr;
}

// Takes over err: it is traced, then released, and the caller may afterwards only compare its own
// pointer with null. A null err does nothing.
void release(const char *operation, cu_error_t *err)
{
    if (err) {
        rmsk::traceError(360, operation, __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
}

} // namespace

// Both lookups happen once, here: a class registered later stays unseen by this object. A name
// that is not found, or that belongs to another type, leaves a null pointer, which the operations
// test before use.
NodeHwCtrlIface::NodeHwCtrlIface(RMRmcp *rmcp)
    : itsNodes(dynamic_cast<NodeHwCtrlRccp *>(rmcp->findRccpByName("QOR.NodeHwCtrl"))),
      itsPoints(dynamic_cast<HwCtrlPointRccp *>(rmcp->findRccpByName("QOR.HwCtrlPoint")))
{
}

std::vector<rm_attribute_value_t> NodeHwCtrlIface::createNodeHwCtrlData(const rm_attribute_value_t *values,
                                                                        unsigned int count, int sourceKind)
{
    std::vector<rm_attribute_value_t> out;
    if (sourceKind != kFromPreManagedNode && sourceKind != kFromManagedNode) {
        dmsrminfo_trace("Invalid rsrcType %d passed to createnodeHwCtrlData", sourceKind);
        return out;
    }
    for (unsigned int i = 0; i < count; ++i)
        for (const Map &m : kMap)
            if (values[i].rm_attribute_id == (sourceKind == kFromManagedNode ? m.managed : m.pre)) {
                // Copies the entry but not what its value points to, so the result must not
                // outlive the caller's list and must not go to freeNodeHwCtrlAttrData. Example: a
                // managed node's id 22 goes out as 12 with its string pointer unchanged.
                rm_attribute_value_t v = values[i];
                v.rm_attribute_id = m.hw;
                out.push_back(v);
            }
    return out;
}

int NodeHwCtrlIface::createOrUpdateNodeHwCtrlRsrc(const char *hostname, std::vector<rm_attribute_value_t> &data)
{
    if (!present(itsNodes, "createOrUpdateNodeHwCtrlRsrc"))
        return -1;
    cu_error_t *err = nullptr;
    const int rc = itsNodes->createOrUpdateNodeHwCtrlRsrc(hostname, data.data(), static_cast<unsigned int>(data.size()),
                                                          &err);
    release("createOrUpdateNodeHwCtrlRsrc", err);
    // Success needs both signs, a zero code and no error, so an error that comes along with code 0
    // still gives -1.
    return rc == 0 && !err ? 0 : -1;
}

int NodeHwCtrlIface::removeNodeHwCtrlRsrc(const char *hostname)
{
    if (!present(itsNodes, "removeNodeHwCtrlRsrc"))
        return -1;
    cu_error_t *err = nullptr;
    const int rc = itsNodes->removeNodeHwCtrlRsrc(hostname, &err);
    release("removeNodeHwCtrlRsrc", err);
    return rc == 0 && !err ? 0 : -1;
}

std::vector<rm_attribute_value_t> NodeHwCtrlIface::getNodeHwCtrlAttrData(const char *hostname, cu_error_t **err)
{
    *err = nullptr;
    // The error set here keeps a missing class apart from a missing node, which gives an empty
    // list with a null error.
    if (!present(itsNodes, "getNodeHwCtrlAttrData")) {
        *err = pkg_common_error(0x10001, "getNodeHwCtrlAttrData", nullptr);
        return {};
    }
    return itsNodes->getNodeHwCtrlAttrData(hostname, err);
}

void NodeHwCtrlIface::freeNodeHwCtrlAttrData(std::vector<rm_attribute_value_t> &data)
{
    // Clearing the list after the values are freed makes a second call on it harmless. Meant for
    // lists from getNodeHwCtrlAttrData, whose values belong to the caller.
    if (!data.empty())
        rmsk::Rccp::freeAttrs(data.data(), static_cast<unsigned int>(data.size()));
    data.clear();
}

zt_uint32_t NodeHwCtrlIface::getPowerStatus(const char *hostname)
{
    if (!present(itsNodes, "getPowerStatus"))
        return kPowerUnknown;
    return itsNodes->getPowerStatus(hostname);
}

int NodeHwCtrlIface::setPowerStatusChangeCB(PowerStatusChangeCB function, void *argument)
{
    if (!present(itsNodes, "setPowerStatusChangeCB"))
        return -1;
    // There is one slot, so a new callback replaces the one before, and a null function switches
    // the notification off.
    itsNodes->setPowerStatusChangeCB(function, argument);
    return 0;
}

int NodeHwCtrlIface::setKeyOnCEC(const char *, const char *, const char *, int)
{
    dmsrminfo_trace("Inside setKeyOnCEC, about to execute the command");
    // No console service processor to take the key: reporting it set would leave every
    // partition of the CEC unable to sign.
    dmsrminfo_trace("Inside setKeyOnCEC, back from command");
    return 1;
}

int NodeHwCtrlIface::setCECListCB(CECListCB function, void *argument)
{
    if (!itsPoints) {
        dmsrminfo_trace("setCECListCB: HwCtrlPointRccp is null");
        return -1;
    }
    // Stored as the slot's plain function; whoever delivers a list calls it as a CECListCB.
    itsPoints->consoleList().function = reinterpret_cast<void (*)(void *)>(reinterpret_cast<void (*)()>(function));
    // The function and its argument belong together: the argument is handed back as the first
    // parameter of the callback, so both are replaced in the same call.
    itsPoints->consoleList().argument = argument;
    return 0;
}

} // namespace dmsrm
