// vupeer_rm: the peer-domain extension's test resource manager VuPeer (test stage only,
// /usr/lib/zt-test/vupeer_rm), run as the controller's subsystem VuPeer and started by the
// DIZ daemon through VuPeer.mdef. Its control point derives from RMRmcpGbl; it serves
//   QOR.PeerNode  a stand-in of the peer node class: one resource per line "NUMBER ID" of
//                 /var/zt/cfg/vupeer.nodes (Name "nodeN", NodeList {N}, NodeIDs {ID})
//   Test.Vu       resources (Name, Value) defined and undefined through an RMVerUpdGbl of
//                 the class (group "vupeer_testvu", quorum 2) and so alike on every node
// Outside a peer domain (cluster name "IW") the set is local and no group is joined.
// Arguments NAME=VALUE are set in its environment first (the master gives a subsystem
// none of its own): QGSD_SUPP_SOCK and GR_SV_SUBSYS name the node's group services.
//
// The control socket /run/vupeer.ctl (user 0 only; one line a request, at most 2 MiB):
//   fail-apply [off]    the applies of Test.Vu changes fail here (EIO) from now on
//   version             the set's committed version, "0x%016llx"
//   send TYPE TEXT      TEXT as a message of TYPE to every member (n phases), then the
//   bcast TYPE TEXT     outcome: "approved", "rejected ERROR-NUMBER: TEXT", "busy" ...
//                       (bcast: one phase)
//   dump                the Test.Vu rows, "NAME VALUE HANDLE" sorted by name
//   members             "count N leader L" and the member node numbers
//   node-number ID      the node table's number of the node with identifier ID (hex), -1
//   node-id N           and the identifier of node N, 0x0000000000000000 for none
//   sessions            "one session" when two more users of the DIZ session and one less
//                       share one session
// Every applyMessage, commitMessage, abortMessage and membershipChanged goes to the log
// /run/vupeer.log ("commitMessage type 7 node 1 length 5000 sum 0x...", the sum FNV-1a).
// The framework's trace goes to /var/zt/IW/log/mc/VuPeer/trace (_RMF Errors and Info 1).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <RMRmcpGbl.h>
#include <RMVerUpdGbl.h>
#include <cu_locale.h>
#include <cu_rsrc_hndl.h>
#include <rm_skeleton.h>
#include <rmf.h>

#include "../rmpeer_test_util.h"

using namespace kestiv_rmf;

namespace {

constexpr const char kSocket[] = "/run/vupeer.ctl";
constexpr const char kLog[] = "/run/vupeer.log";
constexpr const char kNodes[] = "/var/zt/cfg/vupeer.nodes";
constexpr const char kTraceDir[] = "/var/zt/IW/log/mc/VuPeer";
constexpr const char kRunDir[] = "/var/zt/IW/run/mc/VuPeer";
constexpr size_t kLineMax = 2u << 20;

std::atomic<bool> g_failApply{false};

// ---- the class definitions (as vupeer.json describes them) ----------------------------

zt_uint32_t g_one = 1;
zt_int32_t g_zero = 0;
// Both classes' class table: its key, Variety, alone.
RMPersAttrDefs g_classAttrs[] = {{const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20, 1}};

RMClassDef *peerNodeDef()
{
    static RMPersAttrDefs res[] = {
        {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, const_cast<char *>(""), 0, 0, 1},
        {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x20, 1},
        {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20, 1},
        {const_cast<char *>("NodeList"), ZT_UINT32_ARRAY, nullptr, nullptr, 0, 0x20, 1},
        {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x20, 1},
    };
    static RMClassDef def = {const_cast<char *>("QOR.PeerNode"), 0, nullptr, nullptr, nullptr, g_classAttrs, 1,
                             res, 5, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
    return &def;
}

RMClassDef *testVuDef()
{
    static RMPersAttrDefs res[] = {
        {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, const_cast<char *>(""), 0, 0, 1},
        {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x20, 1},
        {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20, 1},
        {const_cast<char *>("Value"), ZT_INT32, nullptr, &g_zero, 0, 0, 1},
    };
    static RMClassDef def = {const_cast<char *>("Test.Vu"), 0, nullptr, nullptr, nullptr, g_classAttrs, 1,
                             res, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
    return &def;
}

// ---- the log ---------------------------------------------------------------------------

std::mutex g_logLock;

void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> hold(g_logLock);
    if (FILE *f = fopen(kLog, "ae")) {
        fprintf(f, "%s\n", text);
        fclose(f);
    }
}

uint32_t fnv(const void *data, unsigned length)
{
    uint32_t h = 2166136261u;
    const auto *b = static_cast<const unsigned char *>(data);
    for (unsigned i = 0; i < length; ++i)
        h = (h ^ b[i]) * 16777619u;
    return h;
}

std::string nodeList(const unsigned *nodes, unsigned count)
{
    std::string s;
    for (unsigned i = 0; i < count; ++i)
        s += (i ? "," : "") + std::to_string(nodes[i]);
    return s.empty() ? "-" : s;
}

// ---- the set ---------------------------------------------------------------------------

class VuSet final : public RMVerUpdGbl {
public:
    using RMVerUpdGbl::RMVerUpdGbl;
    void applyMessage(unsigned type, int node, void *data, unsigned length) override
    {
        logLine("applyMessage type %u node %d length %u sum 0x%08x", type, node, length, fnv(data, length));
    }
    void commitMessage(unsigned type, int node, void *data, unsigned length) override
    {
        logLine("commitMessage type %u node %d length %u sum 0x%08x", type, node, length, fnv(data, length));
    }
    void abortMessage(unsigned type, int node, void *data, unsigned length) override
    {
        logLine("abortMessage type %u node %d length %u sum 0x%08x", type, node, length, fnv(data, length));
    }
    void membershipChanged(unsigned *joined, unsigned joinedCount, unsigned *left, unsigned leftCount) override
    {
        logLine("membershipChanged joined %s left %s", nodeList(joined, joinedCount).c_str(),
                nodeList(left, leftCount).c_str());
    }
};

// ---- the classes -----------------------------------------------------------------------

class PlainRcp final : public RMRcp {
public:
    PlainRcp(zt_resource_handle_t *h, RMRccp *c, rm_attribute_value_t *v, unsigned n) : RMRcp(h, c, v, n) {}
};

class PeerNodeClass final : public RMRccp {
public:
    explicit PeerNodeClass(RMRmcp *rmcp) : RMRccp(peerNodeDef(), rmcp, 2) { fill(); }
    RMRcp *createRCP(zt_resource_handle_t *h, rm_attribute_value_t *values, unsigned count) override
    {
        return new PlainRcp(h, this, values, count);
    }

private:
    // The rows of the nodes file, written again when the table holds others.
    void fill()
    {
        std::vector<std::pair<zt_uint32_t, zt_uint64_t>> nodes;
        std::ifstream in(kNodes);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            unsigned long number;
            std::string id;
            if (words >> number >> id)
                nodes.emplace_back(static_cast<zt_uint32_t>(number), strtoull(id.c_str(), nullptr, 16));
        }
        RMBaseTable *t = getResourceTable();
        RMTableMetadata *md = t->getMetadata(0);
        const int rows = md->number_of_rows;
        t->freeMetadata(md);
        std::vector<zt_resource_handle_t> old;
        for (int r = 0; r < rows; ++r) {
            zt_value_t h{};
            t->getFieldsByIndexV(r, 1, "ResourceHandle", &h);
            if (h.ptr_rsrc_handle)
                old.push_back(*h.ptr_rsrc_handle);
            free(h.ptr_rsrc_handle);
        }
        if (old.size() == nodes.size() && !nodes.empty())
            return; // written by an earlier start from the same file
        for (zt_resource_handle_t &h : old)
            t->deleteRows("ResourceHandle == $RH", &h);
        unsigned short classId = 0;
        getRmcp()->getResourceClassId("QOR.PeerNode", &classId);
        for (const auto &[number, id] : nodes) {
            zt_resource_handle_t h{};
            RMRmcp::makeResourceHandles(classId, 0, 0, 1, &h);
            std::string name = "node" + std::to_string(number);
            zt_uint32_t n = number;
            zt_uint64_t i = id;
            zt_array_t *list = RMMakeArray(ZT_UINT32_ARRAY, 1, &n);
            zt_array_t *ids = RMMakeArray(ZT_UINT64_ARRAY, 1, &i);
            zt_value_t vName, vHandle, vVariety, vList, vIds;
            vName.ptr_char = name.data();
            vHandle.ptr_rsrc_handle = &h;
            vVariety.val_uint64 = 0;
            vVariety.val_uint32 = 1;
            vList.ptr_array = list;
            vIds.ptr_array = ids;
            t->addRowV(5, "Name", &vName, ZT_CHAR_PTR, "ResourceHandle", &vHandle, ZT_RSRC_HANDLE_PTR, "Variety",
                       &vVariety, ZT_UINT32, "NodeList", &vList, ZT_UINT32_ARRAY, "NodeIDs", &vIds, ZT_UINT64_ARRAY);
            free(list);
            free(ids);
        }
    }
};

class TestVuClass final : public RMRccp {
public:
    explicit TestVuClass(RMRmcp *rmcp) : RMRccp(testVuDef(), rmcp, 0) {}
    RMRcp *createRCP(zt_resource_handle_t *h, rm_attribute_value_t *values, unsigned count) override
    {
        return new PlainRcp(h, this, values, count);
    }
    void newResourceApplied(zt_resource_handle_t *, rm_attribute_value_t *, unsigned, zt_structured_data_t *) override
    {
        if (g_failApply)
            throw RMOperError("Test.Vu::newResourceApplied", __LINE__, __FILE__, "fail-apply", EIO);
    }
    void delResourceApplied(zt_resource_handle_t *, zt_structured_data_t *) override
    {
        if (g_failApply)
            throw RMOperError("Test.Vu::delResourceApplied", __LINE__, __FILE__, "fail-apply", EIO);
    }
};

class VuRmcp final : public RMRmcpGbl {
public:
    VuRmcp() : RMRmcpGbl("VuPeer", 1, nullptr, 0, 0) {}
    RMRccp *createRCCP(char *className, cu_error_t **err) override
    {
        try {
            if (className && strcmp(className, "QOR.PeerNode") == 0)
                return peerNodes();
            if (className && strcmp(className, "Test.Vu") == 0) {
                std::unique_lock<std::mutex> hold(itsLock);
                // Bound before the set has joined its group: the class waits for it.
                if (!itsReadyCond.wait_for(hold, std::chrono::seconds(60), [this] { return itsTestVu != nullptr; }))
                    throw RMOperError("VuRmcp::createRCCP", __LINE__, __FILE__, "the set has no group yet", EAGAIN);
                return itsTestVu;
            }
        } catch (const std::exception &e) {
            *err = RMMapExceptionToError(e);
            return nullptr;
        }
        return RMRmcpGbl::createRCCP(className, err);
    }
    PeerNodeClass *peerNodes()
    {
        std::lock_guard<std::mutex> hold(itsLock);
        if (!itsPeerNodes)
            itsPeerNodes = new PeerNodeClass(this);
        return itsPeerNodes;
    }
    void ready(VuSet *set)
    {
        std::lock_guard<std::mutex> hold(itsLock);
        itsSet = set;
        itsTestVu = new TestVuClass(this);
        itsReadyCond.notify_all();
    }
    VuSet *set()
    {
        std::lock_guard<std::mutex> hold(itsLock);
        return itsSet;
    }
    TestVuClass *testVu()
    {
        std::lock_guard<std::mutex> hold(itsLock);
        return itsTestVu;
    }

private:
    std::mutex itsLock;
    std::condition_variable itsReadyCond;
    PeerNodeClass *itsPeerNodes = nullptr;
    TestVuClass *itsTestVu = nullptr;
    VuSet *itsSet = nullptr;
};

// ---- the control socket ----------------------------------------------------------------

std::string handleText(const zt_resource_handle_t *h)
{
    char t[96];
    snprintf(t, sizeof t, "0x%04x.0x%04x.0x%08x.0x%08x.0x%08x.0x%08x", h->header & 0xFFFF, h->header >> 16, h->id.id1,
             h->id.id2, h->id.id3, h->id.id4);
    return t;
}

std::string dump(VuRmcp &rmcp)
{
    TestVuClass *c = rmcp.testVu();
    if (!c)
        return "error: no group yet\n";
    RMBaseTable *t = c->getResourceTable();
    RMTableMetadata *md = t->getMetadata(0);
    const int rows = md->number_of_rows;
    t->freeMetadata(md);
    std::vector<std::string> lines;
    for (int r = 0; r < rows; ++r) {
        zt_value_t name{}, h{}, value{};
        t->getFieldsByIndexV(r, 3, "Name", &name, "ResourceHandle", &h, "Value", &value);
        lines.push_back(std::string(name.ptr_char ? name.ptr_char : "") + " " + std::to_string(value.val_int32) + " " +
                        (h.ptr_rsrc_handle ? handleText(h.ptr_rsrc_handle) : "-") + "\n");
        free(name.ptr_char);
        free(h.ptr_rsrc_handle);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines)
        out += l;
    return out;
}

std::string outcome(VuSet *set, int started)
{
    if (started != 0)
        return "busy\n";
    set->waitForProtocolComplete();
    gr_sv_notification_type_t type{};
    gr_sv_summary_code_t summary{};
    int local = 0;
    cu_error_t *err = nullptr;
    set->getProtocolResults(&type, &summary, &local, &err);
    std::string out;
    if (type == GR_SV_APPROVED_NOTIFICATION) {
        out = "approved\n";
    } else {
        char *text = nullptr;
        if (err)
            cu_get_errmsg_1(err, &text);
        char head[64];
        snprintf(head, sizeof head, "%s 0x%x: ", type == GR_SV_REJECTED_NOTIFICATION ? "rejected" : "ended",
                 err ? static_cast<unsigned>(err->cu_error_id) : 0u);
        out = head + std::string(text ? text : "") + "\n";
        cu_rel_errmsg_1(text);
    }
    cu_rel_error_1(err);
    return out;
}

using rmpeertest::describe;

std::string serve(const std::string &cmd, VuRmcp &rmcp)
{
    if (cmd == "fail-apply" || cmd == "fail-apply off") {
        g_failApply = cmd == "fail-apply";
        return "ok\n";
    }
    if (cmd == "dump")
        return dump(rmcp);
    try {
        if (cmd.rfind("node-number ", 0) == 0)
            return std::to_string(rmcp.getNodeNumber(static_cast<zt_uint64_t>(strtoull(cmd.c_str() + 12, nullptr, 16)))) +
                   "\n";
        if (cmd.rfind("node-id ", 0) == 0) {
            char t[32];
            snprintf(t, sizeof t, "0x%016llx\n",
                     static_cast<unsigned long long>(rmcp.getNodeId(atoi(cmd.c_str() + 8))));
            return t;
        }
        if (cmd == "sessions") {
            // Two users more and one less share the one session; the count is put back.
            RMACSessionV1 *a = rmcp.connectDIZ(), *b = rmcp.connectDIZ();
            rmcp.disconnectDIZ();
            RMACSessionV1 *c = rmcp.connectDIZ();
            rmcp.disconnectDIZ();
            rmcp.disconnectDIZ();
            return a == b && b == c ? "one session\n" : "several sessions\n";
        }
    } catch (const std::exception &e) {
        return "error: " + describe(e) + "\n";
    }
    VuSet *set = rmcp.set();
    if (!set)
        return "error: no group yet\n";
    if (cmd == "version") {
        zt_uint64_t v = 0;
        set->getCommittedVersion(&v);
        char t[32];
        snprintf(t, sizeof t, "0x%016llx\n", static_cast<unsigned long long>(v));
        return t;
    }
    if (cmd == "members") {
        std::string out = "count " + std::to_string(set->getMemberCount()) + " leader " +
                          std::to_string(set->getGroupLeaderNodeNum()) + "\nmembers";
        for (unsigned n = 0; n < 2048; ++n)
            if (set->isMember(n))
                out += " " + std::to_string(n);
        return out + "\n";
    }
    const bool send = cmd.rfind("send ", 0) == 0, bcast = cmd.rfind("bcast ", 0) == 0;
    if (send || bcast) {
        const size_t typeAt = cmd.find(' ') + 1, textAt = cmd.find(' ', typeAt);
        if (textAt == std::string::npos)
            return "error: send TYPE TEXT\n";
        const unsigned type = static_cast<unsigned>(strtoul(cmd.c_str() + typeAt, nullptr, 10));
        std::string text = cmd.substr(textAt + 1);
        try {
            const int rc = send ? set->sendMessage(type, text.data(), static_cast<unsigned>(text.size()))
                                : set->broadcastMessage(type, text.data(), static_cast<unsigned>(text.size()));
            return outcome(set, rc);
        } catch (const std::exception &e) {
            return std::string("error: ") + e.what() + "\n";
        }
    }
    return "error: unknown command\n";
}

int listenControl()
{
    struct stat st;
    if (lstat(kSocket, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "vupeer_rm: %s exists and is not a socket\n", kSocket);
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

// One request of a client of user 0: its line, at most 2 MiB; a slow client holds the
// manager only 10 s.
void client(int fd, VuRmcp &rmcp)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string answer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        answer = "error: not allowed\n";
    } else {
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string line;
        char buf[65536];
        while (line.size() <= kLineMax && line.find('\n') == std::string::npos) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
        if (line.size() > kLineMax)
            answer = "error: line too long\n";
        else
            answer = serve(line.substr(0, line.find('\n')), rmcp);
    }
    for (size_t at = 0; at < answer.size();) {
        const ssize_t n = send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    close(fd);
}

void controlLoop(int ctl, int wake, VuRmcp *rmcp)
{
    for (;;) {
        pollfd p[2] = {{ctl, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents & POLLIN)
            return;
        if (p[0].revents & POLLIN) {
            const int fd = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                client(fd, *rmcp);
        }
    }
}

void mkdirs(const std::string &path)
{
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (strchr(argv[i], '=') && argv[i][0] != '=')
            putenv(argv[i]);
    mkdirs(kTraceDir);
    mkdirs(kRunDir);
    const char *levels = getenv("ZT_TR_TRACE_LEVELS");
    if (!levels || !*levels)
        levels = "_RMF:Errors=1,_RMF:Info=1,_VUP:Info=1";
    cu_assume_utf8_1();
    signal(SIGPIPE, SIG_IGN);

    RMDaemon *daemon = nullptr;
    try {
        rmsk::startTrace("_VUP");
        daemon = new RMDaemon("VuPeer", 8u << 20, 32u << 20, levels, "*:*=255", 0);
    } catch (const std::exception &e) {
        fprintf(stderr, "vupeer_rm: %s\n", describe(e).c_str());
        return 1;
    }
    const int ctl = listenControl();
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (ctl < 0 || wake < 0) {
        fprintf(stderr, "vupeer_rm: cannot listen on %s: %s\n", kSocket, strerror(errno));
        return 1;
    }
    VuRmcp *rmcp = nullptr;
    std::thread control, joiner;
    int code = 0;
    try {
        rmcp = new VuRmcp;
        rmcp->peerNodes();
        // Four dispatch threads: a define waits for its update while the node table's
        // query of this manager's own QOR.PeerNode is served beside it.
        for (int i = 0; i < 4; ++i)
            rmcp->start(nullptr);
        control = std::thread(controlLoop, ctl, wake, rmcp);
        // The set joins its group on a thread of its own, so that the controller's
        // requests are answered while it waits for its quorum.
        joiner = std::thread([rmcp, daemon] {
            try {
                char *cluster = rmcp->getClusterName();
                RMController *controller = strcmp(cluster, "IW") != 0 ? rmcp->connectGS() : nullptr;
                RMVuObject object{255, 1, testVuDef()};
                rmsk::traceText(1, "joining the group of cluster %s", cluster);
                auto *set = new VuSet(&object, 1, rmcp, cluster, controller, const_cast<char *>("vupeer_testvu"), 2,
                                      const_cast<char *>(".testvu"));
                rmcp->ready(set);
                rmsk::traceText(2, "ready: %d members", set->getMemberCount());
            } catch (const std::exception &e) {
                fprintf(stderr, "vupeer_rm: %s\n", describe(e).c_str());
                daemon->setExitCode(1);
            }
        });
        while ((code = daemon->handleSVC(0)) < 0) {
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "vupeer_rm: %s\n", describe(e).c_str());
        code = 1;
    }
    if (joiner.joinable() && (!rmcp || !rmcp->set())) {
        // Stopped while still joining: the group forgets this provider with its connection.
        unlink(kSocket);
        _exit(code);
    }
    if (joiner.joinable())
        joiner.join();
    const uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
    }
    if (control.joinable())
        control.join();
    close(ctl);
    close(wake);
    unlink(kSocket);
    delete rmcp; // leaves the group, ends the RM API, then the controller
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete daemon;
#pragma GCC diagnostic pop
    return code;
}
