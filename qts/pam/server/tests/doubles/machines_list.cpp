// Doubles of what the machines list reader leaves for start-up: the configured nodes and
// the number of networks (a test sets them).
#include <tpsv_forward.h>

node_bitmap refresh_nodes_map = {TPSV_MAX_NODES, -1, 0, {}};
int defined_offsets = 0;
