// A provider of a group as the child records call it (a stand-in until the group layer
// lands): it runs its deactivate script as a child and takes the script's wait status.
#ifndef GRSV_PROVIDER_H
#define GRSV_PROVIDER_H

#include <grsv_values.h>

class SigDeactChild;
class TraceStream;

class SProvider {
public:
    SProvider(NodeNum node, unsigned short instance) : node(node), instance(instance) {}
    virtual ~SProvider();

    // Forks "/bin/sh -c script"; in the parent the child's record (a SigDeactChild) is
    // made and kept in deactivateChild. 0, or -1 when the fork failed. The child ends with
    // 50 when the shell cannot be run.
    int RunTheDeactivateScript(const char *script);
    // The script ended with this wait status: its exit code is bits 8 to 15. Clears
    // deactivateChild (the dispatcher deletes the record).
    virtual void DeactivateScriptDone(int status, void *argument);
    // "(node/instance)".
    virtual void WriteProviderId(TraceStream &ts);

    SigDeactChild *deactivateChild = nullptr;
    int deactivateScriptResult = -1; // -1 running or never run, 0 succeeded, 1 failed
    int deactivateScriptExitCode = 0;
    int deactivateScriptStatus = -1; // the wait status received

private:
    NodeNum node;
    unsigned short instance;
};

#endif
