// Until signing, the daemon's own UDP socket with its heartbeating thread, the thread
// table, fixed priorities and memory pinning are built, the daemon runs without them:
// packets go unsigned (the modules' receive check takes only datagrams from adapters
// of the network), every thread runs at the default priority unpinned, and the daemon
// socket is a plain UDP socket on the service port that is used only to hand relayed
// messages to local programs; the modules send the heartbeats. The code of those
// features replaces this file.
#include <tpsv_forward.h>
#include <tpsv_log.h>
#include <tpsv_threads.h>

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

std::atomic<int> main_thread_is_alive{0};

// --- threads: no table, no fixed priority, no pinning ---

void thread_tunable_init(int kind)
{
    tpsv_note_thread_kind(kind); // the fault handler reads a thread's kind from here
}

int tpsv_ttab_del(unsigned long, int complain)
{
    return complain != 0 ? -1 : 0; // no thread is listed
}

int tpsv_sched_chk_fixed_prio_val(int priority)
{
    return priority < 1 ? -1 : priority > 80 ? 1 : 0;
}

void tpsv_sched_get_fixed_prio(int *default_priority, int *min, int *max)
{
    if (default_priority != nullptr)
        *default_priority = 30;
    if (min != nullptr)
        *min = 1;
    if (max != nullptr)
        *max = 80;
}

int tpsv_sched_setprio(int priority)
{
    if (priority != -1)
        ccst_printf("tpsv_sched_setprio", "fixed priority %d not applied: this build runs at the default priority\n",
                    priority);
    return 0;
}

void tpsv_pinning(int flags)
{
    if (flags != 0)
        ccst_printf("tpsv_pinning", "pinning %d not applied: this build pins no memory\n", flags);
}

void tpsv_pin_mem_status(int *flags, long *text_size, long *static_size, long *dynamic_size)
{
    *flags = 0;
    *text_size = *static_size = *dynamic_size = 0;
}

// --- signing: off ---

void secStatus(int, int security_on)
{
    if (security_on != 0)
        ccst_printf("secStatus", "the machines list asks for signed packets: this build sends them unsigned\n");
}

int secCheckLatestKey()
{
    return 1;
}

void secInitSharedMem() {}

int secSigOverhead()
{
    return 0;
}

void secMesgEncryption(packet_str *) {}

void secEnd() {}

void secStatusAgain() {}

int secSVCStatus()
{
    return 0;
}

int secMesgAuthent(packet_str *, int &)
{
    return 1; // unsigned: the modules' source check is the sender check
}

int secIsEncrypting()
{
    return 0;
}

// --- the daemon socket: a plain datagram socket, nothing read from it ---

namespace {
int daemon_socket = -1;
}

void create_Rsock(int port)
{
    if (daemon_socket >= 0)
        return;
    daemon_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (daemon_socket < 0) {
        ccst_printf("create_Rsock", "socket: %s\n", strerror(errno));
        return;
    }
    // The modules bind their adapters' addresses on the same port.
    int one = 1;
    (void)setsockopt(daemon_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(daemon_socket, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        ccst_printf("create_Rsock", "bind to port %d: %s (the socket sends only)\n", port, strerror(errno));
}

void delete_Rsock()
{
    if (daemon_socket >= 0)
        close(daemon_socket);
    daemon_socket = -1;
}

int Rsock_elementsReceived()
{
    return 0;
}

Hb_Rc Rsock_receive(packet_str **packet, int *length)
{
    *packet = nullptr;
    *length = 0;
    return Hb_Failure;
}

int tpsv_udp_socket()
{
    return daemon_socket;
}
