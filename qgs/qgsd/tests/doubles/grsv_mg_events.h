// The meta groups' node events as a program that runs the broadcast layer without the
// meta-group protocols tells them (pbs_harness): each keeps the group's node list as those
// protocols would and hands the event to the broadcast layer. One thread, the
// dispatcher's.
#ifndef GRSV_MG_EVENTS_H
#define GRSV_MG_EVENTS_H

#include <grsv_meta_group.h>

// A node joins the group at the end of its list; pbs_new_node starts it at the group's
// marks. Returns its entry (the group's), or null when the node is in the list already.
MGNodeInfo *grsv_mg_new_node(MGGroup *group, NodeNum node, NodeIncarnation incarnation);
// The node died: pbs_node_down, its tracked sends forgotten, its entry out of the list
// (kept for grsv_mg_node_undown). Returns 0, or -1 when the node is not in the list.
int grsv_mg_node_down(MGGroup *group, NodeNum node);
// The node is back: its entry at the head of the list when first (the old leader), else
// at the end; pbs_node_undown. Returns 0, or -1 when the node is in the list already.
int grsv_mg_node_undown(MGGroup *group, NodeNum node, NodeIncarnation incarnation, bool first);
// The meta-group layer's recovery is over: pbs_recovered. Returns its result.
int grsv_mg_recovered(MGGroup *group);

#endif
