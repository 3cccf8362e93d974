// The sensor resource manager's catalog description and the binding of its error
// routines.
#include <rm_pkgerr.h>

#include "SensorRMMessages.h"

namespace sensorrm {

namespace {

const tr_detail_level_t *traceLevels()
{
    kestiv_base::CTraceComponent *c = rmsk::trace();
    return c ? c->getDetailArray() : nullptr;
}

const pkg_binding_t kBinding = {kCatalogName, cu_mesgtbl_SensorRM_set, kMessageCount, cu_badid_SensorRM_set, "_SSD",
                                traceLevels,  "SensorRM"};

} // namespace

const rmsk::Catalog &catalog()
{
    static const rmsk::Catalog c = {kCatalogName, 1, cu_mesgtbl_SensorRM_set, kMessageCount + 1,
                                    cu_badid_SensorRM_set};
    return c;
}

void bindErrors()
{
    pkg_bind(&kBinding);
}

} // namespace sensorrm
