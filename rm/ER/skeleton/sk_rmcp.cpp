// The daemon's control point: the framework's, with the node's registry tree opened once
// for all classes, the class factory table behind createRCCP, and the end of the process
// on a severe asynchronous error.
#include <string.h>

#include <new>

#include <rm_skeleton.h>

namespace rmsk {

namespace {
enum : unsigned int { kTraceCreate = 110, kTraceAsync = 111 };
constexpr const char kTreePath[] = "/var/zt/IW/registry/local_tree";
} // namespace

Rmcp::Rmcp(const char *rmName, int apiArg, const ClassEntry *classes, unsigned int count, const Catalog *catalog,
           ErrorCode notRecognized)
    : kestiv_rmf::RMRmcp(rmName, apiArg, nullptr, 0, 1), itsTree(nullptr), itsClasses(classes),
      itsClassCount(count), itsCatalog(catalog), itsNotRecognized(notRecognized)
{
    itsTree = new kestiv_rmf::RMTree(kTreePath);
    setTree(itsTree);
}

Rmcp::~Rmcp()
{
    cleanup();
}

kestiv_rmf::RMTree *Rmcp::getTree()
{
    return itsTree;
}

kestiv_rmf::RMRccp *Rmcp::createRCCP(char *className, cu_error_t **err)
{
    traceText(kTraceCreate, "createRCCP %s", className ? className : "(null)");
    for (unsigned int i = 0; className && i < itsClassCount; ++i) {
        if (strcmp(itsClasses[i].className, className) != 0)
            continue;
        try {
            return itsClasses[i].init(className, kestiv_rmf::RM_OBJECT_BASIC, this);
        } catch (const std::exception &e) {
            if (err)
                *err = kestiv_rmf::RMMapExceptionToError(e);
            return nullptr;
        }
    }
    if (err)
        *err = makeError(*itsCatalog, itsNotRecognized.code, itsNotRecognized.message,
                         className ? className : "");
    return nullptr;
}

void Rmcp::asyncError(rm_async_error_level_t level, int code, cu_error_t *error)
{
    traceText(kTraceAsync, "asyncError level %d code 0x%x", static_cast<int>(level), code);
    traceError(kTraceAsync, "asyncError", __LINE__, __FILE__, error);
    if (level == RM_ASYNC_ERROR_SEVERE)
        endProcess();
}

void Rmcp::cleanup()
{
    kestiv_rmf::RMRmcp::cleanup();
    if (itsTree) {
        setTree(nullptr);
        delete itsTree;
        itsTree = nullptr;
    }
}

} // namespace rmsk
