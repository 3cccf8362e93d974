// The argument tracers of the class and resource stubs: one Info record per element,
// its index first. The stubs call them at Info 2 or more; each keeps its own level
// test, so a manager may call them too.
#include <stdint.h>
#include <string.h>

#include <RMRcp.h>
#include <RMStubs.h>
#include <RMValue.h>

#include "rmf_stubs_internal.h"

namespace kestiv_rmf {

namespace {

constexpr unsigned int kHandleSize = 20;
static_assert(sizeof(zt_resource_handle_t) == kHandleSize);

void recordHandle(unsigned int level, unsigned int id, unsigned int index, const void *handle)
{
    static const unsigned char zeros[kHandleSize] = {};
    pRmfTrace->recordData(RM_TRACE_INFO, level, id, 2, &index, 4, handle ? handle : zeros, kHandleSize);
}

} // namespace

void traceRHPtrList(zt_resource_handle_t **handles, unsigned int count)
{
    if (!rmfi::infoAt(0) || !handles)
        return;
    for (unsigned int i = 0; i < count; ++i)
        recordHandle(0, 396, i, handles[i]);
}

void traceRHList(zt_resource_handle_t *handles, unsigned int count)
{
    if (!rmfi::infoAt(0) || !handles)
        return;
    for (unsigned int i = 0; i < count; ++i)
        recordHandle(0, 396, i, &handles[i]);
}

void traceMatchSetList(rm_match_set_change_t *changes, unsigned int count)
{
    if (!rmfi::infoAt(0) || !changes)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        const uint64_t id = changes[i].rm_match_set_id;
        pRmfTrace->recordData(RM_TRACE_INFO, 0, 612 + static_cast<unsigned int>(changes[i].rm_change_type), 2, &i,
                              4, &id, 8);
    }
}

void traceDefineParms(zt_structured_data_t *options, rm_attribute_value_t *values, unsigned int count)
{
    traceSd(86, options);
    traceAttrValues(values, count);
}

void traceOnlineParms(zt_structured_data_t *options, zt_uint64_t *nodes, unsigned int count)
{
    if (rmfi::infoAt(0) && nodes)
        for (unsigned int i = 0; i < count; ++i) {
            const uint64_t id = nodes[i];
            pRmfTrace->recordData(RM_TRACE_INFO, 0, 890, 2, &i, 4, &id, 8);
        }
    traceSd(86, options);
}

void traceUndefineParms(zt_structured_data_t *options, zt_resource_handle_t *handles, unsigned int count)
{
    traceSd(86, options);
    traceRHList(handles, count);
}

void trace_start_mon_parms(rm_monitoring_data_t *items, unsigned int count)
{
    if (!rmfi::infoAt(1) || !items)
        return;
    for (unsigned int i = 0; i < count; ++i)
        pRmfTrace->recordData(RM_TRACE_INFO, 1, 119, 3, &i, 4, &items[i].rm_attribute_id, 4,
                              &items[i].rm_reporting_interval, 4);
}

void traceAttrIds(unsigned int recordId, int *ids, unsigned int count)
{
    if (!rmfi::infoAt(1) || !ids)
        return;
    for (unsigned int i = 0; i < count; ++i)
        pRmfTrace->recordData(RM_TRACE_INFO, 1, recordId, 2, &i, 4, &ids[i], 4);
}

void trace_bind_RCP_data(rm_bind_RCP_data_t *data, unsigned int count)
{
    if (!rmfi::infoAt(2) || !data)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        const uint64_t token = rmfs::pointerValue(data[i].rm_lib_token);
        static const unsigned char zeros[kHandleSize] = {};
        const void *h = data[i].p_resource_handle ? static_cast<const void *>(data[i].p_resource_handle) : zeros;
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 68, 3, &i, 4, &token, 8, h, kHandleSize);
    }
}

void trace_unbind_RCP_data(void **tokens, unsigned int count)
{
    if (!rmfi::infoAt(2) || !tokens)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        const uint64_t token = rmfs::pointerValue(tokens[i]);
        static const unsigned char zeros[kHandleSize] = {};
        const void *h = tokens[i] ? static_cast<const void *>(static_cast<RMRcp *>(tokens[i])->getResourceHandle())
                                  : zeros;
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 72, 3, &i, 4, &token, 8, h, kHandleSize);
    }
}

} // namespace kestiv_rmf
