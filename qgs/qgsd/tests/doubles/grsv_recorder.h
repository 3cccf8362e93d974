// Recorders of what the daemon's layers tell the layers above them, for the tests of a
// layer run without those above it (the broadcast layer's tests and pbs_harness, the
// topology client's tests): each registers in the lower layer's listener like the layer
// it stands for and records every call, in order, as a short text ("MGSent(g)",
// "MGIncoming(g,node=2,seq=5)", "NodeIsaPotatoe(5)", "PMEvents(0: 1 2)",
// "PrepareForSupplicants"). One thread, the dispatcher's.
#ifndef GRSV_RECORDER_H
#define GRSV_RECORDER_H

#include <string>
#include <vector>

// The record since the test last cleared it.
std::vector<std::string> &grsv_recorded_calls();
// Null unless a program that times the layer sets it: then each record of the broadcast
// layer's news ends with what it returns (a time stamp taken as the news is made, not
// when it is printed).
extern std::string (*grsv_recorder_suffix)();
// Null unless a program acts on the news as it is made: then it is called with each
// record of the broadcast layer's news once it is recorded.
extern void (*grsv_recorder_news_hook)(const std::string &);

// The broadcast layer's listener (pbs_listener) recording its news of the meta groups
// (MGIncoming with the sender and number, MGSent, MGAck, MGNack, MGRecovered) and of the
// name server's nodes (NodeIsQuelm, NodeIsaPotatoe with the node's number).
void grsv_record_broadcast_news();
// The topology client's listener (pm_listener) recording the node events ("PMEvents(kind:
// nodes)") and the end of a simulated death ("PrepareForSupplicants"); each then goes on
// to the slot registered before, if any.
void grsv_record_topology_news();

#endif
