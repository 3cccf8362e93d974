// Stand-ins of the association and condition classes (see er_later.h). Their attribute
// tables are the real ones, so that the rows a later daemon finds are its own.
#include <stdio.h>

#include <string>

#include "er_later.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

enum : unsigned int { kTraceRecord = 290, kTraceNotice = 291 };

zt_uint32_t g_one = 1;
zt_uint32_t g_zero = 0;
zt_int32_t g_scope = 1;

RMPersAttrDef classAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x32},
    {const_cast<char *>("ResourceType"), ZT_UINT32, nullptr, &g_zero, 0, 0x30},
};
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
};

RMPersAttrDef associationAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x32},
    {const_cast<char *>("ActiveFlag"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("ConditionHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("EventResponseHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
RMDynAttrDef associationDyn[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

RMPersAttrDef conditionAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_zero, 0, 0x32},
    {const_cast<char *>("ResourceClass"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("DynamicAttribute"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("EventExpression"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("EventDescription"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x09},
    {const_cast<char *>("RearmExpression"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("RearmDescription"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x09},
    {const_cast<char *>("SelectionString"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("ImmediateEvaluate"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("Severity"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("NodeNames"), ZT_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("ManagementScope"), ZT_INT32, nullptr, &g_scope, 0, 0x0b},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
RMDynAttrDef conditionDyn[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("MonitorStatus"), ZT_SD_PTR, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("EventOccurred"), ZT_SD_PTR, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

const rmsk::ErrorTable kErrors = {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 4}};

const rmsk::ClassValues kAssociation = {
    "QOR.Association", classAttrs, 2, associationAttrs, 7, dynClassAttrs, 3, associationDyn, 1,
    2, 0, false, false, kErrors,
};
const rmsk::ClassValues kCondition = {
    "QOR.Condition", classAttrs, 2, conditionAttrs, 15, dynClassAttrs, 3, conditionDyn, 3,
    2, 0, false, false, kErrors,
};

// One field's text in a traced record.
std::string fieldText(const zt_structured_data_element_t &e)
{
    char b[64];
    switch (e.data_type) {
    case ZT_INT32: snprintf(b, sizeof b, "%d", e.value.val_int32); return b;
    case ZT_UINT32: snprintf(b, sizeof b, "%u", e.value.val_uint32); return b;
    case ZT_INT64: snprintf(b, sizeof b, "%lld", static_cast<long long>(e.value.val_int64)); return b;
    case ZT_CHAR_PTR: return std::string("\"") + (e.value.ptr_char ? e.value.ptr_char : "") + "\"";
    default: snprintf(b, sizeof b, "(type %d)", static_cast<int>(e.data_type)); return b;
    }
}

} // namespace

const rmsk::ClassValues &associationValues()
{
    return kAssociation;
}

const rmsk::ClassValues &conditionValues()
{
    return kCondition;
}

ConditionRccp::ConditionRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : rmsk::Rccp(&kCondition, rmcp)
{
    loadResources();
}

rmsk::Rcp *ConditionRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new rmsk::Rcp(handle, this);
}

int ConditionRccp::StartUp()
{
    return 0;
}

int ConditionRccp::makeAuditRecord(zt_structured_data_t *input)
{
    if (!input)
        return 0;
    // "record T C: f1 f2 ...": the template, the category, then the template's fields.
    std::string text = "record";
    if (input->element_count >= 3 && input->elements[2].data_type == ZT_UINT32 &&
        input->elements[1].data_type == ZT_UINT32)
        text += " " + std::to_string(input->elements[2].value.val_uint32) + " " +
                std::to_string(input->elements[1].value.val_uint32) + ":";
    for (zt_uint32_t i = 4; i < input->element_count; ++i)
        text += " " + fieldText(input->elements[i]);
    rmsk::traceText(kTraceRecord, "%s", text.c_str());
    return 0;
}

void ConditionRccp::processConnectionChange(rm_conn_changed_t state)
{
    rmsk::traceText(kTraceNotice, "processConnectionChange %d", static_cast<int>(state));
}

void ConditionRccp::processClusterCfg(int level, int code, cu_error_t *)
{
    rmsk::traceText(kTraceNotice, "processClusterCfg level %d code 0x%x", level, code);
}

AssociationRccp::AssociationRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : rmsk::Rccp(&kAssociation, rmcp)
{
    loadResources();
}

rmsk::Rcp *AssociationRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new rmsk::Rcp(handle, this);
}

int AssociationRccp::StartUp()
{
    auto *condition = dynamic_cast<ConditionRccp *>(getSkRmcp()->findRccpByName("QOR.Condition"));
    return condition ? condition->StartUp() : 0;
}

int AssociationRccp::deleteRHfromTable(int, zt_resource_handle_t *)
{
    return 0;
}

} // namespace riru
