// The name server of grsvd as the start-up, the controller link, the mark file and the
// log files call it (a stand-in until the name server lands): Init makes its meta group
// and the grovel group and nothing else; the domain is never established; its status
// displays say so with the catalog texts; the broadcast layer's news of nodes is only
// recorded (grsv_standin_calls). gNS exists from static initialisation on.
#ifndef GRSV_NAME_SERVER_H
#define GRSV_NAME_SERVER_H

#include <grsv_values.h>

class MGGroup;
class MGNodeInfo;
class PBContainer;
class PMNodeList;

// The group number of the name server's own meta group.
inline constexpr GroupNum kNsGroupNum = 0;

// The status of a node in the name server's meta group.
enum ENsNodeStatus : int { kUp = 0, kPresumedDown = 1, kUnDown = 2, kPotatoe = 3 };

// The kind of a node-membership event.
enum EPMEvents : int { gkUP = 0, gkDOWN = 1, gkNewGroup = 2 };

class NS {
public:
    // Starts the name server: its meta group "ZtheNameServerXY" (group 0, this node) and
    // the grovel group " theGROVELgroup".
    void Init();
    // The name server's state into the trace stream.
    void NS_Status();
    // The domain's long status into the controller's reply, with catalog texts or in fixed
    // English.
    void LongStatus();
    void CanonicalLongStatus();
    int GetNumberOfConfiguredNodes() const { return configuredNodes; }
    void NewNumberOfConfiguredNodes(int n) { configuredNodes = n; }
    // News from the topology client and the broadcast layer (recorded). The meta group
    // of the name server holds an entry for every node reported up (kUp), and marks one
    // reported down kPresumedDown.
    void PMEvents(PMNodeList *nodes, EPMEvents kind);
    void NodeIsQuelm(MGGroup *group, MGNodeInfo *node);
    void NodeIsaPotatoe(MGGroup *group, MGNodeInfo *node);

    // The meta groups' questions (grsv_ns_lookup.cpp). Lookup is answered at the next
    // dispatcher pass from QGSD_STANDIN_LOOKUP ("g1=7.2@1,g2=3.1@2": id, then leader):
    // the group's currentGroupToken set, then MGLookupCallback (group, leader, 1); a name
    // not listed there gets MGLookupCallback (group, 0, 0); a leader not up in the name
    // server's meta group is named a second later. Update and Delete are
    // recorded ("NSUpdate(g1,seq=0)", "NSDelete(g1)").
    void Lookup(MGGroup *group, ELookup lookup);
    void Update(MGGroup *group, SequenceNum seq);
    void Delete(MGGroup *group);
    // The news of the name server's own meta group (group 0), recorded.
    void Sent(MGGroup *group);
    void Ack(MGGroup *group);
    void Nack(MGGroup *group);
    void Incoming(unsigned short source, PBContainer *message);

    MGGroup *nsGroup = nullptr;
    MGGroup *grovelGroup = nullptr;

private:
    int configuredNodes = 0;
};

extern NS gNS;

#endif
