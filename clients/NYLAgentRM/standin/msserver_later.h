// A stand-in of the management server class "QOR.ManagementServer" until it is built: a
// skeleton class over the class's own tables (so that the rows the class finds later are
// its own), answering the standard requests and the framework's define; no manage
// request, key exchange or firmware check.
#ifndef NYLAGENTRM_MSSERVER_LATER_H
#define NYLAGENTRM_MSSERVER_LATER_H

#include <rm_skeleton.h>

namespace nylagent {

const rmsk::ClassValues &managementServerValues();

class ManagementServerRccp : public rmsk::Rccp {
public:
    ManagementServerRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
};

} // namespace nylagent

#endif
