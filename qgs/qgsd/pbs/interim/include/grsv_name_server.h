// Interim: the name server as the broadcast layer asks it, until the daemon's own
// stand-in is in the tree; this folder then goes.
#ifndef GRSV_NAME_SERVER_H
#define GRSV_NAME_SERVER_H

class NS {
public:
    int GetNumberOfConfiguredNodes() const { return configuredNodes; }
    void NewNumberOfConfiguredNodes(int n) { configuredNodes = n; }

private:
    int configuredNodes = 0;
};

extern NS gNS;

#endif
