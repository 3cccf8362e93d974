// The host resource manager's catalog description and the binding of its error routines.
#include <rm_pkgerr.h>

#include "HostRMMessages.h"

namespace hostrm {

namespace {

const tr_detail_level_t *traceLevels()
{
    kestiv_base::CTraceComponent *c = rmsk::trace();
    return c ? c->getDetailArray() : nullptr;
}

const pkg_binding_t kBinding = {kCatalogName, cu_mesgtbl_HostRM_set, kMessageCount, cu_badid_HostRM_set, "_HOD",
                                traceLevels, "HostRM"};

zt_uint32_t g_one = 1;

} // namespace

kestiv_rmf::RMPersAttrDef classVariety[1] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
kestiv_rmf::RMDynAttrDef classEvents[3] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 0},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 0},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 0},
};

HostRMServices::~HostRMServices() = default;

const rmsk::Catalog &catalog()
{
    static const rmsk::Catalog c = {kCatalogName, 1, cu_mesgtbl_HostRM_set, kMessageCount + 1, cu_badid_HostRM_set};
    return c;
}

void bindErrors()
{
    pkg_bind(&kBinding);
}

HostRMServices *servicesOf(rmsk::Rmcp *rmcp)
{
    auto *s = dynamic_cast<HostRMServices *>(rmcp);
    if (!s)
        throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "HostRMServices", 0);
    return s;
}

} // namespace hostrm
