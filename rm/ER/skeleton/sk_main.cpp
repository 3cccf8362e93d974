// Every daemon's main, in one order: its trace component, the daemon object, the control
// point, the classes and the daemon's own start steps, the dispatch threads, then the
// controller loop; the classes exist and have started before any DIZ request is served.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <CException.h>
#include <rm_skeleton.h>

namespace rmsk {

namespace {

// Trace ids of main.
enum : unsigned int { kTraceExit = 100, kTraceStep = 101 };

tr_category_description_t g_categories[] = {
    {0, const_cast<char *>("Errors"), 1, 0},
    {1, const_cast<char *>("Info"), 1, 0},
};

} // namespace

kestiv_base::CTraceComponent *startTrace(const char *name)
{
    kestiv_base::CTraceComponent *component = nullptr;
    try {
        component = kestiv_base::CTraceManager::newComponent(name, g_categories, 2);
    } catch (...) {
        component = nullptr;
    }
    if (!component)
        throw kestiv_rmf::RMNoTrace();
    setTrace(component);
    return component;
}

DaemonSteps::~DaemonSteps() = default;

kestiv_rmf::RMDaemon *DaemonSteps::makeDaemon(const DaemonValues &v)
{
    return new kestiv_rmf::RMDaemon(v.rmName, v.traceFileSize, v.workSpace, v.traceLevels, v.traceOnLevels, 0);
}

void DaemonSteps::deleteDaemon(kestiv_rmf::RMDaemon *daemon)
{
    // The default's daemon is a plain RMDaemon: deleted through its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete daemon;
#pragma GCC diagnostic pop
}

void DaemonSteps::startClasses(Rmcp *) {}

void DaemonSteps::afterDispatch(Rmcp *) {}

int runMain(const DaemonValues &values, DaemonSteps &steps)
{
    kestiv_rmf::RMDaemon *daemon = nullptr;
    Rmcp *rmcp = nullptr;
    try {
        startTrace(values.traceComponent);

        daemon = steps.makeDaemon(values);
        if (!daemon)
            throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "new daemon", 0);
        rmcp = steps.makeRmcp();
        if (!rmcp)
            throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "new control point", 0);
        steps.startClasses(rmcp);
        traceText(kTraceStep, "classes started");
        for (unsigned int i = 0; i < values.dispatchThreads; ++i) {
            unsigned long id = 0; // goes unused
            if (values.callbackThreads)
                rmcp->startCallbackThread(&id, nullptr);
            else
                rmcp->start(&id);
        }
        steps.afterDispatch(rmcp);
        int status;
        do {
            errno = 0;
            status = daemon->handleSVC(0);
        } while (status < 0 && errno == EINTR);
        if (status < 0)
            status = 1;
        delete rmcp;
        rmcp = nullptr;
        steps.deleteDaemon(daemon);
        daemon = nullptr;
        traceText(kTraceExit, "exit status %d", status);
        return status;
    } catch (const std::exception &e) {
        fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", values.rmName,
                e.what());
        if (const auto *ce = dynamic_cast<const kestiv_base::CException *>(&e)) {
            fprintf(stderr, "error code = %d\n", ce->getErrorCode());
            if (const auto *ee = dynamic_cast<const kestiv_base::CErrorException *>(&e)) {
                cu_error_t *err = ee->getError();
                if (err && err->cu_error_id != 0) {
                    char *text = nullptr;
                    cu_get_errmsg_1(err, &text);
                    fprintf(stderr, "  Message=%s\n", text ? text : "");
                    cu_rel_errmsg_1(text);
                }
                cu_rel_error_1(err);
            }
        }
        endProcess();
    }
}

} // namespace rmsk
