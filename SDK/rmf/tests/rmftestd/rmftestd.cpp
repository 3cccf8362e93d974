// rmftestd: the framework's test resource manager RMFTest, a daemon of the framework's
// daemon base ("RMFTest", run directory /var/zt/IW/run/mc/RMFTest) run as the
// controller's subsystem RMFTest. A control point that serves Test.Widget (a class
// object from the class's definition, its tables in the manager's tree, one resource
// object per bound or defined widget; any other class the DIZ daemon binds is refused
// with 2610-809), one dispatch thread, its connection changes traced, and a control
// socket through which a test steers it:
//
//   threads N              registers dispatch threads until N run (at most 256); "ok N"
//   set W Size V           sets W's Size through the cached resource table (its match
//                          sets see the change); "ok"
//   load W V, status W V   W's dynamic Load or Status, reported at once while monitored
//                          (and by the class's monitor while sampled)
//   delay getAttributeValues MS   W's attribute reads wait MS milliseconds first
//   redirect OP NODEID     getTargetNodeId names NODEID for the request OP (0: here)
//   throw OP               the override of OP throws (a framework error) from now on
//   init-end               lets the initialisation thread end; "ok"
//   exit                   quiesces and ends the library, answers "ok" and exits with 0
//
// Where /run/rmftestd.init exists at the start, the daemon runs an initialisation thread
// (record 2002: "initThread running", then "initThread ended") that waits for "init-end"
// or the daemon's end.
// W is a widget's Name, defined through the DIZ daemon (record 2001 traces
// each definition's outcomes and the object made: "newResourceApplied w1 type 0 node
// 0x...", "createRCP 0x<id4>", "newResourceCommitted w1 ...", "delResourceCommitted w1"). The trace goes to
// /var/zt/IW/log/mc/RMFTest/trace ("_RMF", Errors and Info at level 1 unless
// ZT_TR_TRACE_LEVELS names others; the controller's trace-on "*:*=255").
// The controller's stop requests and SIGTERM end it as "exit" does. Started by the
// master (svcup -s RMFTest, RMFTest.mdef's StartCommand, run by resmond); only user 0
// may use the socket.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cu_locale.h>
#include <cu_rsrc_hndl.h>
#include <rmf.h>

#include "rmf_test_widget.h"

using namespace kestiv_rmf;

namespace {

constexpr const char kSocket[] = "/run/rmftestd.ctl";
constexpr const char kTraceDir[] = "/var/zt/IW/log/mc/RMFTest";
constexpr const char kRunDir[] = "/var/zt/IW/run/mc/RMFTest";
constexpr unsigned int kConnectionRecord = 2000; // the manager's own record: the state's name
constexpr unsigned int kOutcomeRecord = 2001;    // a definition's outcome, the widget's name
constexpr unsigned int kInitRecord = 2002;       // the initialisation thread's steps
constexpr const char kInitWish[] = "/run/rmftestd.init";

const char *stateName(rm_conn_changed_t state)
{
    switch (state) {
    case RM_DIZ_DISCONNECTED:
        return "connectionChanged RM_DIZ_DISCONNECTED";
    case RM_DIZ_CONNECTED:
        return "connectionChanged RM_DIZ_CONNECTED";
    case RM_DIZ_RECOVERY_COMPLETE:
        return "connectionChanged RM_DIZ_RECOVERY_COMPLETE";
    default:
        return "connectionChanged (unknown state)";
    }
}

// What the control socket set, read by the dispatch threads.
struct Steering {
    std::mutex mutex;
    std::map<std::string, zt_resource_handle_t> handles; // by Name
    std::map<std::string, int> load, status;            // by Name
    int delayMs = 0;
    std::map<std::string, zt_uint64_t> redirect; // by request name
    std::set<std::string> throwing;
};
Steering g_steer;

// The initialisation thread's gate, opened by "init-end" or the daemon's end.
struct InitGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        opened.notify_all();
    }
} g_init;

bool throws(const char *op)
{
    std::lock_guard<std::mutex> hold(g_steer.mutex);
    return g_steer.throwing.count(op) != 0;
}

zt_uint64_t target(const char *op)
{
    std::lock_guard<std::mutex> hold(g_steer.mutex);
    auto it = g_steer.redirect.find(op);
    return it == g_steer.redirect.end() ? 0 : it->second;
}

const char *const kResourceOps[] = {"getAttributeValues", "setAttributeValues", "invokeAction",
                                    "enablePersResourceAttrsNotification", "startMonitoringResourceAttrs",
                                    "online", "offline", "reset", "getResourceACL", "setResourceACL"};
const char *const kClassOps[] = {nullptr, "enumerateResources", "enumerateSelectResources",
                                 "validateResourceHandles", "defineResource", "undefineResources",
                                 "refreshConfig", "getClassAttributeValues", "setClassAttributeValues",
                                 "invokeClassAction", "startMonitoringMatchSet", "enablePersClassAttrsNotification",
                                 "startMonitoringClassAttrs", "getClassACL", "setClassACL", "getNewResourceACL",
                                 "setNewResourceACL"};

class Widget final : public RMRcp {
public:
    Widget(zt_resource_handle_t *h, RMRccp *c, rm_attribute_value_t *v, unsigned n) : RMRcp(h, c, v, n) {}

    void getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned count) override
    {
        int ms;
        {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            ms = g_steer.delayMs;
        }
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (throws("getAttributeValues"))
            throw RMOperError(__func__, __LINE__, __FILE__, "getAttributeValues", EIO);
        RMRcp::getAttributeValues(response, ids, count);
    }
    void setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values, unsigned count) override
    {
        if (throws("setAttributeValues"))
            throw RMOperError(__func__, __LINE__, __FILE__, "setAttributeValues", EIO);
        RMRcp::setAttributeValues(response, values, count);
    }
    // Load (0) and Status (1) as the control socket last set them.
    void reportDynAttributeValues(int *ids, unsigned count, RMAttributeValueResponse *response) override
    {
        std::vector<rm_attribute_value_t> values;
        {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            const std::string name = nameOf();
            for (unsigned i = 0; i < count; ++i) {
                if (ids[i] != 0 && ids[i] != 1)
                    continue;
                rm_attribute_value_t v{ids[i], ZT_INT32, {}};
                v.rm_value.val_int32 = ids[i] == 0 ? g_steer.load[name] : g_steer.status[name];
                values.push_back(v);
            }
        }
        if (values.empty())
            return;
        if (response)
            response->attributeValueResponse(values.data(), static_cast<unsigned>(values.size()));
        else
            notifyDynamicResourceAttrsModified(values.data(), static_cast<unsigned>(values.size()));
    }
    zt_uint64_t getTargetNodeId(RMResourceOps op) override
    {
        return op < sizeof kResourceOps / sizeof *kResourceOps ? target(kResourceOps[op]) : 0;
    }

    // The Name whose handle is this object's (under the steering lock).
    std::string nameOf()
    {
        for (const auto &[name, h] : g_steer.handles)
            if (cu_rsrcs_are_same_1(&h, getResourceHandle()))
                return name;
        return "";
    }
};

// The Name (attribute 0) among a row's values, "" when none.
std::string nameIn(const rm_attribute_value_t *values, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        if (values[i].rm_attribute_id == 0 && values[i].rm_data_type == ZT_CHAR_PTR && values[i].rm_value.ptr_char)
            return values[i].rm_value.ptr_char;
    return "";
}

// "OP NAME" with, when the row gives them, "type T" (ResourceType, 4) and "node 0x..."
// (NodeIDs' first element, 3).
void outcome(const char *op, const std::string &name, const rm_attribute_value_t *values, unsigned count)
{
    std::string text = std::string(op) + " " + name;
    for (unsigned i = 0; i < count; ++i) {
        char part[64];
        if (values[i].rm_attribute_id == 4 && values[i].rm_data_type == ZT_UINT32) {
            snprintf(part, sizeof part, " type %u", values[i].rm_value.val_uint32);
            text += part;
        } else if (values[i].rm_attribute_id == 3 && values[i].rm_data_type == ZT_UINT64_ARRAY &&
                   values[i].rm_value.ptr_array && values[i].rm_value.ptr_array->element_count > 0) {
            snprintf(part, sizeof part, " node 0x%016llx",
                     static_cast<unsigned long long>(values[i].rm_value.ptr_array->elements[0].val_uint64));
            text += part;
        }
    }
    if (pRmfTrace)
        pRmfTrace->recordString(RM_TRACE_INFO, 1, kOutcomeRecord, text.c_str());
}

class WidgetClass final : public RMRccp {
public:
    explicit WidgetClass(RMRmcp *rmcp) : RMRccp(rmftest::widgetClass(), rmcp, 0) {}
    // Made when the daemon binds a widget or its definition commits (traced with the
    // handle's last word).
    RMRcp *createRCP(zt_resource_handle_t *h, rm_attribute_value_t *values, unsigned count) override
    {
        char id[16];
        snprintf(id, sizeof id, "0x%08x", h->id.id4);
        outcome("createRCP", id, nullptr, 0);
        return new Widget(h, this, values, count);
    }
    // The outcomes of a definition's cycle, traced (record kOutcomeRecord).
    void newResourceApplied(zt_resource_handle_t *, rm_attribute_value_t *values, unsigned count,
                            zt_structured_data_t *) override
    {
        outcome("newResourceApplied", nameIn(values, count), values, count);
    }
    // A defined widget is named on the control socket from its commit on.
    void newResourceCommitted(zt_resource_handle_t *h, rm_attribute_value_t *values, unsigned count,
                              zt_structured_data_t *) override
    {
        const std::string name = nameIn(values, count);
        if (!name.empty()) {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            g_steer.handles[name] = *h;
        }
        outcome("newResourceCommitted", name, values, count);
    }
    void delResourceCommitted(zt_resource_handle_t *h, zt_structured_data_t *) override
    {
        std::string name;
        {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            for (auto it = g_steer.handles.begin(); it != g_steer.handles.end(); ++it)
                if (cu_rsrcs_are_same_1(&it->second, h)) {
                    name = it->first;
                    g_steer.handles.erase(it);
                    break;
                }
        }
        outcome("delResourceCommitted", name, nullptr, 0);
    }
    void enumerateResources(RMEnumResourcesResponse *response) override
    {
        if (throws("enumerateResources"))
            throw RMOperError(__func__, __LINE__, __FILE__, "enumerateResources", EIO);
        RMRccp::enumerateResources(response);
    }
    zt_uint64_t getTargetNodeId(RMClassOps op) override
    {
        return op < sizeof kClassOps / sizeof *kClassOps && kClassOps[op] ? target(kClassOps[op]) : 0;
    }
};

class TestRmcp final : public RMRmcp {
public:
    TestRmcp() : RMRmcp("RMFTest", 2, nullptr, 0, 0) {}
    void connectionChanged(rm_conn_changed_t state) override
    {
        if (pRmfTrace)
            pRmfTrace->recordString(RM_TRACE_INFO, 1, kConnectionRecord, stateName(state));
    }
    RMRccp *createRCCP(char *className, cu_error_t **err) override
    {
        if (className && strcmp(className, "Test.Widget") == 0) {
            try {
                return widgets();
            } catch (const std::exception &e) {
                *err = RMMapExceptionToError(e);
                return nullptr;
            }
        }
        return RMRmcp::createRCCP(className, err);
    }
    // The class object, made on first use (by the daemon's bind or a control line).
    WidgetClass *widgets()
    {
        std::lock_guard<std::mutex> hold(classMutex_);
        if (!widgets_)
            widgets_ = new WidgetClass(this);
        return widgets_;
    }

private:
    std::mutex classMutex_;
    WidgetClass *widgets_ = nullptr;
};

void mkdirs(const std::string &path)
{
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// The control socket, made afresh: a leftover is removed only when it is a socket.
int listenControl()
{
    struct stat st;
    if (lstat(kSocket, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "rmftestd: %s exists and is not a socket\n", kSocket);
            return -1;
        }
        unlink(kSocket);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, kSocket);
    const mode_t old = umask(077);
    const int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (rc != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One command line from a client of user 0 (at most 64 bytes); its answer.
std::string serve(int client, TestRmcp &rmcp, unsigned &threads, bool &done)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0)
        return "error: not allowed\n";
    char line[65];
    size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t n = read(client, line + got, sizeof line - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (memchr(line, '\n', got))
            break;
    }
    line[got] = '\0';
    if (char *nl = strchr(line, '\n'))
        *nl = '\0';
    const std::string cmd = line;
    if (cmd == "exit") {
        done = true;
        return "ok\n";
    }
    if (cmd == "init-end") {
        g_init.release();
        return "ok\n";
    }
    if (cmd.rfind("threads ", 0) == 0) {
        char *end = nullptr;
        const unsigned long want = strtoul(cmd.c_str() + 8, &end, 10);
        if (!end || *end || want == 0 || want > 256)
            return "error: threads 1 to 256\n";
        try {
            while (threads < want) {
                rmcp.start(nullptr);
                ++threads;
            }
        } catch (const std::exception &e) {
            return std::string("error: ") + e.what() + "\n";
        }
        return "ok " + std::to_string(threads) + "\n";
    }
    char a[65] = "", b[65] = "", c[65] = "";
    const int n = sscanf(cmd.c_str(), "%64s %64s %64s", a, b, c);
    const std::string verb = a;
    try {
        if (verb == "set" && n == 3) {
            char d[65] = "";
            if (sscanf(cmd.c_str(), "%*s %*s %*s %64s", d) != 1 || strcmp(c, "Size") != 0)
                return "error: set W Size V\n";
            zt_resource_handle_t h;
            {
                std::lock_guard<std::mutex> hold(g_steer.mutex);
                auto it = g_steer.handles.find(b);
                if (it == g_steer.handles.end())
                    return "error: no such widget\n";
                h = it->second;
            }
            zt_value_t key, v;
            key.ptr_rsrc_handle = &h;
            v.val_int32 = atoi(d);
            rmcp.widgets()->getResourceTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "Size", &v, ZT_INT32);
            return "ok\n";
        }
        if ((verb == "load" || verb == "status") && n == 3) {
            zt_resource_handle_t h;
            {
                std::lock_guard<std::mutex> hold(g_steer.mutex);
                auto it = g_steer.handles.find(b);
                if (it == g_steer.handles.end())
                    return "error: no such widget\n";
                h = it->second;
                (verb == "load" ? g_steer.load : g_steer.status)[b] = atoi(c);
            }
            const int id = verb == "load" ? 0 : 1;
            if (RMRcp *w = rmcp.widgets()->findAndReserveRcp(&h)) {
                if (w->testMonitoringFlag(id))
                    w->reportDynAttributeValues(const_cast<int *>(&id), 1, nullptr);
                w->unreserve();
            }
            return "ok\n";
        }
        if (verb == "delay" && n == 3 && strcmp(b, "getAttributeValues") == 0) {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            g_steer.delayMs = atoi(c);
            return "ok\n";
        }
        if (verb == "redirect" && n == 3) {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            g_steer.redirect[b] = strtoull(c, nullptr, 0);
            return "ok\n";
        }
        if (verb == "throw" && n == 2) {
            std::lock_guard<std::mutex> hold(g_steer.mutex);
            g_steer.throwing.insert(b);
            return "ok\n";
        }
    } catch (const std::exception &e) {
        return std::string("error: ") + e.what() + "\n";
    }
    return "error: unknown command\n";
}

// The manager's daemon object: the framework's base, as it is.
class TestDaemon final : public RMDaemon {
public:
    TestDaemon(const char *levels)
        : RMDaemon("RMFTest", 4u << 20, 32u << 20, levels, "*:*=255", 0)
    {
    }
    void mainInitThread(void *) override
    {
        if (pRmfTrace)
            pRmfTrace->recordString(RM_TRACE_INFO, 1, kInitRecord, "initThread running");
        std::unique_lock<std::mutex> hold(g_init.mutex);
        g_init.opened.wait(hold, [] { return g_init.open; });
        hold.unlock();
        if (pRmfTrace)
            pRmfTrace->recordString(RM_TRACE_INFO, 1, kInitRecord, "initThread ended");
    }
};

// The control socket's loop, until the daemon's loop has ended (wake readable) or
// "exit" was answered.
void controlLoop(int ctl, int wake, TestRmcp *rmcp, TestDaemon *daemon)
{
    unsigned threads = 1;
    bool done = false;
    while (!done) {
        pollfd p[2] = {{ctl, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents & POLLIN)
            break;
        if (p[0].revents & POLLIN) {
            const int client = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            timeval limit{2, 0}; // a slow client holds the manager only so long
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const std::string answer = serve(client, *rmcp, threads, done);
            if (done) {
                // The library first, so that the answer means it has ended.
                rmcp->cleanup();
            }
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    if (done)
        daemon->setExitCode(0);
}

} // namespace

int main()
{
    mkdirs(kTraceDir);
    mkdirs(kRunDir); // the daemon base runs in it
    const char *levels = getenv("ZT_TR_TRACE_LEVELS");
    if (!levels || !*levels)
        levels = "_RMF:Errors=1,_RMF:Info=1";
    cu_assume_utf8_1();
    signal(SIGPIPE, SIG_IGN);

    TestDaemon *daemon = nullptr;
    try {
        daemon = new TestDaemon(levels);
    } catch (const std::exception &e) {
        fprintf(stderr, "rmftestd: %s\n", e.what());
        return 1;
    }
    const int ctl = listenControl();
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (ctl < 0 || wake < 0) {
        fprintf(stderr, "rmftestd: cannot listen on %s: %s\n", kSocket, strerror(errno));
        delete daemon;
        return 1;
    }
    TestRmcp *rmcp = nullptr;
    try {
        rmcp = new TestRmcp;
        rmcp->start(nullptr);
    } catch (const std::exception &e) {
        fprintf(stderr, "rmftestd: %s\n", e.what());
        unlink(kSocket);
        delete rmcp;
        delete daemon;
        return 1;
    }
    std::thread control(controlLoop, ctl, wake, rmcp, daemon);
    int code = 0;
    try {
        if (access(kInitWish, F_OK) == 0)
            daemon->startInitThread(nullptr);
        while ((code = daemon->handleSVC(0)) < 0) {
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "rmftestd: %s\n", e.what());
        code = 1;
    }
    g_init.release(); // the daemon's end waits for its initialisation thread
    const uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
    }
    control.join();
    close(ctl);
    close(wake);
    unlink(kSocket);
    delete rmcp;
    delete daemon;
    return code;
}
