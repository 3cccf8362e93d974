// The record of a provider's deactivate script among the daemon's children
// (grsv_children.h): constructing it adds the script's process to the dispatcher's set;
// its wait status goes to the provider. One thread, the dispatcher's.
#ifndef GRSV_DEACT_CHILD_H
#define GRSV_DEACT_CHILD_H

#include <grsv_children.h>

class SProvider;

// The record of a provider's deactivate script: the wait status goes to the provider.
class SigDeactChild : public TSigChildren {
public:
    SigDeactChild(pid_t pid, SProvider *provider);
    ~SigDeactChild() override;

    void HandleStatus(int status, void *argument) override;
    // "SigDeactChild[childPid: N]".
    void WriteData(TraceStream &ts) override;
    void WriteDataLevel(TraceStream &ts, const TraceLevel &level) override;

private:
    SProvider *provider; // not owned
};

#endif
