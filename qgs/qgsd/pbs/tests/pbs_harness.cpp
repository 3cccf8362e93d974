// pbs_harness: the daemon's runtime with the group broadcast layer over the reliable
// messaging library and the meta-group stand-ins, for the cluster tests. It leads one
// meta group "pbsgroup" (group 2, incarnation 1) of this node and the nodes named, in a
// domain of this node's id, and broadcasts on command:
//
//   pbs_harness NODES FIFO      NODES: the other members, "2,3"; FIFO: a named pipe
//
// Each line read from FIFO is a command: "bcast F" broadcasts an 8-byte meta-group
// broadcast with ack flag F (3 none, 4 acknowledgement required, ...), "status" writes
// the layer's status, "quit" ends the program (exit 0). The layer's news to the meta
// groups is printed as it comes ("news MGSent(pbsgroup)"), the trace lines go to
// standard output as well. Needs QGSD_NODE_NUMBER, QGSD_INCARNATION_NUMBER and
// QGSD_PRM_SOCK (the library's service).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_dispatch.h>
#include <grsv_domain.h>
#include <grsv_name_server.h>
#include <grsv_sockets.h>
#include <grsv_standin_calls.h>
#include <grsv_svc_socket.h>
#include <grsv_trace.h>
#include <pbs.h>

namespace {

MGGroup *group = nullptr;

[[noreturn]] void usage(const char *text)
{
    fprintf(stderr, "usage: pbs_harness NODES FIFO\npbs_harness: %s\n", text);
    exit(2);
}

// The recorded news, printed once each, every 10 ms.
class NewsPrinter : public DelayedJob {
public:
    NewsPrinter() : DelayedJob("NewsPrinter", 0, 10000, 0) {}
    void main() override
    {
        std::vector<std::string> &calls = grsv_standin_calls();
        for (; printed < calls.size(); ++printed)
            printf("news %s\n", calls[printed].c_str());
        fflush(stdout);
        reschedule(0, 10000);
    }

private:
    size_t printed = 0;
};

void broadcast(int flag)
{
    auto *c = new PBContainer(8);
    memcpy(c->PayloadAddr(), "harness!", 8);
    c->header().messageType = kMetagroupBroadcast;
    c->message->mgMessageHeader = 9;
    SequenceNum s(0);
    if (group->pendingBroadcast != nullptr && group->ackReason != kInternalSync)
        printf("refused: a broadcast is pending\n");
    else {
        pbs_broadcast(group, c, static_cast<EPBAckFlag>(flag), s);
        printf("broadcast seq=%u flag=%d\n", s.GetValue(), flag);
    }
    fflush(stdout);
    c->DecrementReferenceCount();
}

class Commands : public QgsTSocket {
public:
    explicit Commands(int fd) : QgsTSocket(fd) {}
    void HandleInput() override
    {
        char buf[512];
        const ssize_t n = read(static_cast<int>(socketFd), buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            run(line);
        }
        if (pending.size() > 4096)
            pending.clear();
    }

private:
    static void run(const std::string &line)
    {
        int flag = 0;
        if (sscanf(line.c_str(), "bcast %d", &flag) == 1 && flag >= kResponseRequired && flag <= kNackableBroadcast)
            broadcast(flag);
        else if (line == "status")
            pbs_status();
        else if (line == "quit")
            exit(0);
        else {
            printf("unknown command: %s\n", line.c_str());
            fflush(stdout);
        }
    }

    std::string pending;
};

NodeNum node_number(const char *text)
{
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || v < 1 || v > 4095)
        usage("a node number is 1 to 4095");
    return static_cast<NodeNum>(v);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        usage("two arguments");
    std::vector<NodeNum> others;
    for (const char *p = argv[1]; *p != '\0';) {
        others.push_back(node_number(p));
        p = strchr(p, ',');
        if (p == nullptr)
            break;
        ++p;
    }
    // Opened for writing too, so that the last writer's close is no end of input.
    const int fifo = open(argv[2], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0)
        usage("cannot open the FIFO");
    const char *node = getenv("QGSD_NODE_NUMBER");
    const char *incarnation = getenv("QGSD_INCARNATION_NUMBER");
    if (node == nullptr || incarnation == nullptr || getenv("QGSD_PRM_SOCK") == nullptr)
        usage("QGSD_NODE_NUMBER, QGSD_INCARNATION_NUMBER and QGSD_PRM_SOCK are needed");

    DispatchControl::SetGlobalTime();
    SockSelect::SockSelectInitialize();
    const char *tlevel = getenv("QGSD_TLEVEL");
    SVCSocket::SetGlobalTracing(tlevel != nullptr ? static_cast<int>(SVCSocket::HexStrToLong(tlevel)) : 3615);
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 16, "gCodeLevel");
    gDomainInfo.SetDomain();
    DispatchControl::InitDispatchControl();
    gMyNodeId = NodeId(node_number(node), static_cast<NodeIncarnation>(strtol(incarnation, nullptr, 10)));

    gNS.Init();
    pbs_init(gNS.nsGroup);
    pbs_form_domain(gNS.nsGroup, DomainId(gMyNodeId.nodeNum, gMyNodeId.nodeIncarnation));
    group = new MGGroup("pbsgroup", 2);
    group->currentGroupToken.groupIncarnation = 1;
    group->AddNode(gMyNodeId.nodeNum, gMyNodeId.nodeIncarnation);
    for (NodeNum n : others)
        group->AddNode(n, 1);
    pbs_create_group(group);
    new Commands(fifo);
    new NewsPrinter;
    printf("ready node=%u group=2.1 members=%zu level=%d\n", static_cast<unsigned>(gMyNodeId.nodeNum), others.size() + 1,
           static_cast<int>(gCodeLevel.GetCodeLevel()));
    fflush(stdout);
    gDispatchControl->Dispatcher();
}
