// What the client socket service costs beside a plain echo of the same frames, in one
// run: a child process runs the daemon's client service (listener, per-connection send
// and receive threads, request dispatch, the service log through the log thread) over a
// small configuration; beside it socat echoes whatever comes on a UNIX socket, one
// process per connection ("socat UNIX-LISTEN:...,fork PIPE"). Figures:
//   - HB_GET_ROUTE round trips per second from 1 and from 8 clients (ours answers a
//     152-byte frame with the one-hop route to node 2, the echo returns the 80-byte
//     request);
//   - the time one adapter event takes to reach 100 subscribed clients (an 8312-byte
//     frame each), beside the echo of one such frame on each of 100 connections;
//   - the threads and resident memory each side holds for its 100 connections.
// The routes come from the daemon's connectivity table over the three nodes; its
// segments live in a private IPC namespace when the benchmark may make one, and are
// removed when the service ends either way.
// Sides alternate over the rounds; min/median/max, ratio of the medians, load average.
//   tpsv_client_bench [rounds]   (default 7; sockets and logs in a fresh /tmp directory)
#include <tpsv_client.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_threads.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_safequeue.h>
#include <tpsv_sockets.h>
#include <tpsv_startup.h>
#include <tpsv_state.h>
#include <zt_bench.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

FILE *out = stdout; // the service log takes standard output over in the child
constexpr int kFanout = 100;

uint32_t ip(const char *text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// ---- the daemon's side: the client service over three nodes on one network -------------

void configure()
{
    my_node_number = 1;
    mon_adapters.init_mon_adapters(3);
    am_group.allocate_entry(0, 3);
    server_state &s = am_group[0];
    s.in_use = 1;
    s.adapterByAddr = Hash_init("adapterByAddr", 0);
    s.adapterByNode = Hash_init("adapterByNode", 0); // the routes' hop addresses
    for (int n = 1; n <= 3; ++n) {
        char a[16];
        snprintf(a, sizeof a, "10.0.0.%d", n);
        mon_adapters.fill_mon_adapter_entry_t(16 * n, ip(a), nullptr, "eth0");
        node_t &r = s.all_nodes.node[n - 1];
        r.number = n;
        r.defined = r.address = ip(a);
        Hash_insert(r.address, s.adapterByAddr, &r);
        Hash_insert(static_cast<uint32_t>(n), s.adapterByNode, &r);
        add_id_to_GSid_array(s.my_group, {ip(a), 0x40000001});
        mon_nodes[n].defined = Hb_True;
        last_reachable_nodes[n] = Hb_True;
    }
    s.all_nodes.last_node = 2;
    s.myself = s.all_nodes.node[0];
    s.my_leader = s.my_group.id[2];
    s.my_gid = {s.my_leader.address, 0x40000002};
    adapter_control[0] = adapter_enabled[0] = 1;
    strcpy(netname[0], "ring_0");
    strcpy(nettype[0], "ip");
    total_adapters = 3;
}

[[noreturn]] void service(const std::string &dir, int control)
{
    setenv("HB_LOGDIR", dir.c_str(), 1);
    strcpy(progname, "tpsvd");
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s/server_socket", dir.c_str());
    log_open("tpsv", 0, "", "C");
    log_thread_init();
    // The levels of the messages on these paths, as the daemon runs them by default:
    // the request line is written, the route and interest lines only with -i or -d.
    for (int n : {654, 655})
        msglvl[n] = 1;
    for (int n : {653, 663, 664, 665, 667, 668})
        msglvl[n] = 2;
    configure();
    create_Lsock();
    Lsock_Listen();
    // The table's keys follow the socket file, which exists now.
    node_bitmap configured;
    clear_bitmap(configured);
    for (int n = 1; n <= 3; ++n)
        add_node_to_bitmap(n, configured);
    nct = new Hb_nct(configured, 1);
    nct->start_update();
    for (int n = 1; n <= 3; ++n)
        nct->modify_node(n, Hb_aid(am_group[0].my_gid), 0);
    nct->end_update();
    SafeQueue commands;
    std::thread([&] {
        char c;
        while (read(control, &c, 1) == 1 && c != 'q') {
            commands.queueElement(reinterpret_cast<void *>(static_cast<intptr_t>(c)));
            selectCounter.incrementCount();
        }
        commands.queueElement(reinterpret_cast<void *>(static_cast<intptr_t>('q')));
        selectCounter.incrementCount();
    }).detach();
    GSid_array dead;
    clear_GSid_array(dead);
    add_id_to_GSid_array(dead, am_group[0].my_group.id[1]);
    for (;;) {
        if (selectCounter.waitForCount({1, 0}) <= 0) {
            tpsv_reap_client_connections(false);
            continue;
        }
        selectCounter.decrementCount();
        if (commands.numElements() > 0) {
            void *c;
            commands.dequeElement(&c);
            if (reinterpret_cast<intptr_t>(c) == 'q') {
                delete nct; // its segments and semaphores go with it
                _exit(0);
            }
            send_adapter_mon_messages(Hb_Death, &dead);
            continue;
        }
        packet_str *p = nullptr;
        mon_client_entry *client = nullptr;
        if (receive_client_request(&p, &client)) {
            if (p != nullptr) {
                handle_monitor(client, p, request_word(p, HB_REQUEST_FRAME));
                ccst_free(p);
            }
            continue;
        }
        accept_client_connection();
    }
}

// ---- clients --------------------------------------------------------------------------

int connect_to(const std::string &path)
{
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    for (int tries = 0; tries < 200; ++tries) {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return s;
        close(s);
        usleep(20000);
    }
    fprintf(stderr, "tpsv_client_bench: cannot connect to %s\n", path.c_str());
    exit(1);
}

bool read_exact(int fd, char *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One frame, whole.
bool get_frame(int fd, std::string &buffer)
{
    uint32_t n;
    if (!read_exact(fd, reinterpret_cast<char *>(&n), 4))
        return false;
    buffer.resize(n);
    return read_exact(fd, &buffer[0], n);
}

std::string frame(const std::string &record)
{
    const uint32_t n = static_cast<uint32_t>(record.size());
    return std::string(reinterpret_cast<const char *>(&n), 4) + record;
}

std::string request(int kind, int len, const std::string &body = "")
{
    std::string r(TPSV_PACKET_HEADER_SIZE, '\0');
    set_request_word(&r[0], HB_REQUEST_KIND, kind);
    set_request_word(&r[0], HB_REQUEST_LEN, len);
    set_request_word(&r[0], HB_REQUEST_PID, getpid());
    return frame(r + body);
}

// Round trips per second of `fds.size()` clients, each sending msg and reading a frame.
double round_trips(const std::vector<int> &fds, const std::string &msg, double seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (int fd : fds)
        threads.emplace_back([&, fd] {
            std::string reply;
            long n = 0;
            while (!stop.load()) {
                if (write(fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size()) || !get_frame(fd, reply))
                    break;
                ++n;
            }
            total += n;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &t : threads)
        t.join();
    return total.load() / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Waits until each of fds has delivered one whole frame of `size` bytes: the seconds.
double until_all_got(const std::vector<int> &fds, size_t size, std::chrono::steady_clock::time_point t0)
{
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<size_t> got(fds.size(), 0);
    for (size_t i = 0; i < fds.size(); ++i) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &e);
    }
    size_t done = 0;
    static char buffer[1 << 16];
    while (done < fds.size()) {
        epoll_event ev[64];
        const int n = epoll_wait(ep, ev, 64, 10000);
        if (n <= 0) {
            fprintf(stderr, "tpsv_client_bench: %zu of %zu clients got nothing\n", fds.size() - done, fds.size());
            exit(1);
        }
        for (int k = 0; k < n; ++k) {
            const size_t i = ev[k].data.u64;
            const size_t want = 4 + size - got[i];
            const ssize_t r = read(fds[i], buffer, want < sizeof buffer ? want : sizeof buffer);
            if (r <= 0)
                exit(1);
            got[i] += static_cast<size_t>(r);
            if (got[i] == 4 + size) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
                ++done;
            }
        }
    }
    close(ep);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Threads and resident kB of a process; with children, summed over it and its children.
std::pair<long, long> footprint(pid_t pid, bool children)
{
    std::vector<pid_t> pids{pid};
    if (children)
        if (DIR *d = opendir("/proc")) {
            while (dirent *e = readdir(d)) {
                const pid_t p = atoi(e->d_name);
                if (p <= 0)
                    continue;
                std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
                std::string line;
                std::getline(st, line);
                const size_t close_paren = line.rfind(')');
                if (close_paren == std::string::npos)
                    continue;
                char state;
                int ppid = 0;
                if (sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
                    pids.push_back(p);
            }
            closedir(d);
        }
    long threads = 0, rss = 0;
    for (pid_t p : pids) {
        std::ifstream s("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(s, line);) {
            if (line.rfind("Threads:", 0) == 0)
                threads += atol(line.c_str() + 8);
            if (line.rfind("VmRSS:", 0) == 0)
                rss += atol(line.c_str() + 6);
        }
    }
    return {threads, rss};
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 && atoi(argv[1]) >= 5 ? atoi(argv[1]) : 7;
    char tmpl[] = "/tmp/tpsvbench.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string ours = dir + "/server_socket", echo = dir + "/echo_socket";
    signal(SIGPIPE, SIG_IGN);
    unshare(CLONE_NEWIPC); // the service's table out of the host's namespace when it may

    const pid_t socat = fork();
    if (socat == 0) {
        const std::string listen = "UNIX-LISTEN:" + echo + ",fork";
        execlp("socat", "socat", listen.c_str(), "PIPE", static_cast<char *>(nullptr));
        fprintf(stderr, "tpsv_client_bench: socat is needed for the comparison: %s\n", strerror(errno));
        _exit(127);
    }
    int control[2];
    if (pipe(control) != 0)
        return 1;
    const pid_t daemon = fork();
    if (daemon == 0) {
        close(control[1]);
        service(dir, control[0]);
    }
    close(control[0]);

    fprintf(out, "The client service (a child process, its log through the log thread) beside socat's echo\n");
    zt::bench::print_header("tpsvd client service", "socat echo", rounds);
    const std::string route = request(HB_GET_ROUTE, 2);
    {
        // The same work on every round: a route found, not the empty answer.
        const int fd = connect_to(ours);
        std::string reply;
        if (write(fd, route.data(), route.size()) != static_cast<ssize_t>(route.size()) || !get_frame(fd, reply) ||
            reply.size() != static_cast<size_t>(CLIENT_PACKET_HEADER_SIZE) + sizeof(Hb_Source_Route)) {
            fprintf(stderr, "tpsv_client_bench: no route to node 2 (a reply of %zu bytes)\n", reply.size());
            return 1;
        }
        close(fd);
    }
    for (int clients : {1, 8}) {
        std::vector<int> a, b;
        for (int i = 0; i < clients; ++i) {
            a.push_back(connect_to(ours));
            b.push_back(connect_to(echo));
        }
        const auto p = zt::bench::alternate(
            [&](int side, double s) { return round_trips(side == 0 ? a : b, route, s); }, rounds, 0.5);
        char name[64];
        snprintf(name, sizeof name, "HB_GET_ROUTE, %d client%s", clients, clients > 1 ? "s" : "");
        zt::bench::print_row(name, p, "round trips/s");
        for (int fd : a)
            close(fd);
        for (int fd : b)
            close(fd);
    }

    // 100 subscribers; each has its configuration and the current group to read first.
    std::vector<int> subscribers, echoes;
    Hb_Subscription_Group g = {};
    g.Hb_subscription_type = Hb_All_Adapters_Subscription;
    g.Hb_events = Hb_Death | Hb_New_Group;
    strcpy(g.Hb_name, "bench");
    const std::string subscribe =
        request(HB_SUBSCRIBE, sizeof g, std::string(reinterpret_cast<const char *>(&g), sizeof g));
    for (int i = 0; i < kFanout; ++i) {
        const int fd = connect_to(ours);
        if (write(fd, subscribe.data(), subscribe.size()) != static_cast<ssize_t>(subscribe.size()))
            return 1;
        std::string f;
        get_frame(fd, f);
        get_frame(fd, f);
        subscribers.push_back(fd);
        echoes.push_back(connect_to(echo));
    }
    const size_t event_size = 104 + sizeof(GSid_array);
    const std::string event_frame = frame(std::string(event_size, 'e'));
    std::vector<double> t_ours, t_echo;
    for (int r = 0; r < rounds; ++r) {
        for (int side : {r % 2, 1 - r % 2}) {
            const auto t0 = std::chrono::steady_clock::now();
            if (side == 0) {
                if (write(control[1], "d", 1) != 1)
                    return 1;
                t_ours.push_back(1000 * until_all_got(subscribers, event_size, t0));
            } else {
                for (int fd : echoes)
                    if (write(fd, event_frame.data(), event_frame.size()) != static_cast<ssize_t>(event_frame.size()))
                        return 1;
                t_echo.push_back(1000 * until_all_got(echoes, event_size, t0));
            }
        }
    }
    const zt::bench::Pair fan = {zt::bench::stats(t_ours), zt::bench::stats(t_echo)};
    zt::bench::print_row("one event to 100 clients", fan, "ms (lower is better)");
    const auto mine = footprint(daemon, false), theirs = footprint(socat, true);
    fprintf(out, "with 100 connections: tpsvd client service %ld threads, %ld kB resident; "
                 "socat %ld processes' threads, %ld kB resident in all\n",
            mine.first, mine.second, theirs.first, theirs.second);
    zt::bench::print_footer();

    for (int fd : subscribers)
        close(fd);
    for (int fd : echoes)
        close(fd);
    if (write(control[1], "q", 1) != 1) // the service removes its table and ends
        kill(daemon, SIGTERM);
    close(control[1]);
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    waitpid(daemon, nullptr, 0);
    if (DIR *d = opendir(dir.c_str())) { // sockets and log files, nothing below
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
    return 0;
}
