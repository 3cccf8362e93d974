// Stand-ins of the event response daemon's association and condition classes, until
// they are built: skeleton classes over their real tables with the framework's define and
// undefine, whose start answers 0 and whose audit records are only traced.
#ifndef RIRU_ER_LATER_H
#define RIRU_ER_LATER_H

#include <rm_skeleton.h>

#include "EventResponseRccp.h"
#include "RunCommand.h"

namespace riru {

const rmsk::ClassValues &associationValues();
const rmsk::ClassValues &conditionValues();

class ConditionRccp : public rmsk::Rccp, public ERAuditSink {
public:
    ConditionRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // Answers 0.
    virtual int StartUp();
    // Traces the record's template and fields.
    int makeAuditRecord(zt_structured_data_t *input) override;
    // The control point's notices: traced only.
    virtual void processConnectionChange(rm_conn_changed_t state);
    virtual void processClusterCfg(int level, int code, cu_error_t *error);
};

class AssociationRccp : public rmsk::Rccp, public ERAssociationLink {
public:
    AssociationRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // The condition class's StartUp (0 without one).
    int StartUp() override;
    // No association names anything yet: 0.
    int deleteRHfromTable(int which, zt_resource_handle_t *handle) override;
};

} // namespace riru

#endif
