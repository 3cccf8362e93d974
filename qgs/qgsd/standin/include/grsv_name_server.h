// The name server of grsvd as the start-up, the controller link, the mark file and the
// log files call it (a stand-in until the name server lands): Init makes its meta group
// and the grovel group and nothing else; the domain is never established; its status
// displays say so with the catalog texts; the broadcast layer's news of nodes is only
// recorded (grsv_standin_calls). gNS exists from static initialisation on.
#ifndef GRSV_NAME_SERVER_H
#define GRSV_NAME_SERVER_H

class MGGroup;
class MGNodeInfo;
class PMNodeList;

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
    // News from the topology client and the broadcast layer (recorded).
    void PMEvents(PMNodeList *nodes, EPMEvents kind);
    void NodeIsQuelm(MGGroup *group, MGNodeInfo *node);
    void NodeIsaPotatoe(MGGroup *group, MGNodeInfo *node);

    MGGroup *nsGroup = nullptr;
    MGGroup *grovelGroup = nullptr;

private:
    int configuredNodes = 0;
};

extern NS gNS;

#endif
