// The dispatcher's watch on the topology daemon's connection: each readable indication
// handles one event (PMRun), between the daemon's other work. Made once at start-up;
// the descriptor stays the topology library's.
#ifndef PM_SOCKET_H
#define PM_SOCKET_H

#include <grsv_dispatch.h>

class PMSocket : public QgsTSocket {
public:
    explicit PMSocket(int descriptor) : QgsTSocket(descriptor) {}
    void HandleInput() override;
};

#endif
