// What the topology client's tests share: tpsv_fake.py on a socket of the case's own,
// each case run in a child process of its own (the client's state is the process's,
// as in the daemon), the child's trace caught, and the steps that feed the client one
// event at a time.
#ifndef PM_TEST_UTIL_H
#define PM_TEST_UTIL_H

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <grsv_group_adapt_mbr.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_ns.h>
#include <pm_ip_addr.h>
#include <grsv_dispatch.h>
#include <grsv_provider.h>
#include <grsv_recorder.h>
#include <grsv_supp_control.h>
#include <grsv_topology_client.h>

#include <pm_socket.h>

#include "grsv_test_util.h"
#include "topoapi_test_util.h"

namespace pmtest {

// How a child case ended, and what it traced.
struct Ran {
    int status = -1;
    std::string out;

    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
    int count(const std::string &text) const
    {
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
            ++n;
        return n;
    }
    bool has(const std::string &text) const { return out.find(text) != std::string::npos; }
};

// Runs body in a child whose standard output (the trace log) is kept; the child ends
// with 0, or 1 when a check failed in it (its failure messages are in out).
inline Ran isolated(const std::function<void()> &body)
{
    char path[] = "/tmp/pmtest.XXXXXX";
    const int fd = mkstemp(path);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        try {
            body();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    Ran r;
    waitpid(pid, &r.status, 0);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    r.out = s.str();
    close(fd);
    unlink(path);
    return r;
}

// The runtime the client needs, set up in the child: the dispatcher (whose table the
// connection's watch joins) and the client registry.
inline void runtime()
{
    grsvtest::fixed_time(0x61F);
    DispatchControl::InitDispatchControl();
    SSuppControl::InitSSuppControl();
    // The layers that hear the client, as the daemon registers them.
    NS::ListenToTopology();
    SSuppControl::ListenToTopology();
    // Its node events and a simulated death's end recorded on their way up.
    grsv_record_topology_news();
    waitingForTpsv = 0;
}

// One event: waits (at most 60 s) until the connection is readable and lets its watch
// handle it, as the dispatcher would.
inline void next_event()
{
    ASSERT_NE(pmSocket, nullptr);
    pollfd p = {static_cast<int>(pmSocket->GetSocketFd()), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "no event came";
    pmSocket->HandleInput();
}

// The same, its trace lines.
inline std::string traced_event()
{
    return grsvtest::traced([] { next_event(); });
}

// What the recorders of the client's news recorded since the last call.
inline std::vector<std::string> calls()
{
    std::vector<std::string> out;
    out.swap(grsv_recorded_calls());
    return out;
}
// What the adapter groups were told since the last call, in order
// ("MetaGroupInsertDone(enMembership 2/1 (10.0.1.2))", "AdaptersFailed(enMembership 2/1
// reason 128 (10.0.1.2))", "MetaGroupInsertDone(enMembership)").
inline std::vector<std::string> &recorded()
{
    static std::vector<std::string> calls;
    return calls;
}
inline std::vector<std::string> group_calls()
{
    std::vector<std::string> out;
    out.swap(recorded());
    return out;
}

inline std::string address_text(const PMIPAddr *a)
{
    if (a == nullptr)
        return "";
    char text[INET_ADDRSTRLEN] = "";
    const uint32_t w = a->Word(0);
    inet_ntop(AF_INET, &w, text, sizeof text);
    return std::string(" (") + text + ")";
}

// A real adapter group that also records what the topology client tells it before it
// acts on it.
class RecordingGroup : public SGroupAdaptMbr {
public:
    RecordingGroup(const SGroupName &name, const SGroupAttributes &attributes)
        : SGroupAdaptMbr(nullptr, nullptr, &name, &attributes)
    {
    }
    using SGroupAdaptMbr::MetaGroupInsertDone;
    void MetaGroupInsertDone(NodeNum node, NodeNum instance) override
    {
        recorded().push_back("MetaGroupInsertDone(" + Name() + " " + std::to_string(node) + "/" +
                             std::to_string(instance) + ")");
        SGroupAdaptMbr::MetaGroupInsertDone(node, instance, nullptr); // not recorded again
    }
    void MetaGroupInsertDone(NodeNum node, NodeNum instance, PMIPAddr *address) override
    {
        recorded().push_back("MetaGroupInsertDone(" + Name() + " " + std::to_string(node) + "/" +
                             std::to_string(instance) + address_text(address) + ")");
        SGroupAdaptMbr::MetaGroupInsertDone(node, instance, address);
    }
    void MetaGroupInsertDone() override
    {
        recorded().push_back("MetaGroupInsertDone(" + Name() + ")");
        SGroupAdaptMbr::MetaGroupInsertDone();
    }
    void AdaptersFailed(int count, NodeNum *nodes, NodeNum *instances, int *reasons, PMIPAddr **addresses) override
    {
        std::string what = "AdaptersFailed(" + Name();
        for (int i = 0; i < count; ++i)
            what += " " + std::to_string(nodes[i]) + "/" + std::to_string(instances[i]) + " reason " +
                    std::to_string(reasons[i]) + address_text(addresses != nullptr ? addresses[i] : nullptr);
        recorded().push_back(what + ")");
        SGroupAdaptMbr::AdaptersFailed(count, nodes, instances, reasons, addresses);
    }
};

// The group of that name as a subscription makes it (bound to the topology at once).
inline RecordingGroup *make_group(const char *name)
{
    const SGroupName n(name);
    const std::unique_ptr<SGroupAttributes> attributes(SGroupAdaptMbr::ConstructAttributes(&n));
    return new RecordingGroup(n, *attributes);
}

// Its providers as "node/instance", in group order.
inline std::vector<std::string> providers_of(const SGroup *g)
{
    std::vector<std::string> out;
    for (SProvider *p : g->ProvidersInOrder())
        out.push_back(std::to_string(p->GetProviderId()->GetNode()) + "/" +
                      std::to_string(p->GetProviderId()->GetInst()));
    return out;
}

// A test on its own socket with tpsv_fake.py; the cases run isolated.
class FakeTest : public topotest::ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        fake = start_fake();
        // The segments the daemon publishes before it takes clients.
        ASSERT_EQ(fake->cmd("segments"), "ok");
    }
    void TearDown() override { fake->cmd("quit"); }

    // A fake's command that must succeed.
    void cmd(const std::string &c)
    {
        const std::string a = fake->cmd(c);
        ASSERT_EQ(a.rfind("ok", 0), 0u) << c << ": " << a;
    }
    // The requests the fake received since the last call, as its lines.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        const std::string first = fake->cmd("requests");
        const int n = std::stoi(first.substr(3));
        for (int i = 0; i < n; ++i)
            out.push_back(fake->line(10));
        return out;
    }
    // The subscription names of the HB_SUBSCRIBE (139) or HB_UNSUBSCRIBE (140) requests
    // among them.
    static std::vector<std::string> names_of(const std::vector<std::string> &reqs, int kind)
    {
        std::vector<std::string> out;
        for (const std::string &r : reqs) {
            if (r.find("kind=" + std::to_string(kind) + " ") == std::string::npos)
                continue;
            const std::string hex = r.substr(r.find("record=") + 7);
            // 139: the group's name at body offset 12; 140: the body is the name.
            const size_t at = 2 * (76 + (kind == 139 ? 12 : 0));
            std::string name;
            for (size_t i = at; i + 1 < hex.size(); i += 2) {
                const char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                if (c == '\0')
                    break;
                name += c;
            }
            out.push_back(name);
        }
        return out;
    }

    std::unique_ptr<topotest::Peer> fake;
};

} // namespace pmtest

#endif
