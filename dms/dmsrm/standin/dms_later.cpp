// Stand-ins of the classes still to be built (see dms_later.h): the family's class over
// each class's real tables. A class of no resources (the node authentication class) has
// only its class table and answers enumerate, select and validate as the framework does.
#include <string.h>

#include "dms_later.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// The node authentication class's one dynamic class attribute.
RMDynAttrDef nodeAuthenticateDyn[] = {
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};

#define N(a) (sizeof(a) / sizeof((a)[0]))

const rmsk::ClassValues kLater[] = {
    {"QOR.NodeAuthenticate", classVariety, 1, nullptr, 0, nodeAuthenticateDyn, 1, nullptr, 0, 0, -1, true, false,
     kCommonErrors},
};
#undef N

class LaterRcp final : public DmsRcp {
public:
    using DmsRcp::DmsRcp;
};

class LaterRccp final : public DmsRccp {
public:
    LaterRccp(const rmsk::ClassValues *values, rmsk::Rmcp *rmcp) : DmsRccp(values, rmcp) { loadResources(); }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override { return new LaterRcp(handle, this); }

    // Without a resource table these are the framework's answers (nothing, or 0x10008).
    void enumerateResources(RMEnumResourcesResponse *response) override
    {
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
