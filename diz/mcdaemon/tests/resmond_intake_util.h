// Helpers of the intake tests: commands and command groups laid out as the client
// library lays them out (this host's order), and one client connection of an established
// session over a socket pair, whose answers the test reads back as the client would.
#ifndef RESMOND_INTAKE_UTIL_H
#define RESMOND_INTAKE_UTIL_H

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <ffdc.h>
#include <zt_pmsg.h>

#include "resmond_cdb.h"
#include "resmond_client.h"
#include "resmond_handlers.h"
#include "resmond_inproc.h"
#include "resmond_intake.h"
#include "resmond_loop.h"

namespace rsmtest {

// A command: fixed part of `fixed` bytes, then its strings and areas.
struct Cmd : Command {
    Cmd(uint32_t code, uint32_t fixed, uint32_t id = 0) : Command(code, fixed), fixed_(fixed) { put32(bytes, 8, id); }
    size_t fixed_;
    Cmd &s(uint32_t at, const char *text)
    {
        put32(bytes, at, text == nullptr ? RSM_NONE : area(text, strlen(text) + 1));
        return *this;
    }
    Cmd &w(uint32_t at, uint32_t v)
    {
        put32(bytes, at, v);
        return *this;
    }
    // Names: count at `count_at`, offsets from `count_at` + 4.
    // The fixed part must hold the offsets (its size given at construction).
    Cmd &names(uint32_t count_at, const std::vector<const char *> &list)
    {
        if (fixed_ < count_at + 4 + 4 * list.size())
            throw std::logic_error("a fixed part too small for its names");
        put32(bytes, count_at, static_cast<uint32_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i)
            s(static_cast<uint32_t>(count_at + 4 + 4 * i), list[i]);
        return *this;
    }
    // A resource handle of the class (its first word) at 32.
    Cmd &handle(uint32_t class_id)
    {
        put32(bytes, 32, class_id);
        return *this;
    }
};

// The bytes in hexadecimal, as dizclient's "raw" step takes them.
inline std::string hex(const std::vector<unsigned char> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b)
        out += std::string(1, digits[c >> 4]) + digits[c & 15];
    return out;
}

// A group of commands (options bit 0: ordered).
inline std::vector<unsigned char> group(std::vector<std::vector<unsigned char>> cmds, bool ordered = false,
                                        uint8_t version = 17)
{
    const uint32_t header = (28 + 4 * static_cast<uint32_t>(cmds.size()) + 7) & ~7u;
    std::vector<unsigned char> m(header, 0);
    m[4] = version, m[5] = 2, m[6] = 1;
    put32(m, 8, RSM_RSP_MAGIC);
    const uint16_t word = 0x4344, options = ordered ? 1 : 0;
    memcpy(&m[12], &word, 2);
    memcpy(&m[14], &options, 2);
    put32(m, 20, header);
    put32(m, 24, static_cast<uint32_t>(cmds.size()));
    for (size_t i = 0; i < cmds.size(); ++i) {
        put32(m, 28 + 4 * i, static_cast<uint32_t>(m.size()));
        m.insert(m.end(), cmds[i].begin(), cmds[i].end());
    }
    put32(m, 0, static_cast<uint32_t>(m.size()));
    return m;
}

// The records of one response message.
struct Message {
    bool closed = true;
    std::vector<unsigned char> bytes;
    std::vector<std::vector<unsigned char>> records;
};

// One established session over a socket pair: the daemon's end a connection of the
// client area, the test's end read like a client reads.
class Session {
public:
    explicit Session(uint16_t version = 17, const char *identity = "root@LOCALHOST", uint32_t uid = 0)
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        peer_ = sv[1];
        c_ = common_accept(sv[0], 'U', 0, uid);
        c_->state = 6;
        c_->version = version;
        c_->flags |= LCCB_SCOPE_LOCAL;
        const std::vector<char> loc = locale_block();
        c_->locale = malloc(loc.size());
        memcpy(c_->locale, loc.data(), loc.size());
        c_->locale_len = static_cast<uint32_t>(loc.size());
        zt_pmsg_get_locale_1(c_->locale, 5, &c_->msg_locale);
        const size_t n = strlen(identity) + 1;
        const size_t size = (sizeof(rsm_identity) + n + 7) & ~size_t{7};
        auto *id = static_cast<rsm_identity *>(calloc(1, size));
        id->size = static_cast<uint32_t>(size);
        id->kind = 1;
        const char *at = strchr(identity, '@');
        id->host_offset = at != nullptr ? static_cast<uint32_t>(at - identity + 1) : 0;
        memcpy(id->area, identity, n);
        id->used = static_cast<uint32_t>(n);
        c_->identity = id;
    }
    ~Session()
    {
        if (c_ != nullptr && !closed_)
            close_client_conn(c_);
        int detail = 0;
        rsm_loop_turn(&detail); // frees a connection left on the response queue
        close(peer_);
    }
    rsm_lccb *connection() { return c_; }
    // The group through the intake (its return), then what the loop does in its turn:
    // routing, completing and writing the answers.
    int send(const std::vector<unsigned char> &m)
    {
        char *copy = static_cast<char *>(malloc(m.size()));
        memcpy(copy, m.data(), m.size());
        const int r = mcp_process_client_cmds(c_, copy);
        if (r < 0) {
            close_client_conn(c_);
            closed_ = true;
        }
        while (routing_queue.head != nullptr) {
            rsm_ctb *list = routing_queue.head;
            routing_queue = {nullptr, nullptr};
            resmond_handlers.routing.rtg_route_cmds(list);
        }
        mcp_complete_response_queue();
        if (!closed_)
            cci_send_rsp(&c_->rsp);
        return r;
    }
    // The next response message, or closed when none is there.
    Message receive()
    {
        Message msg;
        std::vector<unsigned char> head(4);
        if (!read_all(head.data(), 4))
            return msg;
        const uint32_t total = get32(head, 0);
        msg.bytes.assign(total, 0);
        memcpy(msg.bytes.data(), head.data(), 4);
        if (total < 28 || !read_all(msg.bytes.data() + 4, total - 4))
            return msg;
        msg.closed = false;
        const uint32_t count = get32(msg.bytes, 24);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t off = get32(msg.bytes, 28 + 4 * i), len = get32(msg.bytes, off);
            msg.records.emplace_back(msg.bytes.begin() + off, msg.bytes.begin() + off + len);
        }
        return msg;
    }
    bool nothing_more()
    {
        unsigned char b;
        return recv(peer_, &b, 1, MSG_DONTWAIT) <= 0;
    }

private:
    bool read_all(unsigned char *p, size_t n)
    {
        while (n > 0) {
            const ssize_t r = recv(peer_, p, n, MSG_DONTWAIT);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    rsm_lccb *c_ = nullptr;
    int peer_ = -1;
    bool closed_ = false;
};

// The class database of tests/cdb/test.json after `edit`, loaded in process, with the
// definition file that binds TestClass to TestRM: 0, or -1.
inline int load_test_cdb(const std::string &edit = "")
{
    mkdir("/usr/sbin/kestiv", 0755);
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir("/usr/sbin/kestiv/cfg/rmdefs", 0755);
    std::ofstream("/usr/sbin/kestiv/cfg/rmdefs/TestRM.mdef")
        << "ResourceManager\n\tClassKey=1\n\tStartCommand=/usr/lib/zt-test/testrm\n\tStopCommand=/bin/true\n"
           "\tStartTime=30\n";
    rsm_cdb_unload();
    const std::string out = "/tmp/rsmtest_intake.cdb";
    if (write_test_cdb(out, edit) != 0)
        return -1;
    const std::string image = read_all(out);
    return rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), out.c_str());
}

// The daemon in process up to its intake: the log, locale, tables, class database and
// client areas, the loop's ticks, then the intake (the caller registers what routes).
inline void start_intake_area()
{
    fc_init_1(FC_LOG);
    init_locale_info();
    rsm_clear_fd_tables();
    resmond_register_cdb();
    resmond_register_client();
    init_misc();
    start_ticks();
    resmond_register_intake();
}

} // namespace rsmtest

#endif
