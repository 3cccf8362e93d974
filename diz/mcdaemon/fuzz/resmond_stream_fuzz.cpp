// What a client writes, through the daemon's stream reader and, for handshake inputs,
// through a connection of the daemon's own. Byte 0 chooses:
//   6:      an established session of protocol 17 over the class database of test.json: the
//           rest is the command groups a client writes, each through the intake and the
//           engine's format column (and the stand-in router's answers); the connection
//           ends with its stream.
//   1 to 5: the handshake: a connection (a socket pair) put in that state (protocol 17
//           from state 3 on) takes the rest of the input as the messages a client
//           writes; the daemon's security thread, with the unix mechanism, answers its
//           security steps. Whatever the bytes, every connection ends (the input is
//           followed by the end of the stream) and its block is freed.
//   7:      an announcement on rmsrv: the rest is what a process writes there.
//   8:      a connected resource manager (TestRM, with a segment to agree on): the rest
//           is what it writes on its connection; the daemon's greeting and answers are
//           drained, and the connection always ends cleaned up.
//   9:      manager responses to tracking blocks awaiting each code: through the command
//           engine, a client's commands (byte 1 chooses them: enumerate, a query by
//           handle, an ordered group of two queries, online, invoke action, set, refresh,
//           undefine) are sent to a connected TestRM whose class and resource binds the
//           target grants; the rest is what the manager then writes. Whatever it writes,
//           the connection ends, every client command is answered and every tracking
//           block is freed.
//   10:     notifications and monitoring answers of a connected TestRM whose class knows
//           resources 7, 8 and 9 (bound, RCP tokens 1 to 3) with instances: Status and
//           Count monitored, Value cached, its segment agreed; the rest is what the
//           manager writes. Whatever it writes, the connection ends, the instances are
//           lost and out of every observation list, the segment is gone.
//   11:     match sets: a connected TestRM whose class is bound, and a client whose
//           registrations by selection start them; byte 1 chooses: bit 1 the first
//           registration with MC_REG_OPTS_KEEP_REG, bit 3 a second registration, bit 4 a
//           replacement and bit 5 a stop of the first's match set that come while its
//           start waits, bit 6 a query event and an unregister of the first. The rest is
//           what the manager writes, with the daemon's values put in for the tokens
//           "@T0@" and "@T1@" (the tracking indexes of the first two starts) and "@M0@",
//           "@S0@", "@M1@", "@S1@" (the two match sets' identifier words), so that its
//           0x4023 answers and 0x2008 changes name them. Whatever it writes, the
//           connection ends, the client goes, and every tracking block and match set is
//           freed.
//   any other (0, 12 and up): bit 0 the conversion mode (set: a client connection, whose messages are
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
#include "resmond_handlers.h"
#include "resmond_cdb.h"
#include "resmond_intake.h"
#include "resmond_answer_router.h"
#include "resmond_engine.h"
#include "resmond_evreg.h"
#include "resmond_index.h"
#include "resmond_loop.h"
#include "resmond_obsv.h"
#include "resmond_pools.h"
#include "resmond_sched.h"
#include "resmond_rm.h"
#include "resmond_sami.h"
#include "resmond_start.h"
#include "resmond_stream.h"
#include "rm_wire.h"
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
    // The engine's format column: each valid command is formatted (handle validation's
    // grouping, the daemon's records, the fetch's selection) before the double answers it.
    rsm_register_formats();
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
            daemon_cntrs[CNT_LCCB_MADE] == daemon_cntrs[CNT_LCCB_FREED]) {
            // The stand-in router answered and released every command of the session.
            if (daemon_cntrs[CNT_CTB_MADE] != daemon_cntrs[CNT_CTB_FREED])
                abort();
            break;
        }
        if (!open && left > 0)
            left = 0; // closed early: the rest has nowhere to go
        rsm_loop_turn(&detail);
    }
    close(sv[1]);
    if (data[0] == 6)
        rsm_engine_reset(); // the handle blocks the commands filed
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
    rsm_register_rmin({fuzz_notification, fuzz_response, nullptr, nullptr, nullptr});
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

// TestRM connected on a socket pair (sv[1] the manager's end), its client identifier
// queued; false when no pair can be made.
bool connect_manager(int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    manager->rm_fd = sv[0];
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART | RM_CONNECTED | (manager->rm_conn_flags & RM_RETRY);
    rsm_watch_read(sv[0], diz_read_resmon_soc, 1);
    queue_client_ID_to_rm(manager);
    return true;
}

void run_manager(const uint8_t *data, size_t size)
{
    if (size > kHandshakeMax)
        return;
    start_rm_area();
    int sv[2];
    if (!connect_manager(sv))
        return;
    feed(sv[1], data + 1, size - 1, [] { return manager->rm_fd < 0; });
    close(sv[1]);
    if (seg_ctrl_list != nullptr || manager->rm_shm_id != -1)
        abort(); // a cleaned-up connection keeps no segment
}

// ---- Selector 9: the command engine's responses.

uint32_t u32_of(const std::string &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

// The packets of the streams the daemon wrote to the manager (read so far).
std::vector<std::string> rm_packets(int fd, std::string &in)
{
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        in.append(buf, static_cast<size_t>(n));
    std::vector<std::string> out;
    while (in.size() >= 16 && u32_of(in, 0) <= in.size() && u32_of(in, 0) >= 16) {
        const std::string s = in.substr(0, u32_of(in, 0));
        in.erase(0, s.size());
        const uint32_t count = u32_of(s, 8);
        for (uint32_t i = 0; i < count && 16 + 8 * i + 4 <= s.size(); ++i) {
            const uint32_t at = u32_of(s, 16 + 8 * i);
            if (at + 8 <= s.size())
                out.push_back(s.substr(at, std::min<size_t>(u32_of(s, at) & 0xFFFFFF, s.size() - at)));
        }
    }
    return out;
}

std::string one_stream(const std::string &packet)
{
    std::string s(24, '\0');
    const uint32_t words[] = {static_cast<uint32_t>(24 + packet.size()), 0x020201, 1, 0, 24, 0};
    memcpy(&s[0], words, sizeof words);
    return s + packet;
}

// The grants of the binds among the packets: every class bound, every resource given
// the next RCP token.
std::string grants(const std::vector<std::string> &packets, uint32_t &token)
{
    std::string out;
    for (const std::string &p : packets) {
        if ((u32_of(p, 0) >> 24) != RM_KIND_COMMAND_GROUP || p.size() < 64)
            continue;
        const std::string c = p.substr(u32_of(p, 56), std::string::npos);
        uint16_t code;
        memcpy(&code, &c[4], 2);
        const uint32_t n = u32_of(c, 8);
        rm_response_head h = {};
        h.head.code = code;
        h.head.flags = RM_RSP_LAST;
        h.command_id = u32_of(p, 4);
        memcpy(&h.target, &p[u32_of(p, 48)], sizeof h.target);
        h.word40 = n;
        std::string r;
        if (code == RM_CMD_BIND_RCCP) {
            for (uint32_t i = 0; i < n; ++i) {
                rm_rsp_class_entry e = {};
                memcpy(&e.class_id, &c[RM_CMD_CLASSES_AT + 2 * i], 2);
                e.error = RM_NONE;
                r.append(reinterpret_cast<const char *>(&e), sizeof e);
            }
        } else if (code == RM_CMD_BIND_RCP) {
            for (uint32_t i = 0; i < n; ++i) {
                rm_bind_rcp_entry b;
                memcpy(&b, &c[RM_CMD_BIND_RCP_AT + sizeof b * i], sizeof b);
                rm_rsp_bind_rcp_entry e = {b.handle, 1, 0, ++token, b.daemon_token, RM_NONE, 0};
                r.append(reinterpret_cast<const char *>(&e), sizeof e);
            }
        } else {
            continue;
        }
        h.head.length_kind = rm_length_kind(RM_KIND_RESPONSE, static_cast<uint32_t>(sizeof h + r.size()));
        out += one_stream(std::string(reinterpret_cast<const char *>(&h), sizeof h) + r);
    }
    return out;
}

// One client command of the harness's set, in this host's order.
std::vector<unsigned char> client_command(uint32_t code, uint32_t fixed, uint32_t handle_id1, uint32_t id)
{
    std::vector<unsigned char> c(fixed, 0);
    auto put = [&](size_t at, uint32_t v) { memcpy(&c[at], &v, 4); };
    auto str = [&](size_t at, const char *s) {
        put(at, static_cast<uint32_t>(c.size()));
        c.insert(c.end(), s, s + strlen(s) + 1);
    };
    put(4, code);
    put(8, id);
    put(16, RM_NONE);
    put(20, RM_NONE);
    if (fixed >= 64)
        put(56, RM_NONE); // no options, where the command has them (rows below may write there)
    if (handle_id1 != 0) {
        put(32, 1);
        put(36, handle_id1);
    }
    switch (code) {
    case 0x9: str(32, "TestClass"); put(36, RM_NONE); break;
    case 0x8000000C: put(56, 1); str(60, "Value"); break;
    case 0x80000033: str(52, "Bump"); break;
    case 0x8000001F: put(52, 1); str(56, "Value"); put(64, ZT_INT32); put(72, 3); break;
    case 0x1C: str(32, "TestClass"); break;
    case 0x48000003:
        str(32, "TestClass");
        str(36, "Name == 'R1'");
        str(56, "Status > 0");
        put(60, RM_NONE);
        break;
    default: break;
    }
    c.resize((c.size() + 7) & ~size_t{7});
    put(0, static_cast<uint32_t>(c.size()));
    return c;
}

std::vector<unsigned char> client_group(const std::vector<std::vector<unsigned char>> &cmds, bool ordered)
{
    const uint32_t header = (28 + 4 * static_cast<uint32_t>(cmds.size()) + 7) & ~7u;
    std::vector<unsigned char> m(header, 0);
    auto put = [&](size_t at, uint32_t v) { memcpy(&m[at], &v, 4); };
    m[4] = 17, m[5] = 2, m[6] = 1;
    put(8, 0x524D4350);
    const uint16_t word = 0x4344, options = ordered ? 1 : 0;
    memcpy(&m[12], &word, 2);
    memcpy(&m[14], &options, 2);
    put(20, header);
    put(24, static_cast<uint32_t>(cmds.size()));
    for (size_t i = 0; i < cmds.size(); ++i) {
        put(28 + 4 * i, static_cast<uint32_t>(m.size()));
        m.insert(m.end(), cmds[i].begin(), cmds[i].end());
    }
    put(0, static_cast<uint32_t>(m.size()));
    return m;
}

// A local client's established session of protocol 17 as root of this node.
rsm_lccb *local_client(int fd)
{
    rsm_lccb *c = common_accept(fd, 'U', 0, 0);
    if (c == nullptr)
        abort();
    c->state = 6;
    c->version = 17;
    c->flags |= LCCB_SCOPE_LOCAL;
    c->locale = malloc(daemon_locale_info_len);
    memcpy(c->locale, daemon_locale_info, daemon_locale_info_len);
    c->locale_len = daemon_locale_info_len;
    zt_pmsg_get_locale_1(c->locale, 5, &c->msg_locale);
    const std::string name = std::string("root@") + str_node_ID;
    const size_t id_size = (sizeof(rsm_identity) + name.size() + 1 + 7) & ~size_t{7};
    auto *id = static_cast<rsm_identity *>(calloc(1, id_size));
    id->size = static_cast<uint32_t>(id_size);
    id->kind = 1;
    id->host_offset = 5;
    memcpy(id->area, name.c_str(), name.size() + 1);
    id->used = static_cast<uint32_t>(name.size() + 1);
    c->identity = id;
    return c;
}

bool engine_ready = false;

// The manager area, with the access lists' built-in defaults (root may do everything).
void start_engine_area()
{
    start_rm_area();
    if (!engine_ready) {
        acl_file_paths[0] = acl_file_paths[1] = "/nonexistent/ztdiz.acls";
        if (acl_refresh(0) != 0)
            abort();
        engine_ready = true;
    }
}

// An engine input undone: the class's own manager, the format column as it was, the
// double's answers and the manager area's handlers again; the connection kept no segment.
void end_engine_input(rsrc_class_ctrl_t *k, rsrc_mgr_ctrl_t *loaded, const rsm_format_fn *formats)
{
    rsm_engine_reset();
    k->rm = loaded;
    memcpy(cmd_format_funcs, formats, sizeof(rsm_format_fn) * RSM_CMD_COUNT);
    rsmtest_register_answer_router();
    rsm_register_rmin({fuzz_notification, fuzz_response, nullptr, nullptr, nullptr});
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART | (manager->rm_conn_flags & RM_RETRY);
    if (seg_ctrl_list != nullptr || manager->rm_shm_id != -1)
        abort();
}

// The client's end of its connection drained and closed; the loop turns until the
// connection is gone and every tracking block made is freed.
void end_client(int fd, uint32_t lcid, uint32_t seq)
{
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
    int detail = 0;
    for (int turns = 0;; ++turns) {
        if (turns > kTurnsMax)
            abort();
        const rsm_lccb *now = rsm_lccb_by_index(lcid);
        if ((now == nullptr || now->seq != seq) && daemon_cntrs[CNT_CTB_MADE] == daemon_cntrs[CNT_CTB_FREED])
            break;
        rsm_loop_turn(&detail);
    }
}

void run_engine(const uint8_t *data, size_t size)
{
    if (size < 2 || size > kHandshakeMax)
        return;
    start_engine_area();
    // The column as it was before this input: the engine's registration sets its own.
    rsm_format_fn formats[RSM_CMD_COUNT];
    memcpy(formats, cmd_format_funcs, sizeof formats);
    resmond_register_engine(fuzz_notification);
    rsrc_class_ctrl_t *k = rsm_class(1);
    rsrc_mgr_ctrl_t *const loaded = k->rm;
    k->rm = manager;

    int rv[2], cv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, rv) != 0)
        return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cv) != 0)
        abort();
    for (int fd : {rv[0], rv[1], cv[1]})
        fcntl(fd, F_SETFL, O_NONBLOCK);
    manager->rm_fd = rv[0];
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART | RM_CONNECTED | (manager->rm_conn_flags & RM_RETRY);
    rsm_watch_read(rv[0], diz_read_resmon_soc, 1);
    queue_client_ID_to_rm(manager);
    rsm_rmin().connected(manager);

    rsm_lccb *c = local_client(cv[0]);
    const uint32_t lcid = c->lcid, seq = c->seq;

    // The commands byte 1 chooses, each its own group but the ordered pair.
    const uint8_t set = data[1] != 0 ? data[1] : 1;
    std::vector<std::vector<unsigned char>> groups;
    if (set & 0x01)
        groups.push_back(client_group({client_command(0x9, 40, 0, 1)}, false));
    if (set & 0x02)
        groups.push_back(client_group({client_command(0x8000000C, 64, 7, 2)}, false));
    if (set & 0x04)
        groups.push_back(client_group({client_command(0x8000000C, 64, 7, 3), client_command(0x8000000C, 64, 7, 4)}, true));
    if (set & 0x08)
        groups.push_back(client_group({client_command(0x80000035, 72, 8, 5)}, false));
    if (set & 0x10)
        groups.push_back(client_group({client_command(0x80000033, 64, 7, 6)}, false));
    if (set & 0x20)
        groups.push_back(client_group({client_command(0x8000001F, 80, 9, 7)}, false));
    if (set & 0x40)
        groups.push_back(client_group({client_command(0x1C, 40, 0, 8)}, false));
    if (set & 0x80)
        groups.push_back(client_group({client_command(0x1B, 64, 7, 9)}, false));
    for (const auto &g : groups) {
        char *copy = static_cast<char *>(malloc(g.size()));
        memcpy(copy, g.data(), g.size());
        if (mcp_process_client_cmds(c, copy) != 0)
            abort();
    }
    // The harness grants the binds until nothing more is asked.
    std::string in;
    uint32_t token = 0;
    int detail = 0;
    for (int round = 0; round < 8; ++round) {
        for (int t = 0; t < 4; ++t)
            rsm_loop_turn(&detail);
        const std::string g = grants(rm_packets(rv[1], in), token);
        if (g.empty())
            break;
        if (write(rv[1], g.data(), g.size()) != static_cast<ssize_t>(g.size()))
            abort();
    }
    feed(rv[1], data + 2, size - 2, [] { return manager->rm_fd < 0; });
    close(rv[1]);
    // The client goes; every block answered and freed.
    end_client(cv[1], lcid, seq);
    end_engine_input(k, loaded, formats);
}

// ---- Selector 11: match sets.

// Every placeholder token of the bytes replaced by the value's 4 bytes.
void substitute(std::string &bytes, const char *token, uint32_t value)
{
    for (size_t at = bytes.find(token, 0, 4); at != std::string::npos; at = bytes.find(token, at + 4, 4))
        memcpy(&bytes[at], &value, 4);
}

// The command with its words at the offsets replaced.
std::vector<unsigned char> with_words(std::vector<unsigned char> c, std::initializer_list<std::pair<size_t, uint32_t>> words)
{
    for (const auto &[at, v] : words)
        memcpy(&c[at], &v, 4);
    return c;
}


void run_match_sets(const uint8_t *data, size_t size)
{
    if (size < 2 || size > kHandshakeMax)
        return;
    start_engine_area();
    rsm_format_fn formats[RSM_CMD_COUNT];
    memcpy(formats, cmd_format_funcs, sizeof formats);
    resmond_register_engine(diz_process_notify);
    resmond_register_events();
    // The manager's writer, so that the starts reach its end and their indexes are read.
    rsm_register_rm({nullptr, nullptr, nullptr, diz_send_cmd, nullptr, nullptr, nullptr});
    rsrc_class_ctrl_t *k = rsm_class(1);
    rsrc_mgr_ctrl_t *const loaded = k->rm;
    k->rm = manager;
    int rv[2], cv[2];
    if (!connect_manager(rv))
        return;
    fcntl(rv[1], F_SETFL, O_NONBLOCK);
    rsm_rmin().connected(manager);
    cls_state(1).state = CLS_BOUND;
    const uint32_t made = daemon_cntrs[CNT_SAMI_MADE], freed = daemon_cntrs[CNT_SAMI_FREED];

    // The client whose identity the registrations carry (and who sends bit 6's commands).
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cv) != 0)
        abort();
    fcntl(cv[1], F_SETFL, O_NONBLOCK);
    rsm_lccb *c = local_client(cv[0]);
    // The client library's split of registration identifiers: group above, member below.
    const uint32_t split[4] = {0xFFFF, 16, 0xFFFF, 0};
    memcpy(c->split, split, sizeof split);
    const uint32_t lcid = c->lcid, seq = c->seq;
    const uint8_t set = data[1];
    // The client's registrations by selection (identifiers 0 and 1), each its own group.
    const auto send = [c](const std::vector<unsigned char> &cmd) {
        const std::vector<unsigned char> g = client_group({cmd}, false);
        char *copy = static_cast<char *>(malloc(g.size()));
        memcpy(copy, g.data(), g.size());
        if (mcp_process_client_cmds(c, copy) != 0)
            abort();
    };
    const uint32_t keep = (set & 0x02) ? 8 : 0;
    send(with_words(client_command(0x48000003, 68, 0, 1), {{16, 0}, {52, keep}}));
    if (set & 0x08)
        send(with_words(client_command(0x48000003, 68, 0, 2), {{16, 1}, {52, 8}}));
    int detail = 0;
    for (int t = 0; t < 6; ++t)
        rsm_loop_turn(&detail);
    std::string in;
    std::vector<uint32_t> starts;
    for (const std::string &p : rm_packets(rv[1], in)) {
        if ((u32_of(p, 0) >> 24) == RM_KIND_COMMAND_GROUP && p.size() >= 64 && u32_of(p, 56) + 8 <= p.size() &&
            (u32_of(p, u32_of(p, 56) + 4) & 0xFFFF) == RM_CMD_START_MATCH_SET)
            starts.push_back(u32_of(p, 4));
    }
    // A replacement and a stop of the first registration's match set, made as the
    // registrations' area makes them, while its start waits.
    const auto open = [&] {
        const rsm_lccb *now = rsm_lccb_by_index(lcid);
        return now != nullptr && now->seq == seq;
    };
    rsm_ctb *first = nullptr;
    for (rsm_ctb *b = open() ? c->reg_cmds : nullptr; b != nullptr; b = b->trk_next)
        first = b; // the list takes new registrations at its head
    static const char selection[] = "Name == 'R1'";
    if ((set & 0x10) && first != nullptr)
        cmdu_make_sami_cmd(first, keep, -1, 1, selection, sizeof selection);
    if ((set & 0x20) && first != nullptr)
        cmdu_make_sami_cmd(first, keep, -1, 0, nullptr, 0);
    if ((set & 0x40) && open()) {
        send(with_words(client_command(0x02000032, 64, 0, 3), {{16, 0}}));
        send(with_words(client_command(0x10000008, 56, 0, 4), {{16, 0}}));
    }
    for (int t = 0; t < 4; ++t)
        rsm_loop_turn(&detail);
    std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);
    const match_set_rec_t *r0 = sami_class_records(1), *r1 = r0 != nullptr ? r0->next : nullptr;
    substitute(bytes, "@T0@", starts.size() > 0 ? starts[0] : 0);
    substitute(bytes, "@T1@", starts.size() > 1 ? starts[1] : 0);
    substitute(bytes, "@M0@", r0 != nullptr ? r0->index : 0);
    substitute(bytes, "@S0@", r0 != nullptr ? r0->seq : 0);
    substitute(bytes, "@M1@", r1 != nullptr ? r1->index : 0);
    substitute(bytes, "@S1@", r1 != nullptr ? r1->seq : 0);
    feed(rv[1], reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), [] { return manager->rm_fd < 0; });
    close(rv[1]);
    // The client and its registrations go; every block and record with them.
    end_client(cv[1], lcid, seq);
    if (daemon_cntrs[CNT_SAMI_MADE] - made != daemon_cntrs[CNT_SAMI_FREED] - freed || idxctrl_sami_records != nullptr)
        abort();
    rsm_register_engine_events({});
    rsm_register_rm({});
    end_engine_input(k, loaded, formats);
}

// ---- Selector 10: notifications about known resources.

int no_timer(const itimerval *, itimerval *old)
{
    if (old != nullptr)
        *old = {};
    return 0;
}

bool notify_ready = false;
timeval fuzz_now = {1000000, 0};
int fuzz_clock(timeval *now)
{
    *now = fuzz_now;
    return 0;
}

// Resource {1, id1, 0, 0, 0} bound with the RCP token, its Status monitored, Count
// monitored at the cell, Value cached.
void known_resource(rsrc_class_ctrl_t *k, uint32_t id1, uint32_t token, uint32_t cell)
{
    auto *rh = static_cast<rsm_rhcb_e *>(alloc_element(RSM_POOL_RHCB));
    memset(rh, 0, sizeof *rh);
    rh->h.rh_handle.header = 1;
    rh->h.rh_handle.id.id1 = id1;
    rh->h.rh_refs = 2; // the tree's and the RCP table's
    rh->h.rh_flags = RH_BOUND;
    rh->h.rh_rcp[0] = 1;
    rh->h.rh_rcp[1] = token;
    void *object = rh;
    if (rst_insert(&k->rh_tree, &object) != 1)
        abort();
    k->rh_count += 1;
    std::vector<rsm_rhcb_e *> &rcp = cls_state(1).rcp;
    if (rcp.size() <= token)
        rcp.resize(token + 16u, nullptr);
    rcp[token] = rh;
    for (uint32_t attr : {0u, 1u}) {
        var_inst_t *vi = inst_find_var_inst(1, attr, 'd', &rh->h);
        if (inst_request_monitor_var(vi, 'q') != INST_SEND)
            abort();
        vi->flags |= VI_START_SENT;
        if (inst_complete_monitor_var(vi, attr == 1 ? cell : 0, 0) != 0)
            abort();
    }
    const uint32_t value = 2;
    rsm_id_list enable;
    inst_request_pattr_caching(static_cast<rsrc_inst_t *>(rh->h.rh_inst), 1, &value, &enable);
    static_cast<rsrc_inst_t *>(rh->h.rh_inst)->cached[2]->flags = CP_CACHED;
}

void run_notifications(const uint8_t *data, size_t size)
{
    if (size > kHandshakeMax)
        return;
    start_rm_area();
    if (!notify_ready) {
        rsm_setitimer = no_timer; // observation timers never fire here: the target runs them
        rvo_clock = fuzz_clock;
        rvo_init_obsv_groups();
        notify_ready = true;
    }
    resmond_register_engine(diz_process_notify);
    rsrc_class_ctrl_t *k = rsm_class(1);
    rsrc_mgr_ctrl_t *const loaded = k->rm;
    k->rm = manager;
    int sv[2];
    if (!connect_manager(sv))
        return;
    rsm_rmin().connected(manager);
    // Room for the three Count cells on page 1 (the other selectors' segments are one page).
    const int pages = shm_alloc_size;
    shm_alloc_size = 2;
    rm_conn(manager)->shm_size = 0;
    if (shm_get_shm_seg(manager, -1) != 0)
        abort();
    shm_alloc_size = pages;
    rm_conn(manager)->shm_size = 0;
    cls_state(1).state = CLS_BOUND;
    const uint32_t page = static_cast<uint32_t>(resmond_pagesize);
    for (uint32_t i = 0; i < 3; ++i)
        known_resource(k, 7 + i, 1 + i, page + 8 * i);
    rvo_immediate();
    feed(sv[1], data + 1, size - 1, [] { return manager->rm_fd < 0; });
    close(sv[1]);
    // A lost manager's variables are read no more; the delayed first rates left empty
    // and the intervals go at their next runs, a minute later.
    std::vector<obsv_ctrl_t *> ctrls;
    for (obsv_ctrl_t *c = obsv_ctrl_list; c != nullptr; c = c->next) {
        ctrls.push_back(c);
        for (const obsv_list_t *l = c->lists; l != nullptr; l = l->next)
            for (uint32_t i = 0; i < l->n_slots; ++i)
                if (const obsv_rm_rec *r = l->slots[i]) {
                    if (!r->main.empty() || !r->immediate.empty() || (r->filling != nullptr && !r->filling->vars.empty()))
                        abort();
                    for (obsv_delay_t *d = r->delayed_head; d != nullptr; d = d->next) {
                        if (!d->vars.empty())
                            abort();
                        do_delayed_obsv(d);
                    }
                }
    }
    fuzz_now.tv_sec += 60;
    for (obsv_ctrl_t *c : ctrls)
        do_sched_obsv(c);
    if (obsv_ctrl_list != nullptr)
        abort();
    rsm_engine_reset();
    k->rm = loaded;
    rsmtest_register_answer_router();
    rsm_register_rmin({fuzz_notification, fuzz_response, nullptr, nullptr, nullptr});
    manager->rm_conn_flags = RSM_RM_OBSERVED | RM_NO_RESTART | (manager->rm_conn_flags & RM_RETRY);
    if (seg_ctrl_list != nullptr || manager->rm_shm_id != -1)
        abort();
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
    else if (data[0] == 10)
        run_notifications(data, size);
    else if (data[0] == 9)
        run_engine(data, size);
    else if (data[0] == 11)
        run_match_sets(data, size);
    else
        run_stream(data, size);
    return 0;
}
