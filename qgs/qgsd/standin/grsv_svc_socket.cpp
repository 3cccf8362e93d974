// Stand-in of the controller link: the recorded stop only.
#include <grsv_svc_socket.h>

#include <grsv_trace.h>

int SVCSocket::stopRequested = SVCSocket::noStopRequested;

void SVCSocket::StopNormal()
{
    _traceStream << TRACE_FYI << TraceLabel(1, nullptr) << GRSV_HERE << "Exiting for STOP NORMAL request from SVC."
                 << endl;
    stopRequested = voluntaryStopRequested;
}
