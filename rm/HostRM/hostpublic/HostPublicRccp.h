// The resource class "QOR.HostPublic": one resource holding this node's public host key,
// read from the public key file through the host-token functions when the class is first
// made on the node, as a printable pair {generation method, hexadecimal key} and as the
// whole host identifier token. The key is read that once and never refreshed: a node
// whose key pair is replaced keeps publishing the first key. The class's errors are the
// resource manager API's common ones where they exist, made and traced through
// rm_pkgerr with the name of the request.
#ifndef HOSTRM_HOSTPUBLICRCCP_H
#define HOSTRM_HOSTPUBLICRCCP_H

#include <rm_skeleton.h>

#include "HostRMMessages.h"

namespace hostrm {

enum : int {
    HOSTPUBLIC_RESOURCE_HANDLE = 0,
    HOSTPUBLIC_VARIETY = 1,
    HOSTPUBLIC_NODEIDS = 2,
    HOSTPUBLIC_PUBLIC_KEY = 3,
    HOSTPUBLIC_PUBLIC_KEY_BINARY = 4,
};

const rmsk::ClassValues &hostPublicValues();

class HostPublicRccp : public rmsk::Rccp {
public:
    // The tables (made when missing), the resource when the table has none (RMOperError
    // naming "sec_get_localhost_token" or "sec_print_localhost_token" with the result when
    // the key cannot be read: the table stays empty and the next start tries again), then
    // its object.
    HostPublicRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // Common errors (message 0 in the class's table) through pkg_common_error, the
    // daemon's own through pkg_error, both traced with the request's name.
    cu_error_t *errorOf(const rmsk::ErrorCode &which, const char *name = nullptr) override;

    // The standard requests, named for the errors' trace.
    void validateResourceHandles(kestiv_rmf::RMValidateResourceHandlesResponse *response, zt_resource_handle_t *handles,
                                 unsigned int count) override;
    void getClassAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                 unsigned int count) override;
    void setClassAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                 unsigned int count) override;
    void enablePersClassAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                          unsigned int count) override;
    void disablePersClassAttrsNotification(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                           unsigned int count) override;
    void startMonitoringClassAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                   unsigned int count) override;
    void stopMonitoringClassAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                  unsigned int count) override;

private:
    void createResource();
};

class HostPublicRcp : public rmsk::Rcp {
public:
    HostPublicRcp(const zt_resource_handle_t *handle, HostPublicRccp *rccp);

    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids, unsigned int count) override;
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    void enablePersResourceAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                             unsigned int count) override;
    void disablePersResourceAttrsNotification(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                              unsigned int count) override;
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;

    int getVariety() const { return itsVariety; }
    void setVariety(int variety) { itsVariety = variety; }

private:
    int itsVariety;
};

} // namespace hostrm

#endif
