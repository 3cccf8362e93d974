// The benchmark's canned DIZ responder: the daemon's half of the handshake (commands 1,
// 44, 45, 2 and 46, authentication through libtrust) and one fixed answer to every
// query, in a child process with one poll loop. It reads only what a client of this
// machine sends in its own byte order and drops a connection whose bytes break the
// framing; it is a benchmark's peer, not a daemon.
#include "mc_responder.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <zt.h>
#include <ztsec.h>

namespace mcbench {
namespace {

constexpr uint32_t kMagic = 0x524D4350, kNone = 0xFFFFFFFF;
constexpr uint16_t kResponseKind = 0x5253;
constexpr uint8_t kLittle = 2;
constexpr uint32_t kMaxGroup = 1u << 20, kMaxCommands = 1024;
constexpr size_t kMaxConnections = 64;
enum : uint32_t { CMD_START = 1, CMD_AUTH = 2, CMD_NEGOTIATE = 44, CMD_RECONCILE = 45, CMD_INFO = 46,
                  CMD_QUERY_P_HANDLE = 12 };

using Bytes = std::vector<uint8_t>;

uint32_t u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(Bytes &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// One response: the 32-byte header (the command's code word and identifier sent back,
// flags, no registration, no value data area) and zero error data, `fixed` bytes in all.
Bytes response(const uint8_t *cmd, uint32_t fixed, uint32_t flags)
{
    Bytes r(fixed);
    put32(r, 4, u32(cmd + 4));
    put32(r, 8, u32(cmd + 8));
    put32(r, 12, flags);
    put32(r, 16, kNone);
    put32(r, 20, kNone);
    return r;
}

// Appends bytes (resize and copy: GCC 12 takes vector::insert's reallocation for an
// overrun of the old buffer and warns).
void append(Bytes &r, const void *data, size_t length)
{
    const size_t at = r.size();
    r.resize(at + length);
    memcpy(r.data() + at, data, length);
}

// Closes a response: zero padding to 8 and the length word.
void finish(Bytes &r)
{
    r.resize((r.size() + 7) & ~size_t(7));
    put32(r, 0, uint32_t(r.size()));
}

// A session reply with an opaque piece at 56/60 (offset, length; none when empty).
Bytes reply(const uint8_t *cmd, uint32_t flags, const void *data, uint32_t length, uint32_t word60 = 0)
{
    Bytes r = response(cmd, 64, flags);
    put32(r, 56, kNone);
    put32(r, 60, word60);
    if (length != 0) {
        put32(r, 56, uint32_t(r.size()));
        put32(r, 60, length);
        const auto *p = static_cast<const uint8_t *>(data);
        append(r, p, length);
    }
    finish(r);
    return r;
}

// The fixed answer, laid out once: the handle at 56 (filled per query), one attribute at
// 88 {name offset, identifier, data type, spare, value slot}, the name, then the value's
// data in the value data area (its anchor relative to the area).
Bytes query_template()
{
    Bytes r(88 + 24);
    put32(r, 12, 1);
    put32(r, 16, kNone);
    put32(r, 84, 1);
    const uint32_t name_at = uint32_t(r.size());
    append(r, kAttrName, strlen(kAttrName) + 1);
    r.resize((r.size() + 7) & ~size_t(7));
    const uint32_t area = uint32_t(r.size());
    append(r, kAttrValue, strlen(kAttrValue) + 1);
    finish(r);
    put32(r, 20, area);
    put32(r, 24, uint32_t(r.size()) - area);
    put32(r, 88, name_at);
    put32(r, 96, ZT_CHAR_PTR);
    put32(r, 104, 0);
    put32(r, 108, uint32_t(r.size()) - area);
    return r;
}

struct Connection {
    int fd = -1;
    Bytes in;
    sec_token_t ctx = nullptr;
};

class Responder {
public:
    explicit Responder(int listen_fd) : listen_fd_(listen_fd), query_(query_template()) {}

    bool start_security()
    {
        sec_status_desc st{};
        if (sec_start(&st, 0, &svc_) != 0) {
            fprintf(stderr, "mc_bench responder: sec_start failed (%s)\n", st.desc);
            return false;
        }
        if (sec_login_as_service(&st, "ztdiz", svc_) != 0)
            fprintf(stderr, "mc_bench responder: sec_login_as_service failed (%s)\n", st.desc);
        return true;
    }

    [[noreturn]] void run()
    {
        for (;;) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            for (const Connection &c : conns_)
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                _exit(1);
            }
            // Connections first (their indexes shift when one closes), the new one last.
            for (size_t i = fds.size(); i-- > 1;)
                if (fds[i].revents != 0 && !serve(conns_[i - 1]))
                    drop(i - 1);
            if (fds[0].revents & POLLIN)
                accept_one();
        }
    }

private:
    void accept_one()
    {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (conns_.size() == kMaxConnections) {
            close(fd);
            return;
        }
        Connection c;
        c.fd = fd;
        // The module identifies the peer by the socket.
        if (sec_setup_socket(svc_, fd, SEC_F_UNIX_SOCKET | SEC_F_NO_BIND, nullptr, &c.ctx) != 0) {
            fprintf(stderr, "mc_bench responder: sec_setup_socket failed\n");
            close(fd);
            return;
        }
        conns_.push_back(std::move(c));
    }

    void drop(size_t i)
    {
        Connection &c = conns_[i];
        if (c.ctx != nullptr) {
            sec_status_desc st{};
            sec_end_context(&st, c.ctx, nullptr);
        }
        close(c.fd);
        conns_.erase(conns_.begin() + long(i));
    }

    // Reads what has come and answers every whole group; false ends the connection.
    bool serve(Connection &c)
    {
        uint8_t buf[65536];
        const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n > 0)
            c.in.insert(c.in.end(), buf, buf + n);
        size_t at = 0;
        while (c.in.size() - at >= 8) {
            const uint8_t *g = c.in.data() + at;
            if ((g[5] & 3) != kLittle)
                return false;
            const uint32_t total = u32(g);
            if (total < 28 || total > kMaxGroup)
                return false;
            if (c.in.size() - at < total)
                break;
            if (!answer(c, g, total))
                return false;
            at += total;
        }
        c.in.erase(c.in.begin(), c.in.begin() + long(at));
        return true;
    }

    // One command group: its framing checked, one response per command, one response
    // group back.
    bool answer(Connection &c, const uint8_t *g, uint32_t total)
    {
        const uint32_t hsize = u32(g + 20), count = u32(g + 24);
        if (u32(g + 8) != kMagic || count == 0 || count > kMaxCommands || 28 + 4 * uint64_t(count) > hsize ||
            hsize > total)
            return false;
        std::vector<Bytes> out;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t from = u32(g + 28 + 4 * i);
            const uint32_t to = i + 1 < count ? u32(g + 28 + 4 * (i + 1)) : total;
            if (from < hsize || to > total || to < from || to - from < 32 || u32(g + from) != to - from)
                return false;
            Bytes r;
            if (!command(c, g + from, to - from, &r))
                return false;
            out.push_back(std::move(r));
        }
        const uint32_t out_hsize = std::max<uint32_t>(32, (28 + 4 * count + 7) & ~7u);
        Bytes grp(out_hsize);
        put32(grp, 8, kMagic);
        grp[4] = g[4];
        grp[5] = kLittle;
        grp[6] = 1;
        memcpy(grp.data() + 12, &kResponseKind, 2);
        put32(grp, 16, u32(g + 16));
        put32(grp, 20, out_hsize);
        put32(grp, 24, count);
        for (uint32_t i = 0; i < count; ++i) {
            put32(grp, 28 + 4 * i, uint32_t(grp.size()));
            grp.insert(grp.end(), out[i].begin(), out[i].end());
        }
        put32(grp, 0, uint32_t(grp.size()));
        return send_all(c.fd, grp);
    }

    // A piece of a command named by the offset and length words at `at`; false when it
    // lies outside the command.
    static bool piece(const uint8_t *cmd, uint32_t length, uint32_t at, const uint8_t **p, uint32_t *n)
    {
        *p = nullptr;
        *n = 0;
        if (uint64_t(at) + 8 > length)
            return false;
        const uint32_t off = u32(cmd + at), len = u32(cmd + at + 4);
        if (off == kNone || len == 0)
            return true;
        if (uint64_t(off) + len > length)
            return false;
        *p = cmd + off;
        *n = len;
        return true;
    }

    bool command(Connection &c, const uint8_t *cmd, uint32_t length, Bytes *r)
    {
        const uint32_t code = u32(cmd + 4) & 0x00FFFFFF;
        const uint8_t *p;
        uint32_t n;
        switch (code) {
        case CMD_QUERY_P_HANDLE:
            if (length < 64)
                return false;
            *r = query_;
            put32(*r, 4, u32(cmd + 4));
            put32(*r, 8, u32(cmd + 8));
            memcpy(r->data() + 56, cmd + 32, 20);
            return true;
        case CMD_START:
            *r = reply(cmd, 1 | 4, nullptr, 0); // negotiation offered
            return true;
        case CMD_NEGOTIATE:
            *r = reply(cmd, 1, nullptr, 0, 17);
            return true;
        case CMD_RECONCILE: {
            if (!piece(cmd, length, 32, &p, &n))
                return false;
            sec_buffer_desc in{int32_t(n), const_cast<uint8_t *>(p)}, out{0, nullptr};
            if (sec_reconcile_auth_methods(&in, &out) != 0)
                return false;
            *r = reply(cmd, 1, out.value, uint32_t(out.length));
            sec_release_buffer(&out);
            return true;
        }
        case CMD_AUTH: {
            if (!piece(cmd, length, 32, &p, &n))
                return false;
            sec_buffer_desc in{int32_t(n), const_cast<uint8_t *>(p)}, out{0, nullptr};
            sec_status_desc st{};
            const int rc = sec_receive_sec_context(&st, svc_, &in, &c.ctx, &out);
            if (rc > 1) {
                fprintf(stderr, "mc_bench responder: authentication failed (%d, %s)\n", rc, st.desc);
                sec_release_buffer(&out);
                return false;
            }
            *r = reply(cmd, 1, out.value, out.length > 0 ? uint32_t(out.length) : 0);
            sec_release_buffer(&out);
            return true;
        }
        default: // 46 and anything else: error data 0 and nothing more
            *r = reply(cmd, 1, nullptr, 0);
            return true;
        }
    }

    static bool send_all(int fd, const Bytes &b)
    {
        size_t at = 0;
        while (at < b.size()) {
            const ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        return true;
    }

    int listen_fd_;
    sec_token_t svc_ = nullptr;
    Bytes query_;
    std::vector<Connection> conns_;
};

int listen_on(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return -1;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || chmod(path.c_str(), 0666) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int start_responder(const std::string &cluster)
{
    const std::string dir = "/var/zt/" + cluster + "/soc/mc";
    for (const std::string &d : {std::string("/var/zt"), "/var/zt/" + cluster, "/var/zt/" + cluster + "/soc", dir})
        mkdir(d.c_str(), 0755);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = listen_on(dir + "/clsrv");
        if (fd < 0) {
            fprintf(stderr, "mc_bench responder: cannot listen on %s/clsrv: %s\n", dir.c_str(), strerror(errno));
            _exit(1);
        }
        Responder r(fd);
        if (!r.start_security())
            _exit(1);
        const char one = 1;
        if (write(ready[1], &one, 1) != 1)
            _exit(1);
        close(ready[1]);
        r.run();
    }
    close(ready[1]);
    char got = 0;
    pollfd p{ready[0], POLLIN, 0};
    const bool up = poll(&p, 1, 30000) == 1 && read(ready[0], &got, 1) == 1;
    close(ready[0]);
    if (!up) {
        kill(pid, SIGTERM);
        return -1;
    }
    return pid;
}

} // namespace mcbench
