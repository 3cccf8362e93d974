// Between the group records and the requests: how a lookup that waited is answered.
#ifndef NS_REQUESTS_INTERNAL_H
#define NS_REQUESTS_INTERNAL_H

#include <grsv_values.h>

// Answers node's lookup of the group name: this daemon's own through a lookup-response
// job (the group's currentGroupToken set first), another node's with a lookup response
// sent through the name server's meta group.
void NsAnswerLookup(NodeNum node, const char *name, ELookup type, NodeNum gl, GroupId gid, bool ok);

#endif
