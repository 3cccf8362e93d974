// What a client writes, through the daemon's stream reader and, for handshake inputs,
// through a connection of the daemon's own. Byte 0 chooses:
//   6:      an established session of protocol 17 over the class database of test.json: the
//           rest is the command groups a client writes, each through the intake (and
//           the stand-in router's answers); the connection ends with its stream.
//   1 to 5: the handshake: a connection (a socket pair) put in that state (protocol 17
//           from state 3 on) takes the rest of the input as the messages a client
//           writes; the daemon's security thread, with the unix mechanism, answers its
//           security steps. Whatever the bytes, every connection ends (the input is
//           followed by the end of the stream) and its block is freed.
//   7:      an announcement on rmsrv: the rest is what a process writes there.
//   8:      a connected resource manager (TestRM, with a segment to agree on): the rest
//           is what it writes on its connection; the daemon's greeting and answers are
//           drained, and the connection always ends cleaned up.
//   any other: bit 0 the conversion mode (set: a client connection, whose messages are
//           converted from the sender's byte order; clear: a resource manager's, taken
//           as they are), bits 1-7 how many bytes go into the socket per write (1 to
//           128); the rest is the peer's bytes. The reader is called until the stream
//           ends or waits for more; each whole message is checked against its length
//           word.
// The handshake logs what it refuses and starts the security services: the target runs
// inside the test-host harness, and starts itself there when it is not.
#include <fcntl.h>
#include <libgen.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_cdb.h"
#include "resmond_intake.h"
#include "resmond_answer_router.h"
#include "resmond_index.h"
#include "resmond_loop.h"
#include "resmond_rm.h"
#include "resmond_start.h"
#include "resmond_stream.h"
#include "zt_pmsg.h"
#include "zt_harness.h"

namespace {

constexpr uint32_t kBound = 1u << 20; // the same checks as the 64 MiB bound, faster
constexpr size_t kHandshakeMax = 1u << 16;
constexpr int kTurnsMax = 200000;      // some 200 s of 1 ms ticks: a connection that never ends

void run_stream(const uint8_t *data, size_t size)
{
    const bool convert = data[0] & 1;
    const size_t chunk = (data[0] >> 1) + 1u;
    data += 1, size -= 1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    const int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    char *buffer = nullptr;
    uint32_t buffer_size = 0, held = 0;
    int conversion = 0;
    bool ended = false;
    for (size_t at = 0; at < size && !ended;) {
        const size_t n = size - at < chunk ? size - at : chunk;
        if (write(sv[1], data + at, n) != static_cast<ssize_t>(n))
            break;
        at += n;
        if (at == size)
            close(sv[1]), sv[1] = -1;
        for (;;) {
            const int r = read_stream_soc(sv[0], &buffer, &buffer_size, &held, convert ? &conversion : nullptr, 4,
                                          0, kBound);
            if (r == 1) {
                uint32_t length;
                memcpy(&length, buffer, 4);
                if (length != held || length < 8 || length > kBound || held > buffer_size)
                    abort();
                held = 0;
                continue;
            }
            ended = r < 0;
            break;
        }
    }
    free(buffer);
    close(sv[0]);
    if (sv[1] >= 0)
        close(sv[1]);
}

void tick(uint32_t fd)
{
    uint64_t n;
    if (read(static_cast<int>(fd), &n, sizeof n) < 0) {
        // a tick already taken
    }
}

void write_file(const char *path, const std::string &text)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr || fputs(text.c_str(), f) < 0 || fclose(f) != 0)
        abort();
    chmod(path, 0644);
}

std::string read_file(const char *path)
{
    std::string all;
    if (FILE *f = fopen(path, "rb")) {
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            all.append(buf, n);
        fclose(f);
    }
    return all;
}

// The client area as the daemon starts it, once, on a node of the harness (cluster IW):
// its tables, the security thread (with this build's unix mechanism), and a 1 ms timer so
// that a loop turn always ends.
bool daemon_ready = false;

void start_daemon()
{
    zt::require_harness("the node's files (/etc, /var/zt)");
    for (const char *d : {"/var/zt", "/var/zt/lck", "/var/zt/cfg", "/var/zt/IW", "/var/zt/IW/cfg"})
        mkdir(d, 0755);
    write_file("/var/zt/cfg/current_cluster", "IW\n");
    write_file("/var/zt/IW/cfg/nodedef.cfg", "1 node1 node1 IW IW\n");
    write_file("/etc/zt_node_id", "0123456789abcdef\n");
    write_file("/var/zt/cfg/zt_node_id", "0123456789abcdef\n");
    write_file("/var/zt/cfg/ztsec.cfg", std::string("1 unix 0x00000001 ") + UNIXMECH_PATH + " i\n");
    setenv("ZT_SEC_CONFIG", "/var/zt/cfg/ztsec.cfg", 1);
    init_locale_info();
    env_set(0);
    rsm_clear_fd_tables();
    resmond_register_client();
    dsec_enable_security();
    init_misc();
    resmond_register_intake();
    rsmtest_register_answer_router();
    const std::string image = read_file(RESMOND_TEST_CDB);
    if (rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), RESMOND_TEST_CDB) != 0)
        abort();
    const int t = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every = {{0, 1000000}, {0, 1000000}};
    timerfd_settime(t, 0, &every, nullptr);
    rsm_watch_read(t, tick, static_cast<uint32_t>(t));
    daemon_ready = true;
}

// Security steps queued and not yet answered (the enabling answers once too).
uint32_t security_outstanding()
{
    return daemon_cntrs[CNT_SEC_REC_METHODS] + daemon_cntrs[CNT_SEC_AUTHENT] + 1 - daemon_cntrs[CNT_SEC_DEQ_RESPONSE];
}

void run_handshake(const uint8_t *data, size_t size)
{
    if (size > kHandshakeMax)
        return;
    if (!daemon_ready)
        start_daemon();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    rsm_lccb *c = common_accept(sv[0], 'U', 0, 0);
    if (c == nullptr)
        abort();
    c->state = data[0];
    if (c->state >= 3)
        c->version = 17;
    if (c->state == 6) {
        // What the handshake would have left: the client's locale and identity.
        c->locale = malloc(daemon_locale_info_len);
        memcpy(c->locale, daemon_locale_info, daemon_locale_info_len);
        c->locale_len = daemon_locale_info_len;
        zt_pmsg_get_locale_1(c->locale, 5, &c->msg_locale);
        const char name[] = "root@node1";
        auto *id = static_cast<rsm_identity *>(calloc(1, 40));
        id->size = 40;
        id->kind = 1;
        id->host_offset = 5;
        memcpy(id->area, name, sizeof name);
        id->used = sizeof name;
        c->identity = id;
    }
    const uint32_t lcid = c->lcid, seq = c->seq;
    const uint8_t *p = data + 1;
    size_t left = size - 1;
    bool shut = false;
    int detail = 0;
    for (int turns = 0;; ++turns) {
        if (turns > kTurnsMax)
            abort(); // a connection the end of its stream did not end
        while (left > 0) {
            const ssize_t n = write(sv[1], p, left);
            if (n <= 0)
                break;
            p += n, left -= static_cast<size_t>(n);
        }
        if (left == 0 && !shut)
            shutdown(sv[1], SHUT_WR), shut = true;
        char sink[4096];
        while (read(sv[1], sink, sizeof sink) > 0) {
        }
        const rsm_lccb *now = rsm_lccb_by_index(lcid);
        const bool open = now != nullptr && now->seq == seq;
        if (!open && security_outstanding() == 0 &&
            daemon_cntrs[CNT_LCCB_MADE] == daemon_cntrs[CNT_LCCB_FREED])
            break;
        if (!open && left > 0)
            left = 0; // closed early: the rest has nowhere to go
        rsm_loop_turn(&detail);
    }
    close(sv[1]);
}

// The manager area over one manager of its own (TestRM, identifier 1, observing), its
// records going to a handler that agrees on segments as the daemon's does.
rsrc_mgr_ctrl_t *manager;

int fuzz_notification(rsrc_mgr_ctrl_t *rm, const uint8_t *record, uint32_t length)
{
    uint16_t code;
    memcpy(&code, record + 4, 2);
    if (code == 0x2009) {
        shm_update_seg_size(rm);
        return -2;
    }
    if (code != 0x2002)
        return 0;
    if (length < 24)
        return 2;
    uint32_t value;
    memcpy(&value, record + 20, 4);
    if (shm_get_shm_seg(rm, value == 0xFFFFFFFF ? -1 : static_cast<int>(value)) != 0)
        return -1;
    if (shm_new_segment)
        diz_queue_shmseg_ID_to_rm(rm);
    return 0;
}

int fuzz_response(rsrc_mgr_ctrl_t *, const uint8_t *, uint32_t) { return 0; }

void start_rm_area()
{
    if (!daemon_ready)
        start_daemon();
    if (manager != nullptr)
        return;
    for (const char *d : {"/var/zt/IW/soc", "/var/zt/IW/soc/mc", "/var/zt/IW/lck", "/var/zt/IW/lck/mc",
                          "/var/zt/IW/log", "/var/zt/IW/log/mc"})
        mkdir(d, 0755);
    strcpy(cluster_id, "IW");
    resmond_pagesize = sysconf(_SC_PAGESIZE);
    shm_alloc_size = 1; // one page a segment: the checks are the same
    manager = static_cast<rsrc_mgr_ctrl_t *>(calloc(1, sizeof(rsrc_mgr_ctrl_t)));
    static char name[] = "TestRM", none[] = "";
    manager->rm_name = name;
    manager->rm_start_cmd = manager->rm_stop_cmd = manager->rm_user_name = manager->rm_condition_name = none;
    manager->rm_ID = 1;
    manager->rm_classkey = 1;
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART; // never started here
    manager->rm_fd = manager->rm_pipe_fd = manager->rm_shm_id = -1;
    static rsrc_mgr_ctrl_t *table[2] = {nullptr, manager};
    rsrc_mgr_ctrl_ptrs = table;
    CDB_max_rm_id = 1;
    rsm_register_rmin({fuzz_notification, fuzz_response});
    diz_make_Unix_server();
}

// Writes the bytes into sv[1] as the loop reads them, then ends the stream; turns the
// loop until done() holds.
template <class Done> void feed(int peer, const uint8_t *p, size_t left, Done done)
{
    fcntl(peer, F_SETFL, O_NONBLOCK);
    bool shut = false;
    int detail = 0;
    for (int turns = 0; !done(); ++turns) {
        if (turns > kTurnsMax)
            abort(); // a connection the end of its stream did not end
        while (left > 0) {
            const ssize_t n = write(peer, p, left);
            if (n <= 0)
                break;
            p += n, left -= static_cast<size_t>(n);
        }
        if (left == 0 && !shut)
            shutdown(peer, SHUT_WR), shut = true;
        char sink[4096];
        while (read(peer, sink, sizeof sink) > 0) {
        }
        rsm_loop_turn(&detail);
    }
}

void run_announcement(const uint8_t *data, size_t size)
{
    if (size > kHandshakeMax)
        return;
    start_rm_area();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/var/zt/IW/soc/mc/rmsrv");
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        abort();
    // Done when the daemon closed its end: the peer then reads the end of the stream.
    feed(fd, data + 1, size - 1, [fd] {
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    });
    close(fd);
    // An announcement that named the manager leaves it connecting: forgotten again.
    if (manager->rm_fd >= 0)
        close(manager->rm_fd);
    manager->rm_fd = -1;
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART | (manager->rm_conn_flags & RM_RETRY);
}

void run_manager(const uint8_t *data, size_t size)
{
    if (size > kHandshakeMax)
        return;
    start_rm_area();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    manager->rm_fd = sv[0];
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART | RM_CONNECTED | (manager->rm_conn_flags & RM_RETRY);
    rsm_watch_read(sv[0], diz_read_resmon_soc, 1);
    queue_client_ID_to_rm(manager);
    feed(sv[1], data + 1, size - 1, [] { return manager->rm_fd < 0; });
    close(sv[1]);
    if (seg_ctrl_list != nullptr || manager->rm_shm_id != -1)
        abort(); // a cleaned-up connection keeps no segment
}

} // namespace

// The handshake writes the system's log and reads the node's files: outside the harness
// the target starts itself again inside it, sharing the directories of its arguments
// (the corpus, the inputs, where crashes go).
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (zt::in_harness())
        return 0;
    std::vector<std::string> args = {ZT_TESTHOST_PATH};
    for (int i = 1; i < *argc; ++i) {
        const char *a = (*argv)[i];
        std::string dir;
        if (a[0] != '-') {
            dir = a;
        } else if (strncmp(a, "-artifact_prefix=", 17) == 0 || strncmp(a, "-exact_artifact_path=", 21) == 0) {
            dir = strchr(a, '=') + 1;
            dir = dir.substr(0, dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        }
        struct stat st;
        if (!dir.empty() && stat(dir.c_str(), &st) == 0) {
            char *real = realpath(S_ISDIR(st.st_mode) ? dir.c_str() : dirname(strdupa(dir.c_str())), nullptr);
            if (real != nullptr) {
                args.push_back("--bind");
                args.push_back(real);
                free(real);
            }
        }
    }
    args.push_back("--");
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 0;
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < *argc; ++i)
        args.push_back((*argv)[i]);
    std::vector<char *> list;
    for (std::string &a : args)
        list.push_back(a.data());
    list.push_back(nullptr);
    execv(list[0], list.data());
    perror("resmond_stream_fuzz: the test-host harness");
    exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] >= 1 && data[0] <= 6)
        run_handshake(data, size);
    else if (data[0] == 7)
        run_announcement(data, size);
    else if (data[0] == 8)
        run_manager(data, size);
    else
        run_stream(data, size);
    return 0;
}
