// The managed-node agent's catalog description and the binding of its error routines.
#include <rm_pkgerr.h>

#include "NYLAgentRMMessages.h"

namespace nylagent {

namespace {

const tr_detail_level_t *traceLevels()
{
    kestiv_base::CTraceComponent *c = rmsk::trace();
    return c ? c->getDetailArray() : nullptr;
}

const pkg_binding_t kBinding = {kCatalogName, cu_mesgtbl_NYLAgentRM_set, kMessageCount, cu_badid_NYLAgentRM_set,
                                "_CSD", traceLevels, "ManagementServer"};

} // namespace

const rmsk::Catalog &catalog()
{
    static const rmsk::Catalog c = {kCatalogName, 1, cu_mesgtbl_NYLAgentRM_set, kMessageCount + 1,
                                    cu_badid_NYLAgentRM_set};
    return c;
}

void bindErrors()
{
    pkg_bind(&kBinding);
}

} // namespace nylagent
