// The command engine in process over tests/cdb/test.json: the intake, the engine and the
// manager area as the daemon registers them, a client session on a socket pair (the
// intake tests' Session), and TestRM played by the test on a second socket pair, already
// connected: what the daemon writes to it is read back as packets, what the test writes
// is the manager's answer.
#ifndef RESMOND_ENGINE_FIXTURE_H
#define RESMOND_ENGINE_FIXTURE_H

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_intake_util.h"
#include "resmond_log.h"
#include "resmond_rm.h"
#include "rm_wire.h"

namespace rsmtest {

// The notifications of the fake manager are acted on by nobody.
inline int ignore_notification(rsrc_mgr_ctrl_t *, const uint8_t *, uint32_t) { return 0; }

// One stream of packets as the library sends it.
inline std::string rm_stream(const std::vector<std::string> &packets)
{
    std::string out(rm_stream_header_len(static_cast<uint32_t>(packets.size())), '\0');
    for (size_t i = 0; i < packets.size(); ++i) {
        const rm_stream_offset o = {static_cast<uint32_t>(out.size()), 0};
        memcpy(&out[16 + 8 * i], &o, 8);
        out += packets[i];
    }
    const rm_stream_header h = {static_cast<uint32_t>(out.size()), 1, 2, 2, 0, static_cast<uint32_t>(packets.size()), 0};
    memcpy(&out[0], &h, sizeof h);
    return out;
}

template <class T> std::string bytes_of(const T &v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

inline uint32_t w32(const std::string &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}
inline uint16_t w16(const std::string &b, size_t at)
{
    uint16_t v;
    memcpy(&v, &b[at], 2);
    return v;
}

// A command group as the daemon sent it.
struct Group {
    std::string bytes;
    uint32_t tracking() const { return w32(bytes, 4); }
    uint32_t commands() const { return w32(bytes, 20); }
    uint32_t targets() const { return w32(bytes, 16); }
    std::string command(uint32_t i) const
    {
        const uint32_t at = w32(bytes, 56 + 8 * i);
        return bytes.substr(at, w32(bytes, at));
    }
    rm_target target(uint32_t i) const
    {
        rm_target t;
        memcpy(&t, &bytes[w32(bytes, 48) + sizeof t * i], sizeof t);
        return t;
    }
};

// The response head to a group's target for its command i: flags, code, the group's
// identifiers and target.
inline rm_response_head response_head(const Group &g, uint32_t target, uint32_t command, uint16_t code,
                                      uint32_t length, uint16_t flags = RM_RSP_LAST)
{
    rm_response_head h = {};
    h.head = {rm_length_kind(RM_KIND_RESPONSE, length), code, flags};
    h.command_id = g.tracking();
    h.command = command;
    h.target = g.target(target);
    return h;
}

class EngineFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Once a process: every suite of the fixture shares the daemon's areas.
        static const bool started = [] {
            start_intake_area();
            resmond_register_rm();
            return true;
        }();
        (void)started;
        resmond_register_engine(ignore_notification);
    }
    void SetUp() override
    {
        // Each case's log lines are its own: none counted as a repeat of a case before.
        log_reset_repeats();
        ASSERT_EQ(load_test_cdb(cdb_edit()), 0);
        // No file: the built-in lists (root@LOCALHOST may do everything).
        acl_file_paths[0] = acl_file_paths[1] = "/nonexistent/ztdiz.acls";
        ASSERT_EQ(acl_refresh(0), 0);
        rm = rsm_class(1)->rm;
        ASSERT_NE(rm, nullptr);
        connect_manager();
    }
    // The edit of test.json (Python over its dict d) the fixture loads.
    virtual std::string cdb_edit() const
    {
        // Bump wants the set permission (s), which root's rw holds.
        return "d['classes'][0]['actions'][0]['permissions'] = 0x40\n";
    }
    void TearDown() override
    {
        drop_manager();
        rsm_engine_reset();
        acl_free_all(); // a class stanza's list hangs on its class
        rsm_cdb_unload();
    }
    // TestRM connected on a socket pair, its client identifier read off.
    void connect_manager()
    {
        ASSERT_NO_FATAL_FAILURE(attach_manager());
        const std::vector<std::string> p = packets();
        ASSERT_EQ(p.size(), 1u);
        ASSERT_EQ(w16(p[0], 4), RM_CTL_CLIENT_ID);
    }
    // TestRM's end on a new socket pair, the daemon told it is connected (its client
    // identifier queued first).
    void attach_manager()
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        mgr = sv[1];
        rm->rm_fd = sv[0];
        rm->rm_conn_flags = RM_CONNECTED | RM_NO_RESTART;
        rsm_watch_read(sv[0], diz_read_resmon_soc, rm->rm_ID);
        queue_client_ID_to_rm(rm);
        rsm_rmin().connected(rm);
    }
    void drop_manager()
    {
        if (mgr >= 0)
            close(mgr);
        mgr = -1;
        turn_until([&] { return rm->rm_fd < 0; }, 2000);
    }
    // The manager's end closes: the daemon loses it.
    void kill_manager() { drop_manager(); }
    // The packets the daemon writes to the manager within a few turns.
    std::vector<std::string> packets(int turns = 6)
    {
        std::vector<std::string> out;
        int detail = 0;
        for (int i = 0; i < turns; ++i) {
            rsm_loop_turn(&detail);
            char buf[65536];
            ssize_t n;
            while ((n = read(mgr, buf, sizeof buf)) > 0)
                in.append(buf, static_cast<size_t>(n));
        }
        while (in.size() >= 16 && w32(in, 0) <= in.size()) {
            const std::string s = in.substr(0, w32(in, 0));
            in.erase(0, s.size());
            const uint32_t count = w32(s, 8);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t at = w32(s, 16 + 8 * i);
                out.push_back(s.substr(at, w32(s, at) & 0xFFFFFF));
            }
        }
        return out;
    }
    std::vector<Group> groups(int turns = 6)
    {
        std::vector<Group> out;
        for (std::string &p : packets(turns))
            if ((w32(p, 0) >> 24) == RM_KIND_COMMAND_GROUP)
                out.push_back({p});
        return out;
    }
    void answer(const std::vector<std::string> &packets)
    {
        const std::string s = rm_stream(packets);
        ASSERT_EQ(write(mgr, s.data(), s.size()), static_cast<ssize_t>(s.size()));
        int detail = 0;
        for (int i = 0; i < 4; ++i)
            rsm_loop_turn(&detail);
    }
    // Grants the class bind group g.
    std::string class_bound(const Group &g)
    {
        const uint32_t n = w32(g.command(0), 8);
        std::string p(48, '\0');
        rm_response_head h = {};
        h.head = {0, RM_CMD_BIND_RCCP, RM_RSP_LAST};
        h.target.type = RM_TARGET_RMCP;
        h.word40 = n;
        for (uint32_t i = 0; i < n; ++i) {
            rm_rsp_class_entry e = {w16(g.command(0), RM_CMD_CLASSES_AT + 2 * i), 0, 0, RM_NONE, 0};
            p += bytes_of(e);
        }
        h.head.length_kind = rm_length_kind(RM_KIND_RESPONSE, static_cast<uint32_t>(p.size()));
        memcpy(&p[0], &h, sizeof h);
        return p;
    }
    // Grants (or refuses, for the entries in `refused`) the resource bind group g, the
    // RCP tokens from `token` on.
    std::string rcp_bound(const Group &g, uint32_t token, std::vector<uint32_t> refused = {})
    {
        const std::string c = g.command(0);
        const uint32_t n = w32(c, 8);
        std::string p(48, '\0'), errors;
        for (uint32_t i = 0; i < n; ++i) {
            rm_bind_rcp_entry b;
            memcpy(&b, &c[RM_CMD_BIND_RCP_AT + sizeof b * i], sizeof b);
            rm_rsp_bind_rcp_entry e = {b.handle, 1, 0, token + i, b.daemon_token, RM_NONE, 0};
            for (uint32_t r : refused)
                if (r == i)
                    e.error = 1; // patched below to the error record's offset
            p += bytes_of(e);
        }
        const uint32_t err_at = static_cast<uint32_t>(p.size());
        rm_error_record r = {};
        r.id = 0x1000A;
        r.ffdc = r.catalog = r.text = RM_NONE;
        p += bytes_of(r) + std::string(12, '\0');
        for (uint32_t i = 0; i < n; ++i)
            if (w32(p, 48 + 40 * i + 32) == 1)
                memcpy(&p[48 + 40 * i + 32], &err_at, 4);
        rm_response_head h = response_head(g, 0, 0, RM_CMD_BIND_RCP, static_cast<uint32_t>(p.size()));
        h.word40 = n;
        memcpy(&p[0], &h, sizeof h);
        return p;
    }
    // The class bind, then the command group that waited for it.
    Group bind_class_then_group()
    {
        std::vector<Group> g = groups();
        EXPECT_EQ(g.size(), 1u);
        EXPECT_EQ(w16(g.at(0).command(0), 4), RM_CMD_BIND_RCCP);
        answer({class_bound(g.at(0))});
        g = groups();
        EXPECT_EQ(g.size(), 1u);
        return g.at(0);
    }
    rsrc_mgr_ctrl_t *rm = nullptr;
    int mgr = -1;
    std::string in;
};

// root on this node, as the access lists' LOCALHOST names it.
inline std::string local_root() { return std::string("root@") + str_node_ID; }
struct Client : Session {
    explicit Client(uint16_t version = 17, const std::string &identity = local_root())
        : Session(version, identity.c_str())
    {
    }
};

// A command by handle of TestClass: the handle {1, id1, 0, 0, 0} at 32.
inline Cmd by_handle(uint32_t code, uint32_t fixed, uint32_t id1, uint32_t cmd_id = 0)
{
    Cmd c(code, fixed, cmd_id);
    c.w(32, 1).w(36, id1);
    return c;
}

inline std::vector<unsigned char> query_handle(uint32_t id1, std::vector<const char *> names, uint32_t cmd_id = 0)
{
    return by_handle(0x8000000C, 60 + 4 * static_cast<uint32_t>(names.size()), id1, cmd_id).names(56, names).done();
}

} // namespace rsmtest

#endif
