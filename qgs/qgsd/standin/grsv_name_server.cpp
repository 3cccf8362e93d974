// Stand-in of the name server's status reports: the status displays of a domain that
// is not established, with the catalog texts.
#include <grsv_ns.h>

#include <unistd.h>

#include <string>

#include <dae.h>

#include <grsv_catalog.h>
#include <grsv_codelevel.h>
#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>
#include <grsv_trace.h>

#include <pm_node_list.h>

void NS::NS_Status()
{
    _traceStream << TRACE_FYI << GRSV_HERE << getmsg_gr_sv_grsvd(42) << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "NodeId: " << gMyNodeId << " pid: " << static_cast<long>(getpid())
                 << " CodeLevel: " << gCodeLevel.StrValue() << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << getmsg_gr_sv_grsvd(44) << endl;
}

void NS::LongStatus()
{
    dae_inform_puts(getmsg_gr_sv_grsvd(1));
    dae_inform_puts(getmsg_gr_sv_grsvd(4));
    dae_inform_printf(getmsg_gr_sv_grsvd(5), 0);
}

void NS::CanonicalLongStatus()
{
    dae_inform_printf("CodeLevel: %s\n", gCodeLevel.StrValue().getText());
    dae_inform_printf("Domain NS node: %d\n", -1);
    dae_inform_printf("Number of known local groups: %d\n", 0);
}
