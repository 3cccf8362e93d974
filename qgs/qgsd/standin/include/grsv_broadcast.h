// The group broadcast layer of grsvd as the controller link calls it: its status, and
// the reliable messaging library's security state. Defined by the layer (qgs/qgsd/pbs),
// or by its double in the programs that link that instead.
#ifndef GRSV_BROADCAST_H
#define GRSV_BROADCAST_H

// The broadcast layer's state into the trace stream.
void pbs_status();

class MGGroup;
class MGNodeInfo;
// A node leaves a meta group whose broadcast state exists (the layer's own when linked).
int pbs_node_down(MGGroup *group, MGNodeInfo *node);

// Whether the reliable messaging library signs its messages (1) or not (0), as its
// PrmSecStatus tells; the key version goes to *keyVersion when signed. The layer's
// double answers 0.
int grsv_prm_sec_status(long *keyVersion);

#endif
