// The client area of resmond run inside a test: the node's identity (cluster IW, whose
// identifier is its directory's name, and node id 0x0123456789abcdef), the daemon's
// start-up steps that
// the client area needs, its sockets and security thread, and the control loop turned by
// the test's thread, woken every few milliseconds so that a wait always ends. Clients run
// on threads of their own: raw sockets and the session commands as the library lays
// them out.
#ifndef RESMOND_INPROC_H
#define RESMOND_INPROC_H

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_loop.h"
#include "resmond_start.h"
#include "resmond_test_util.h"
#include "resmond_trace.h"

namespace rsmtest {

inline void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The node's files: cluster IW (the daemon's paths are /var/zt/<cluster identifier>/, the
// library's /var/zt/<current_cluster>/: both IW), its node id in both copies, the security
// configuration.
inline void node_files(const std::string &ztsec_cfg)
{
    for (const char *d : {"/var/zt", "/var/zt/lck", "/var/zt/cfg", "/var/zt/IW", "/var/zt/IW/cfg"})
        mkdir(d, 0755);
    write_text("/var/zt/cfg/current_cluster", "IW\n");
    write_text("/var/zt/IW/cfg/nodedef.cfg", "1 node1 node1 IW IW\n");
    write_text("/etc/zt_node_id", "0123456789abcdef\n");
    write_text("/var/zt/cfg/zt_node_id", "0123456789abcdef\n");
    write_text("/var/zt/cfg/ztsec.cfg", ztsec_cfg);
    chmod("/var/zt/cfg/ztsec.cfg", 0644);
    setenv("ZT_SEC_CONFIG", "/var/zt/cfg/ztsec.cfg", 1);
}

inline void tick(uint32_t fd)
{
    uint64_t n;
    ssize_t r = read(static_cast<int>(fd), &n, sizeof n);
    (void)r;
}

// A tick every 5 ms wakes each turn of the loop (which frees closed connections).
inline void start_ticks()
{
    const int t = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every = {{0, 5000000}, {0, 5000000}};
    timerfd_settime(t, 0, &every, nullptr);
    rsm_watch_read(t, tick, static_cast<uint32_t>(t));
}

// The start-up steps of the client area, in the daemon's order; trace settings given as
// "diztrace" takes them ("sec=2,cci=1").
inline void start_client_area(const char *trace)
{
    init_locale_info();
    env_set(0);
    for (std::string rest = trace != nullptr ? trace : ""; !rest.empty();) {
        const size_t comma = rest.find(',');
        trc_set_level(rest.substr(0, comma).c_str());
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    rsm_clear_fd_tables();
    resmond_register_client();
    dsec_enable_security();
    cci_make_Unix_server();
    start_ticks();
}

// Turns the loop until cond holds (false after ms).
inline bool turn_until(const std::function<bool()> &cond, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int detail = 0;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        rsm_loop_turn(&detail);
    }
    return true;
}

// ---- A client ------------------------------------------------------------------------------

inline void put32(std::vector<unsigned char> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
inline uint32_t get32(const std::vector<unsigned char> &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

// One session command (length rounded up to 8): header words, the fixed part's words from
// 32, then the areas.
struct Command {
    std::vector<unsigned char> bytes;
    Command(uint32_t code, uint32_t fixed, uint32_t flags = 0) : bytes(fixed, 0)
    {
        put32(bytes, 4, code);
        put32(bytes, 8, 0);
        put32(bytes, 12, flags);
        put32(bytes, 16, RSM_NONE);
        put32(bytes, 20, RSM_NONE);
        // No options, as a client writes it: define's slot at 32, the others' at 56.
        const uint32_t n = code & 0x1FFFFFF;
        const uint32_t options = n == 26 ? 32 : (n == 27 || n == 33 || n == 34 || (n >= 38 && n <= 40) || (n >= 51 && n <= 54)) ? 56 : 0;
        if (options != 0 && fixed >= options + 8)
            put32(bytes, options, RSM_NONE);
    }
    uint32_t area(const void *data, size_t n)
    {
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), static_cast<const unsigned char *>(data), static_cast<const unsigned char *>(data) + n);
        return at;
    }
    std::vector<unsigned char> done()
    {
        bytes.resize((bytes.size() + 7) & ~size_t{7});
        put32(bytes, 0, static_cast<uint32_t>(bytes.size()));
        return bytes;
    }
};

inline std::vector<unsigned char> start_command(bool negotiate, uint32_t options = 0)
{
    Command c(1, 96, negotiate ? 4 : 0);
    const std::vector<char> loc = locale_block();
    put32(c.bytes, 32, c.area(loc.data(), loc.size()));
    put32(c.bytes, 36, static_cast<uint32_t>(loc.size()));
    put32(c.bytes, 40, RSM_NONE);
    put32(c.bytes, 68, c.area("[]", 3));
    const uint32_t split[] = {0xFFFF, 16, 0xFFFF, 0};
    memcpy(&c.bytes[72], split, sizeof split);
    put32(c.bytes, 88, options);
    return c.done();
}

inline std::vector<unsigned char> negotiate_command()
{
    Command c(44, 52);
    const std::vector<char> loc = locale_block();
    put32(c.bytes, 32, c.area(loc.data(), loc.size()));
    put32(c.bytes, 36, static_cast<uint32_t>(loc.size()));
    put32(c.bytes, 40, 2);
    put32(c.bytes, 44, 16);
    put32(c.bytes, 48, 17);
    return c.done();
}

inline std::vector<unsigned char> piece_command(uint32_t code, const void *data, size_t n)
{
    Command c(code, 40);
    put32(c.bytes, 32, n > 0 ? c.area(data, n) : RSM_NONE);
    put32(c.bytes, 36, static_cast<uint32_t>(n));
    return c.done();
}

inline std::vector<unsigned char> info_command(uint32_t options = 0)
{
    Command c(46, 96);
    put32(c.bytes, 68, c.area("[]", 3));
    const uint32_t split[] = {0xFFFF, 16, 0xFFFF, 0};
    memcpy(&c.bytes[72], split, sizeof split);
    put32(c.bytes, 88, options);
    return c.done();
}

// The first record of an answer.
struct Answer {
    bool closed = true;
    uint32_t code = 0, flags = 0, error = 0;
    std::vector<unsigned char> record, data;
};

class RawClient {
public:
    // Connects to clsrv, or to 127.0.0.1 on port (network order).
    explicit RawClient(uint16_t port = 0)
    {
        if (port == 0) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            strcpy(a.sun_path, "/var/zt/IW/soc/mc/clsrv");
            connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        } else {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = port;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void close_now()
    {
        close(fd_);
        fd_ = -1;
    }
    // The command in a group of its own (protocol version byte as given).
    bool send(const std::vector<unsigned char> &cmd, uint8_t version)
    {
        std::vector<unsigned char> m(32, 0);
        m[4] = version, m[5] = 2, m[6] = 1;
        put32(m, 8, RSM_RSP_MAGIC);
        const uint16_t word = 0x4344;
        memcpy(&m[12], &word, 2);
        put32(m, 16, msgid_++);
        put32(m, 20, 32);
        put32(m, 24, 1);
        put32(m, 28, 32);
        m.insert(m.end(), cmd.begin(), cmd.end());
        put32(m, 0, static_cast<uint32_t>(m.size()));
        return write(fd_, m.data(), m.size()) == static_cast<ssize_t>(m.size());
    }
    // The next response group's first record, or closed.
    Answer receive(int ms = 20000)
    {
        Answer a;
        std::vector<unsigned char> head(8);
        if (!read_exact(head.data(), 8, ms))
            return a;
        const uint32_t total = get32(head, 0);
        std::vector<unsigned char> m(total);
        memcpy(m.data(), head.data(), 8);
        if (total < 32 || !read_exact(m.data() + 8, total - 8, ms))
            return a;
        const uint32_t first = get32(m, 28);
        const uint32_t len = get32(m, first);
        a.closed = false;
        a.record.assign(m.begin() + first, m.begin() + first + len);
        a.code = get32(a.record, 4);
        a.flags = get32(a.record, 12);
        a.error = get32(a.record, 32);
        const uint32_t off = get32(a.record, 56), n = get32(a.record, 60);
        if ((a.code == 1 || a.code == 2 || a.code == 45) && off != RSM_NONE && off + n <= len)
            a.data.assign(a.record.begin() + off, a.record.begin() + off + n);
        return a;
    }
    // Nothing arrives within ms (the connection open and silent).
    bool silent(int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

private:
    bool read_exact(unsigned char *p, size_t n, int ms)
    {
        while (n > 0) {
            pollfd q = {fd_, POLLIN, 0};
            if (poll(&q, 1, ms) <= 0)
                return false;
            const ssize_t r = read(fd_, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    uint32_t msgid_ = 0;
};

} // namespace rsmtest

#endif
