// The domain settings: the one resource of "QOR.DmsCtrl", made by the class at its first
// start and read back from row 0 at every later one; the class keeps its two settings as
// words that the other classes read.
#include <stdlib.h>

#include <memory>
#include <new>

#include <RMValue.h>

#include "DmsCtrlRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

constexpr zt_uint32_t kDefAddUnregNode = 0;
constexpr zt_uint32_t kDefResVariety = 1;

RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("AddUnrecognizedNodes"), ZT_UINT32, nullptr, nullptr, 0, 0x13},
    {const_cast<char *>("MaxNumNodesInDomain"), ZT_INT32, nullptr, nullptr, 0, 0x33},
};

const rmsk::ClassValues kValues = {
    "QOR.DmsCtrl", classVariety, 1, persResAttrs, 5, classDynAttrs, 3, resConfigChanged, 1,
    kClassConfigChanged, 0, true, false, kCommonErrors,
};

// Row 0's "MaxNumNodesInDomain"; throws the registry's exceptions.
int readMaximum(RMBaseTable *table)
{
    zt_value_t v;
    v.val_uint64 = 0;
    table->getFieldByIndex(0, "MaxNumNodesInDomain", &v);
    return v.val_int32;
}

} // namespace

const rmsk::ClassValues &dmsCtrlValues()
{
    return kValues;
}

DmsCtrlRccp::DmsCtrlRccp(const char *className, rm_object_type, rmsk::Rmcp *rmcp)
    : DmsRccp(&kValues, rmcp), itsMaxNodes(-1), itsAddUnrecognized(kDefAddUnregNode)
{
    (void)className; // the factory passes the class's own name
    RMBaseTable *table = getTable();
    RMTableMetadata *meta = table->getMetadata(0);
    const int rows = meta ? meta->number_of_rows : 0;
    table->freeMetadata(meta);
    zt_resource_handle_t handle{};
    if (rows == 0) {
        itsAddUnrecognized.store(kDefAddUnregNode);
        makeResourceHandles(0, 1, 1, &handle);
        std::unique_ptr<zt_array_t, decltype(&free)> nodes(
            RMMakeArrayImm(ZT_UINT64, 1, static_cast<zt_uint64_t>(getRmcp()->getNodeId())), free);
        zt_value_t h, variety, flag, maximum, ids;
        h.ptr_rsrc_handle = &handle;
        variety.val_uint64 = 0;
        variety.val_uint32 = kDefResVariety;
        flag.val_uint64 = 0;
        flag.val_uint32 = itsAddUnrecognized.load();
        maximum.val_uint64 = 0;
        maximum.val_int32 = itsMaxNodes.load();
        ids.ptr_array = nodes.get();
        table->addRowV(5, "ResourceHandle", &h, ZT_RSRC_HANDLE_PTR, "Variety", &variety, ZT_UINT32,
                       "AddUnrecognizedNodes", &flag, ZT_UINT32, "MaxNumNodesInDomain", &maximum, ZT_INT32,
                       "NodeIDs", &ids, ZT_UINT64_ARRAY);
    } else {
        // Only row 0 is the domain's settings.
        itsMaxNodes.store(readMaximum(table));
        zt_value_t h, variety, flag;
        h.ptr_rsrc_handle = nullptr;
        variety.val_uint64 = 0;
        flag.val_uint64 = 0;
        table->getFieldsByIndexV(0, 3, "ResourceHandle", &h, "Variety", &variety, "AddUnrecognizedNodes", &flag);
        if (h.ptr_rsrc_handle)
            handle = *h.ptr_rsrc_handle;
        free(h.ptr_rsrc_handle);
        itsAddUnrecognized.store(flag.val_uint32);
    }
    try {
        makeRcp(&handle);
    } catch (const std::bad_alloc &) {
        throw RMOperError("DmsCtrlRccp::DmsCtrlRccp", __LINE__, __FILE__, "new DmsCtrlRccp", 0);
    }
    notification().clearAll();
    monitoring().clearAll();
}

rmsk::Rcp *DmsCtrlRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new DmsCtrlRcp(handle, this);
}

void DmsCtrlRccp::refreshConfig(RMSimpleResponse *response)
{
    Operation op("refreshConfig");
    try {
        // The row is read again from the registry: an administrator changed it there,
        // past this process's copy of the node's rows.
        if (auto *cached = dynamic_cast<RMCachedTable *>(getTable()))
            cached->invalidateCache(1);
        itsMaxNodes.store(readMaximum(getTable()));
    } catch (const std::exception &e) {
        // The last value read stays: a failed read does not lift the domain's limit.
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(320, "refreshConfig", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    dmsrminfo_trace("DmsCtrlRccp::refreshConfig: MaxNumNodesInDomain %d", itsMaxNodes.load());
    response->simpleResponse(nullptr);
}

DmsCtrlRcp::DmsCtrlRcp(const zt_resource_handle_t *handle, DmsCtrlRccp *rccp) : DmsRcp(handle, rccp) {}

cu_error_t *DmsCtrlRcp::checkValue(const rm_attribute_value_t &value)
{
    if (value.rm_attribute_id == DMSCTRL_ADD_UNRECOGNIZED_NODES && value.rm_value.val_uint32 > 1)
        return pkg_error(267, 54, "setAttributeValues", nullptr);
    return nullptr;
}

void DmsCtrlRcp::setWritten(const rm_attribute_value_t *values, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        if (values[i].rm_attribute_id == DMSCTRL_ADD_UNRECOGNIZED_NODES)
            static_cast<DmsCtrlRccp *>(getRccp())->setAddUnrecognizedFlag(values[i].rm_value.val_uint32);
}

} // namespace dmsrm
