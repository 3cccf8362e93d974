// The management server class's stand-in: its tables as the class defines them, its
// resources as stored, the skeleton's answers.
#include "NYLAgentRMMessages.h"
#include "msserver_later.h"

using namespace kestiv_rmf;

namespace nylagent {

namespace {

zt_uint32_t g_one = 1;
RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Hostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("ManagerType"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("LocalHostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("MgmtSvrNodeID"), ZT_UINT64, nullptr, nullptr, 0, 0x2a},
};
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 1},
};

// Errors: 2652-000 for an id outside the definitions, 2652-022 for a read-only one,
// 2652-002 for a repeated one, 2652-006 for another data type, 2652-015 for a handle
// without a resource.
const rmsk::ClassValues kValues = {
    "QOR.ManagementServer", persClassAttrs, 1, persResAttrs, 8, dynClassAttrs, 3, dynResAttrs, 1, 2, 0, true, false,
    {{0x18000, 1}, {0x10005, 23}, {0x18004, 3}, {0x10014, 7}, {0x10008, 16}},
};

} // namespace

const rmsk::ClassValues &managementServerValues()
{
    return kValues;
}

ManagementServerRccp::ManagementServerRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp)
{
    loadResources();
}

rmsk::Rcp *ManagementServerRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new rmsk::Rcp(handle, this);
}

} // namespace nylagent
