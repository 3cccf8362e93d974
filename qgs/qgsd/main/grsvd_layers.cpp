// The layers' handlers, registered at start-up from the bottom up: each lower layer tells
// the ones above it only through the slots they fill here.
#include "grsvd_main.h"

#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_ns.h>
#include <grsv_supp_control.h>
#include <pbs.h>

void grsvd_register_layers()
{
    // What the runtime shows of the layers above it, layer by layer upwards.
    pbs_register_reports();
    MGGroup::RegisterReports();
    NS::RegisterReports();
    SSuppControl::RegisterReports();
    // What each layer tells the layers above it, upwards: the topology client its node
    // and adapter news, the broadcast layer the meta groups' and the name server's, the
    // meta groups the name server's, the name server the client registry's.
    NS::ListenToTopology();
    SSuppControl::ListenToTopology();
    MGListenToBroadcasts();
    NS::ListenToBroadcasts();
    NS::ListenToMetaGroups();
    SSuppControl::ListenToDomain();
}
