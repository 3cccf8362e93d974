// Stand-in of a provider's deactivate script: the fork, the record, the exit code.
#include <grsv_provider.h>

#include <unistd.h>

#include <grsv_children.h>
#include <grsv_trace.h>

SProvider::~SProvider() = default;

int SProvider::RunTheDeactivateScript(const char *script)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script, static_cast<char *>(nullptr));
        _exit(50);
    }
    deactivateChild = new SigDeactChild(pid, this);
    deactivateScriptResult = -1;
    deactivateScriptExitCode = 0;
    return 0;
}

void SProvider::DeactivateScriptDone(int status, void *)
{
    deactivateChild = nullptr;
    deactivateScriptStatus = status;
    if (deactivateScriptResult != -1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script of provider ";
        WriteProviderId(_traceStream);
        _traceStream << " ended after its result was decided." << endl;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "DeactivateScript finished." << endl;
    deactivateScriptExitCode = (status >> 8) & 0xFF;
    deactivateScriptResult = deactivateScriptExitCode == 0 ? 0 : 1;
}

void SProvider::WriteProviderId(TraceStream &ts)
{
    ts << "(" << node << "/" << instance << ")";
}
