// The 89 counters and their labels in the long status.
#include "resmond_counters.h"

uint32_t daemon_cntrs[RSM_COUNTER_COUNT];

const char *const dcounts[RSM_COUNTER_COUNT] = {
    "GS init attempts", "GS join attempts", "GS resp callback", "writev() stream", "msgs wrtn stream",
    "maxd wrtn stream", "CCI conn rejects", "DIZ conn rejects", "Retry req msg", "Retry rsp msg",
    "Intervl usr util", "Total usr util", "Intervl sys util", "Total sys util", "Intervl time",
    "Total time", "lccb's created", "lccb's freed", "ctb's created", "ctb's freed",
    "smb's created", "smb's freed", "SAMI recs creatd", "SAMI recs freed", "rsrc inst creatd",
    "rsrc inst freed", "var inst creatd", "var inst freed", "Events regstrd", "Events unregstrd",
    "Insts assigned", "Insts unassigned", "Smem vars obsrv", "State vars obsrv", "Preds evaluated",
    "Events generated", "PRM msgs to all", "PRM msgs to peer", "PRM resp msgs", "PRM msgs rcvd",
    "PRM_NODATA", "PRM_HBRECV", "PRM_BADMSG errs", "reserved", "Sched q elements",
    "Free q elements", "xcb allocated", "xcb free", "xcb free cmdlist", "xcb free mcmdlst",
    "xcb free clntcmd", "xcb free clntrsp", "xcb free frmpeer", "xcb free allpeer", "xcb free topeer",
    "xcb free peerrsp", "xcb free rmrsp", "xcb free rmcmd", "xcb free unknown", "reserved",
    "Generic q elems", "Free gq elems", "Rsearch nodes", "Free RS nodes", "Rsrc Hndl CBs",
    "Free RHCBs", "Peer Msg Anchors", "Free PMAs", "Cached PAttr", "Free CPAs",
    "Event Rsrc CBs", "free ERCBs", "NG RH references", "free NRRs", "Node Name CBs",
    "free NNCBs", "rhcl's created", "rhcl's freed", "ACL's created", "ACL's freed",
    "Sec rec methods", "Sec authent", "Missed sec rsps", "Wake sec thread", "Wake main thread",
    "Enq sec request", "Deq sec request", "Enq sec response", "Deq sec response",
};
