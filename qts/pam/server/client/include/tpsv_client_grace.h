// Clients' adapter grace requests: a local client asks that the group leader of a network
// not declare the local adapter dead for some seconds. The request is kept in the
// network's graceList and sent to the leader; the client is answered when the grace is
// granted, refused, timed out or failed. Main thread only.
#ifndef TPSV_CLIENT_GRACE_H
#define TPSV_CLIENT_GRACE_H

struct mon_client_entry;

// HB_ADAPTER_GRACE_REQ for the network offset and a grace of seconds: answered at once
// (HB_NO_SUCH_NETWORK for a bad offset, HB_NOT_SUPPORTED under a group older than 1.2,
// HB_REQUEST_SUCCESSFUL when the adapter is disabled or a running reachability grace
// covers it), else sent to the leader as GRACE_REQUEST and answered later. CurAdap is
// left as it was.
void handle_adapter_grace(mon_client_entry *client, short offset, int seconds);
// An HB_ADAPTER_GRACE reply with status (an Hb_Request_Status) in its value.
void grace_notification(mon_client_entry *client, int status);
// Fails every pending grace request of the network: their clients still connected are
// answered HB_GRACE_FAILED.
void cleanup_graceList(int offset);

#endif
