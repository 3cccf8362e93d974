// Stand-in of the broadcast layer's status, and the seam to the reliable messaging
// library (no message security until it is linked).
#include <grsv_broadcast.h>

#include <grsv_trace.h>

void pbs_status()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "PBS status: not in a domain." << endl;
}

int grsv_prm_sec_status(long *)
{
    return 0;
}
