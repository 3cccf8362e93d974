// The group broadcast layer of grsvd as the controller link calls it (a stand-in until
// that layer lands), and its one call of the reliable messaging library.
#ifndef GRSV_BROADCAST_H
#define GRSV_BROADCAST_H

// The broadcast layer's state into the trace stream.
void pbs_status();

class MGGroup;
class MGNodeInfo;
// A node leaves a meta group whose broadcast state exists (the layer's own when linked).
int pbs_node_down(MGGroup *group, MGNodeInfo *node);

// Whether the reliable messaging library signs its messages (1) or not (0), as its
// PrmSecStatus tells; the key version goes to *keyVersion when signed. Until the library
// is linked, the stand-in answers 0.
int grsv_prm_sec_status(long *keyVersion);

#endif
