// "QOR.HostPublic": the resource is made from the public host key once; every request
// after that is the skeleton's over the stored row, with this class's errors. Each request
// names itself for the errors it makes (a thread's current request name), so that their
// trace records say which request failed.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <RMValue.h>
#include <rm_pkgerr.h>
#include <ztsec_has.h>

#include "HostPublicRccp.h"

using namespace kestiv_rmf;

namespace hostrm {

namespace {

thread_local const char *t_request = "HostPublic";

// Names the calling thread's request for a scope.
struct Request {
    const char *before;
    explicit Request(const char *name) : before(t_request) { t_request = name; }
    ~Request() { t_request = before; }
};

// PublicKey_sd_pc, the registry's form of the key's two fields.
struct PublicKeyDef {
    zt_uint32_t number_of_fields;
    sr_typed_field_struct_t fields[2];
};
static_assert(offsetof(PublicKeyDef, fields) == offsetof(sr_sd_def_struct_t, fields), "sd definition layout");
PublicKeyDef PublicKey_sd_pc = {2, {{ZT_CHAR_PTR, const_cast<char *>("Type")}, {ZT_CHAR_PTR, const_cast<char *>("Value")}}};

sr_sd_def_struct_t *publicKeySd()
{
    return reinterpret_cast<sr_sd_def_struct_t *>(&PublicKey_sd_pc);
}

RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("PublicKey"), ZT_SD_PTR, publicKeySd(), nullptr, 0, 0x33},
    {const_cast<char *>("PublicKeyBinary"), ZT_BINARY_PTR, nullptr, nullptr, 0, 0x33},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 0},
};

// Message 0: the resource manager API's common error of that code.
const rmsk::ClassValues kValues = {
    "QOR.HostPublic", classVariety, 1, persResAttrs, 5, classEvents, 3, dynResAttrs, 1, 2, 0, false, false,
    {{0x10006, 0}, {0x10005, 0}, {0x18004, 6}, {0x10014, 0}, {0x10008, 0}},
};

} // namespace

const rmsk::ClassValues &hostPublicValues()
{
    return kValues;
}

HostPublicRccp::HostPublicRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : rmsk::Rccp(&kValues, rmcp)
{
    RMTableMetadata *meta = getTable()->getMetadata(0);
    const int rows = meta ? meta->number_of_rows : 0;
    getTable()->freeMetadata(meta);
    if (rows == 0)
        createResource();
    zt_value_t handle, variety;
    handle.ptr_rsrc_handle = nullptr;
    variety.val_uint64 = 0;
    getTable()->getFieldsByIndexV(0, 2, "ResourceHandle", &handle, "Variety", &variety);
    if (!handle.ptr_rsrc_handle)
        throw RMOperError(__func__, __LINE__, __FILE__, "getFieldsByIndexV", 0);
    HostPublicRcp *r = nullptr;
    try {
        r = new HostPublicRcp(handle.ptr_rsrc_handle, this);
    } catch (...) {
        free(handle.ptr_rsrc_handle);
        throw;
    }
    free(handle.ptr_rsrc_handle);
    r->setVariety(static_cast<int>(variety.val_uint32));
}

rmsk::Rcp *HostPublicRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new HostPublicRcp(handle, this);
}

cu_error_t *HostPublicRccp::errorOf(const rmsk::ErrorCode &which, const char *name)
{
    if (which.message == 0)
        return pkg_common_error(which.code, t_request, nullptr);
    return pkg_error(which.code, which.message, t_request, nullptr, name ? name : "");
}

void HostPublicRccp::createResource()
{
    sec_host_token_t token = nullptr;
    if (int rc = sec_get_localhost_token(2, &token); rc != 0)
        throw RMOperError("HostPublicRccp::createResource", __LINE__, __FILE__, "sec_get_localhost_token", rc);
    char *value = nullptr, *method = nullptr;
    zt_binary_t *binary = nullptr;
    zt_structured_data_t *key = nullptr;
    zt_array_t *nodes = nullptr;
    auto release = [&] {
        free(value);
        free(method);
        free(binary);
        free(key);
        free(nodes);
        sec_release_host_token(&token);
    };
    try {
        if (int rc = sec_print_localhost_token(&value, &method); rc != 0)
            throw RMOperError("HostPublicRccp::createResource", __LINE__, __FILE__, "sec_print_localhost_token", rc);
        const size_t length = token->length > 0 ? static_cast<size_t>(token->length) : 0;
        binary = static_cast<zt_binary_t *>(malloc(sizeof(zt_binary_t) + length));
        if (!binary)
            throw RMOperError("HostPublicRccp::createResource", __LINE__, __FILE__, "malloc", 0);
        binary->length = static_cast<zt_uint32_t>(length);
        memcpy(binary->data, token->value, length);
        key = RMMakeSdImm(2, ZT_CHAR_PTR, method, ZT_CHAR_PTR, value);
        zt_resource_handle_t handle;
        makeResourceHandles(static_cast<unsigned int>(getRmcp()->getNodeNumber()), 1, 1, &handle);
        zt_uint64_t nodeId = getRmcp()->getNodeId();
        nodes = RMMakeArray(ZT_UINT64, 1, &nodeId);
        zt_value_t v[5];
        v[0].ptr_rsrc_handle = &handle;
        v[1].val_uint64 = 0;
        v[1].val_uint32 = 1;
        v[2].ptr_array = nodes;
        v[3].ptr_sd = key;
        v[4].ptr_binary = binary;
        char *names[5];
        zt_value_t *places[5];
        zt_data_type_t types[5];
        for (int i = 0; i < 5; ++i) {
            names[i] = persResAttrs[i].pName;
            places[i] = &v[i];
            types[i] = persResAttrs[i].dataType;
        }
        getTable()->addRow(names, places, types, 5);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void HostPublicRccp::validateResourceHandles(RMValidateResourceHandlesResponse *response,
                                             zt_resource_handle_t *handles, unsigned int count)
{
    Request r("validateResourceHandles");
    rmsk::Rccp::validateResourceHandles(response, handles, count);
}

void HostPublicRccp::getClassAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    Request r("getClassAttributeValues");
    rmsk::Rccp::getClassAttributeValues(response, ids, count);
}

void HostPublicRccp::setClassAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                             unsigned int count)
{
    Request r("setClassAttributeValues");
    rmsk::Rccp::setClassAttributeValues(response, values, count);
}

void HostPublicRccp::enablePersClassAttrsNotification(RMAttributeValueResponse *response, int *ids,
                                                      unsigned int count)
{
    Request r("enablePersClassAttrsNotification");
    rmsk::Rccp::enablePersClassAttrsNotification(response, ids, count);
}

void HostPublicRccp::disablePersClassAttrsNotification(RMAttributeIdResponse *response, int *ids,
                                                       unsigned int count)
{
    Request r("disablePersClassAttrsNotification");
    rmsk::Rccp::disablePersClassAttrsNotification(response, ids, count);
}

void HostPublicRccp::startMonitoringClassAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                               unsigned int count)
{
    Request r("startMonitoringClassAttrs");
    rmsk::Rccp::startMonitoringClassAttrs(response, items, count);
}

void HostPublicRccp::stopMonitoringClassAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    Request r("stopMonitoringClassAttrs");
    rmsk::Rccp::stopMonitoringClassAttrs(response, ids, count);
}

HostPublicRcp::HostPublicRcp(const zt_resource_handle_t *handle, HostPublicRccp *rccp)
    : rmsk::Rcp(handle, rccp), itsVariety(1)
{
}

void HostPublicRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    Request r("getAttributeValues");
    rmsk::Rcp::getAttributeValues(response, ids, count);
}

void HostPublicRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                       unsigned int count)
{
    Request r("setAttributeValues");
    rmsk::Rcp::setAttributeValues(response, values, count);
}

void HostPublicRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse *response, int *ids,
                                                        unsigned int count)
{
    Request r("enablePersResourceAttrsNotification");
    rmsk::Rcp::enablePersResourceAttrsNotification(response, ids, count);
}

void HostPublicRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse *response, int *ids,
                                                         unsigned int count)
{
    Request r("disablePersResourceAttrsNotification");
    rmsk::Rcp::disablePersResourceAttrsNotification(response, ids, count);
}

void HostPublicRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                                 unsigned int count)
{
    Request r("startMonitoringResourceAttrs");
    rmsk::Rcp::startMonitoringResourceAttrs(response, items, count);
}

void HostPublicRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    Request r("stopMonitoringResourceAttrs");
    rmsk::Rcp::stopMonitoringResourceAttrs(response, ids, count);
}

} // namespace hostrm
