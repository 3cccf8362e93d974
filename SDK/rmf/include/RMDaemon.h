// rmf-area: daemon
// The process object of every resource manager daemon, built first in its main (it
// makes "_RMF", which the control point then finds) and deleted last. Over the
// toolkit's daemon base it adds the locale set-up, the node's cluster information, the
// manager's run and log directories (/var/zt/IW/run/mc/<name> and
// /var/zt/IW/log/mc/<name>, or the cluster id's with useCluster), an optional
// initialisation thread whose failure surfaces from handleSVC, the long status report
// (manager, cluster, start time, memory, every class and resource) and its debug
// options. Managers derive from it without overriding anything.
#ifndef KESTIV_RMF_RMDAEMON_H
#define KESTIV_RMF_RMDAEMON_H

#include <string>

#include <CDaemon.h>
#include <CRunnable.h>
#include <cu_error.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRccp;
class RMRcp;

class ZT_EXPORT RMDaemon : public kestiv_base::CDaemon {
public:
    // Joins the system resource controller in the run directory, with a trace file of
    // traceFileSize bytes in the log directory, old traces and cores kept within
    // workSpace, traceLevels applied at start and traceOnLevels when tracing is turned
    // on. Throws RMOperError ("malloc", "cu_get_cluster_info"), RMPathTooLong, and the
    // daemon base's exceptions; sets pRMDaemon last.
    RMDaemon(const char *rmName, unsigned int traceFileSize, unsigned int workSpace,
             const char *traceLevels, const char *traceOnLevels, unsigned int useCluster);
    ~RMDaemon();

    // Virtual operations: the daemon base's, then mainInitThread.
    // While an initialisation thread runs, answers the controller and looks at the
    // thread every 10 ms; its error is thrown (CErrorException) once it ended.
    int handleSVC(int timeout) override;
    // The long status report (the short one alone without a control point), under the
    // control point's lock.
    void getStatus() override;
    // "ALLOCS[=n]", "MEMMAP", "NOALLOCS", "NOMEMMAP" (or lower case), comma-separated;
    // others are ignored. Always 0.
    int debugControl(const std::string &options) override;
    // The initialisation thread's body; the default does nothing.
    virtual void mainInitThread(void *userParm);

    char *getClusterId();
    char *getClusterName();
    int getNodeNumber();
    // Reads the cluster information again (with useCluster also moving the directories).
    void refreshClusterInfo(const char *rmName);
    // Runs mainInitThread(userParm) on a thread of its own, unless one exists.
    void startInitThread(void *userParm);
    // The "Daemon State" text of the status (at most 4096 bytes); null removes it.
    void setStatusString(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    struct RMDaemonData;
    RMDaemonData *pItsData;
};

// The initialisation thread: run(daemon) calls mainInitThread and keeps its error.
class ZT_EXPORT RMInitThread final : public kestiv_base::CRunnable {
public:
    RMInitThread(unsigned int stackSize, char privateStack, unsigned int guardSize,
                 int blockSignals);
    ~RMInitThread();
    void *run(void *daemon) override;
    // A new reference to the error the run ended with (release it), or null.
    cu_error_t *getError();
    void setUserParm(void *userParm);

private:
    cu_error_t *pItsError;
    void *pItsUserParm;
};

// The process's daemon object, set as its constructor's last step.
ZT_EXPORT extern RMDaemon *pRMDaemon;

// The status report's enumeration callbacks (both answer 1) and the debug option
// table's comparison (strcmp of the key with the entry's name).
ZT_EXPORT int RccpCallback(void *daemon, RMRccp *rccp, int isLast);
ZT_EXPORT int RcpCallback(void *daemon, RMRcp *rcp, int isLast);
ZT_EXPORT int compareOption(const void *key, const void *entry);

} // namespace kestiv_rmf

#endif
