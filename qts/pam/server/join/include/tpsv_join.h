// The leader's side of a join: a JOIN_REQUEST is checked (who may take joins, duplicate
// addresses, who absorbs whom), the joining configuration is reconciled with the local
// node records and the client service's table, and the joiners are merged into the
// proposal (my_new_group, my_new_config, NewVersion) under a batch window (Tjoin_batch)
// that the periodic check closes with a PTC. Refusals are answered with BAD_MESSAGE.
// Main thread; works on CurAdap.
#ifndef TPSV_JOIN_H
#define TPSV_JOIN_H

#include <tpsv_ids.h>

// A JOIN_REQUEST from from_id (group from_group) with its body of len bytes and the
// sender's version. A body that does not hold what it claims (read_join_request_body),
// whose entries name adapters without a node record or monitored entry here, is dropped
// and counted in numInvalidMesg; a join the proposal cannot hold (more than 1025 ids or
// 64 configuration entries) is refused with BAD_MESSAGE and changes nothing.
void handle_join_3p(const GSid_t &from_id, const GSid_t &from_group, int len, char *body, version_t vers);

#endif
