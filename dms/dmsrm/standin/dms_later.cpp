// Stand-ins of the classes still to be built (see dms_later.h): the family's class over
// each class's real tables. A class of no resources has only its class table and answers
// enumerate, select and validate as the framework does.
#include <string.h>

#include "dms_later.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// Serves "QOR.PreManagedNode" from a static attribute table and the family's shared operations.
// makeLaterClass finds the name's row through laterValues and builds a LaterRccp over it, which
// loads its resources as it is constructed and makes a LaterRcp for a handle. Its enumerate,
// select and validate requests go to the family or to the framework, depending on whether a
// resource table exists.
#define STR(name, props) {const_cast<char *>(name), ZT_CHAR_PTR, nullptr, nullptr, 0, props}
#define HEAD                                                                                 \
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},   \
    {                                                                                        \
        const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32                  \
    }

// HEAD fills places 0 and 1, so "Hostname" stands at 2 and "Name" at 8; inserting or moving an
// entry shifts the places of those after it.
RMPersAttrDef preManagedNodeAttrs[] = {
    HEAD,
    STR("Hostname", 0x07),
    STR("InstallAdapterMacaddr", 0x0b),
    STR("HWType", 0x0b),
    STR("HWModel", 0x0b),
    STR("HWSerialNum", 0x0b),
    STR("LParID", 0x0b),
    STR("Name", 0x33),
    STR("ConsolePortNum", 0x0b),
    STR("ConsoleServerName", 0x0b),
    STR("HWControlPoint", 0x0b),
    STR("HWControlNodeId", 0x0b),
    STR("InstallOSName", 0x0b),
    STR("InstallDistributionVersion", 0x0b),
    STR("InstallDistributionName", 0x0b),
    STR("InstallKernelVersion", 0x0b),
    STR("InstallDiskType", 0x0b),
    STR("InstallDisk", 0x0b),
    STR("InstallMethod", 0x0b),
    STR("ConsoleMethod", 0x0b),
    STR("ConsoleServerNumber", 0x0b),
    STR("PowerMethod", 0x0b),
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    STR("InstallNYLVersion", 0x0b),
    STR("ManagementServer", 0x0b),
    STR("InstallAdapterType", 0x0b),
    STR("InstallAdapterSpeed", 0x0b),
    STR("InstallAdapterDuplex", 0x0b),
    STR("InstallPkgArchitecture", 0x0b),
};

#undef STR
#undef HEAD

// Works on true arrays only; on a pointer it would give a wrong count.
#define N(a) (sizeof(a) / sizeof((a)[0]))

// The literal counts 1, 3 and 1 are the lengths of classVariety, classDynAttrs and
// resConfigChanged, and must change with those arrays.
const rmsk::ClassValues kLater[] = {
    {"QOR.PreManagedNode", classVariety, 1, preManagedNodeAttrs, N(preManagedNodeAttrs), classDynAttrs, 3,
     resConfigChanged, 1, kClassConfigChanged, 0, true, false, kCommonErrors},
};
#undef N

class LaterRcp final : public DmsRcp {
public:
    using DmsRcp::DmsRcp;
};

class LaterRccp final : public DmsRccp {
public:
    // Loading waits for this constructor body because, while DmsRccp is being constructed, a
    // virtual call cannot reach overrides such as makeRcp below.
    LaterRccp(const rmsk::ClassValues *values, rmsk::Rmcp *rmcp) : DmsRccp(values, rmcp) { loadResources(); }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override { return new LaterRcp(handle, this); }

    // Without a resource table these are the framework's answers (nothing, or 0x10008).
    void enumerateResources(RMEnumResourcesResponse *response) override
    {
        // The qualified names turn off virtual dispatch; an unqualified call would enter this
        // override again without end.
        if (getTable())
            DmsRccp::enumerateResources(response);
        else
            RMRccp::enumerateResources(response);
    }
    void enumerateSelectResources(RMEnumResourcesResponse *response, char *select) override
    {
        if (getTable())
            DmsRccp::enumerateSelectResources(response, select);
        else
            RMRccp::enumerateSelectResources(response, select);
    }
    void validateResourceHandles(RMValidateResourceHandlesResponse *response, zt_resource_handle_t *handles,
                                 unsigned int count) override
    {
        if (getTable())
            DmsRccp::validateResourceHandles(response, handles, count);
        else
            RMRccp::validateResourceHandles(response, handles, count);
    }
};

} // namespace

const rmsk::ClassValues *laterValues(const char *className)
{
    // Iterates by reference so that the pointer returned is into kLater itself and stays valid
    // after the loop. A null className matches no row.
    for (const rmsk::ClassValues &v : kLater)
        if (className && strcmp(v.className, className) == 0)
            return &v;
    return nullptr;
}

rmsk::Rccp *makeLaterClass(const char *className, rmsk::Rmcp *rmcp)
{
    const rmsk::ClassValues *values = laterValues(className);
    return values ? new LaterRccp(values, rmcp) : nullptr;
}

} // namespace dmsrm
