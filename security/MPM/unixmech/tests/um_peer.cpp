// One end of a security context through libtrust, for the tests of the unix mechanism
// on real sockets and real users (started through setpriv as another user). Frames on
// the connection are a 4-byte length in host order and the bytes.
//
//   um_peer client (--unix PATH --bind DIR | --tcp HOST PORT) [--mutual] [--claim-other]
//                  [--protect integrity|privacy] [--flip]
//   um_peer server (--unix PATH | --tcp PORT)
//
// Each end prints what it learnt as "key=value" lines: the result of every step
// ("start=", "complete=", "receive=", "prepare=", "process=") with "error=" the message
// identifier of the failure, and the peer ("peer=", "uid=", "mapped=", "flags=").
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <cu_error.h>
#include <ztsec.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes the first word of the library's pending error message, the text up to the first blank, or
// the whole text when it has none. A message such as "XYZ001E Something failed" gives "XYZ001E",
// and an absent message gives an empty string.
std::string message_id()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    // The message is copied into a string before it is released below, and the null test is needed
    // because a std::string can't be built from a null pointer.
    std::string text = msg != nullptr ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    const size_t sp = text.find(' ');
    return sp == std::string::npos ? text : text.substr(0, sp);
}

// Codes 0 (done) and 1 (another exchange is needed) print just the step. Higher codes are failures
// and add the message identifier, so report has to follow the failing call directly, before
// another library call is made.
void report(const char *step, int rc)
{
    printf("%s=%d\n", step, rc);
    if (rc > 1)
        printf("error=%s\n", message_id().c_str());
    // Standard output is fully buffered when it goes to a pipe. Without the flush, a test waiting
    // for a line would not see it until the program ends.
    fflush(stdout);
}

// A stream socket may deliver fewer bytes than asked for, for example 1 and then 3 of a 4-byte
// length, so reading goes on until n bytes are in. End of stream and a read error both give false.
bool read_all(int fd, void *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = read(fd, static_cast<char *>(p) + done, n - done);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Writes the length and then the bytes. With n of 0 just the four zero bytes go out, and that
// empty frame is how each end tells the other that it has nothing to give or has failed. A short
// write ends the program with status 3.
void send_frame(int fd, const void *p, size_t n)
{
    const uint32_t len = uint32_t(n);
    if (write(fd, &len, 4) != 4 || (n > 0 && write(fd, p, n) != ssize_t(n))) {
        perror("um_peer: send");
        exit(3);
    }
}

// A null value or a length of zero or less becomes an empty frame. The test comes before the cast
// because a negative int32_t would turn into a huge size_t.
void send_buffer(int fd, const sec_buffer_desc &b)
{
    send_frame(fd, b.value, b.value != nullptr && b.length > 0 ? size_t(b.length) : 0);
}

// A frame; at the end of the connection an empty one when `end_ok`, else the program ends.
Bytes recv_frame(int fd, bool end_ok = false)
{
    uint32_t n = 0;
    // The length is held to 16 MiB (1 << 24 bytes) before it sizes the vector, so a nonsense
    // length does not become a huge allocation. With end_ok an oversized length gives an empty
    // result too, just like a closed connection.
    if (!read_all(fd, &n, 4) || n > (1u << 24)) {
        if (end_ok)
            return Bytes();
        fprintf(stderr, "um_peer: the peer closed the connection\n");
        exit(3);
    }
    Bytes b(n);
    // Once a length has been read its bytes are owed: a connection that ends inside the body stops
    // the program even with end_ok.
    if (n > 0 && !read_all(fd, b.data(), n))
        exit(3);
    return b;
}

// The descriptor borrows the vector's storage. The vector must outlive it and must not be resized
// meanwhile, and the descriptor is not to be given to sec_release_buffer.
sec_buffer_desc view(Bytes &b)
{
    return sec_buffer_desc{int32_t(b.size()), b.empty() ? nullptr : b.data()};
}

// A non-empty unix_path selects a UNIX socket and a non-zero port selects TCP; parse lets exactly
// one of them through. An empty protect means that the client sends no protected data.
struct Options {
    bool client = false;
    std::string unix_path, bind_dir, host;
    int port = 0;
    bool mutual = false, claim_other = false, flip = false;
    std::string protect;
};

// Status 2 marks a bad command line, apart from 1 for a failed security step and 3 for a failed
// socket or frame.
[[noreturn]] void usage()
{
    fprintf(stderr, "usage: um_peer client|server (--unix PATH [--bind DIR] | --tcp [HOST] PORT)"
                    " [--mutual] [--claim-other] [--protect KIND] [--flip]\n");
    exit(2);
}

Options parse(int argc, char **argv)
{
    Options o;
    if (argc < 2)
        usage();
    o.client = strcmp(argv[1], "client") == 0;
    if (!o.client && strcmp(argv[1], "server") != 0)
        usage();
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Hands out the argument after the current option and moves i past it, so the loop does
        // not take the value for an option. An option at the end of the line without its value
        // leads to usage.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--unix")
            o.unix_path = next();
        else if (a == "--bind")
            o.bind_dir = next();
        else if (a == "--tcp") {
            // Just the client names a host: "client --tcp host 5000" takes two values, "server
            // --tcp 5000" one.
            if (o.client)
                o.host = next();
            o.port = atoi(next().c_str());
        } else if (a == "--mutual")
            o.mutual = true;
        else if (a == "--claim-other")
            o.claim_other = true;
        else if (a == "--flip")
            o.flip = true;
        else if (a == "--protect")
            o.protect = next();
        else
            usage();
    }
    // Both sides are true when neither address was given and false when both were, so equality
    // refuses either case. With --unix alone it compares false with true and passes. A port that
    // atoi reads as 0 counts as not given.
    if (o.unix_path.empty() == (o.port == 0))
        usage();
    return o;
}

// The two kinds come back in different states. A UNIX socket is returned unconnected, since
// run_client passes it to sec_setup_socket first and connects afterwards; a TCP socket is already
// connected, to the first IPv4 address found.
int connect_to(const Options &o)
{
    if (!o.unix_path.empty()) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        return fd;
    }
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(o.host.c_str(), std::to_string(o.port).c_str(), &hints, &res) != 0) {
        fprintf(stderr, "um_peer: %s does not resolve\n", o.host.c_str());
        exit(3);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        perror("um_peer: connect");
        exit(3);
    }
    freeaddrinfo(res);
    return fd;
}

// The peer of an established context as the identity buffer tells it:
// 83 | version | mechanism (4) | 1 | user id (4, host order) | name.
void print_peer(sec_token_t ctx)
{
    sec_status_desc st;
    char *name = nullptr, *mapped = nullptr;
    sec_buffer_desc id = {0, nullptr};
    const int rc = sec_get_client_identity(&st, ctx, &name, &mapped, &id);
    report("identity", rc);
    if (rc != 0)
        return;
    printf("peer=%s\n", name != nullptr ? name : "");
    printf("mapped=%s\n", mapped != nullptr ? mapped : "");
    const auto *b = static_cast<const unsigned char *>(id.value);
    // The user id follows 1 + 1 + 4 + 1 = 7 bytes, so 11 bytes are needed to hold it. Offset 7 is
    // not aligned for an int32_t, hence the memcpy. A shorter identity prints no "uid=" line.
    if (id.length >= 11) {
        int32_t uid;
        memcpy(&uid, b + 7, 4);
        printf("uid=%d\n", uid);
    }
    zt_uint32_t flags = 0;
    sec_get_ctx_attribute(&st, ctx, SEC_C_FLAGS, &flags);
    printf("flags=0x%x\n", flags);
    fflush(stdout);
    sec_release_name(name);
    sec_release_name(mapped);
    sec_release_buffer(&id);
}

// Returns 1 when the context is not established and 3 when the UNIX connect fails. Results of the
// later prepare and process steps show in the printed lines alone; the status stays 0.
int run_client(const Options &o)
{
    sec_status_desc st;
    sec_token_t svc = nullptr;
    if (int rc = sec_start(&st, 0, &svc); rc != 0) {
        report("start", rc);
        return 1;
    }
    const int fd = connect_to(o);
    sec_token_t ctx = nullptr;
    const bool unix_socket = !o.unix_path.empty();
    int rc = sec_setup_socket(svc, fd, unix_socket ? SEC_F_UNIX_SOCKET : SEC_F_INET_SOCKET,
                              unix_socket ? o.bind_dir.c_str() : nullptr, &ctx);
    report("setup", rc);
    if (rc != 0)
        return 1;
    if (unix_socket) {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // At most one byte less than the array is copied into a zeroed structure, so the name
        // keeps its terminating NUL.
        strncpy(addr.sun_path, o.unix_path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            perror("um_peer: connect");
            return 3;
        }
    }
    // Mechanisms are agreed before any context block: the client offers its list, the server
    // answers with the common part, and that answer is the method list for sec_start_sec_context.
    // run_server reads and writes in the same order.
    sec_buffer_desc methods = {0, nullptr};
    zt_uint32_t count = 0;
    sec_get_auth_methods(&methods, &count);
    send_buffer(fd, methods);
    sec_release_buffer(&methods);
    Bytes common = recv_frame(fd);
    sec_buffer_desc m = view(common);
    sec_buffer_desc out = {0, nullptr};
    rc = sec_start_sec_context(&st, svc, &m, "test", unix_socket ? "" : o.host.c_str(),
                               o.mutual ? 1 : 0, &ctx, &out);
    report("start", rc);
    if (rc > 1)
        printf("major=%u\n", st.maj_stat);
    // While the code is 1, out holds a block for the server and its reply feeds the next call. A
    // one-round exchange prints "start=1" and then "complete=0". An empty reply means that the
    // server gave no block.
    while (rc == 1) {
        if (o.claim_other && !o.bind_dir.empty()) {
            // Claim another socket file: change the first character after the directory.
            auto *b = static_cast<unsigned char *>(out.value);
            const std::string dir = o.bind_dir;
            // The bound keeps one byte after the matched directory inside the block. Flipping its
            // lowest bit turns a '/' (0x2F) into '.' (0x2E), for example; the length stays the
            // same, so the block differs in its path and not in its layout.
            for (int i = 0; i + int(dir.size()) < out.length; ++i)
                if (memcmp(b + i, dir.data(), dir.size()) == 0) {
                    b[i + dir.size()] ^= 0x01;
                    break;
                }
        }
        send_buffer(fd, out);
        sec_release_buffer(&out);
        Bytes reply = recv_frame(fd);
        if (reply.empty()) {
            printf("refused=1\n");
            return 1;
        }
        sec_buffer_desc r = view(reply);
        rc = sec_complete_sec_context(&st, &r, &ctx, &out);
        report("complete", rc);
    }
    sec_release_buffer(&out);
    if (rc != 0)
        return 1;
    print_peer(ctx);
    if (!o.protect.empty()) {
        Bytes hello = {'h', 'e', 'l', 'l', 'o'};
        sec_buffer_desc in = view(hello), sealed = {0, nullptr};
        const zt_uint32_t kind = o.protect == "privacy" ? SEC_F_PRIVACY : SEC_F_INTEGRITY;
        rc = sec_prepare_data(&st, ctx, kind, &in, &sealed);
        report("prepare", rc);
        if (rc > 1)
            printf("major=%u\n", st.maj_stat);
        if (rc == 0) {
            // The change is made after sealing, so the server's process step meets bytes other
            // than those the mechanism produced. Flipping 0x20 turns 0x41 into 0x61, for example.
            if (o.flip)
                static_cast<unsigned char *>(sealed.value)[sealed.length - 1] ^= 0x20;
            send_buffer(fd, sealed);
            sec_release_buffer(&sealed);
            Bytes answer = recv_frame(fd);
            sec_buffer_desc a = view(answer), plain = {0, nullptr};
            // The server answers with an empty frame when it could not process the message, and
            // then there is nothing to process here.
            if (!answer.empty()) {
                rc = sec_process_data(&st, ctx, &a, &plain);
                report("process", rc);
                if (rc == 0)
                    printf("answer=%.*s\n", int(plain.length), static_cast<char *>(plain.value));
                sec_release_buffer(&plain);
            }
        } else {
            // The server is waiting for a data frame. The empty one ends its run normally when
            // nothing could be sealed.
            send_frame(fd, nullptr, 0);
        }
    }
    sec_end_context(&st, ctx, nullptr);
    sec_end(&st, 0, svc);
    close(fd);
    return 0;
}

// Serves a single connection. It returns 1 for a failed security step, 3 for a failed bind or
// listen, and 0 also when the client sends no data after the context is established.
int run_server(const Options &o)
{
    sec_status_desc st;
    sec_token_t svc = nullptr;
    if (int rc = sec_start(&st, 0, &svc); rc != 0) {
        report("start", rc);
        return 1;
    }
    // The login result is just reported. The run goes on after a failure, so a test can see what
    // the later steps make of it.
    report("login", sec_login_as_service(&st, "test", svc));
    const bool unix_socket = !o.unix_path.empty();
    const int lfd = socket(unix_socket ? AF_UNIX : AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    // Lets a TCP port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (unix_socket) {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, o.unix_path.c_str(), sizeof addr.sun_path - 1);
        // bind fails with EADDRINUSE if the socket file of an earlier run is still there.
        unlink(o.unix_path.c_str());
        if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            printf("bind_errno=%d\n", errno);
            return 3;
        }
        // Connecting to a UNIX socket on Linux needs write permission on its file, and bind
        // creates it under the umask. Clients that run as other users need the wider mode.
        chmod(o.unix_path.c_str(), 0777);
    } else {
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(o.port));
        if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            printf("bind_errno=%d\n", errno);
            return 3;
        }
    }
    if (listen(lfd, 8) != 0) {
        printf("listen_errno=%d\n", errno);
        return 3;
    }
    // Printed after listen has succeeded, so a test that waits for this line can start its client
    // without the connection being refused.
    printf("listening=1\n");
    fflush(stdout);
    const int fd = accept(lfd, nullptr, nullptr);
    close(lfd);
    sec_token_t ctx = nullptr;
    // The accepted UNIX socket is set up with SEC_F_NO_BIND because no directory is given for it,
    // unlike the client's.
    int rc = sec_setup_socket(svc, fd,
                              unix_socket ? SEC_F_UNIX_SOCKET | SEC_F_NO_BIND : SEC_F_INET_SOCKET,
                              nullptr, &ctx);
    Bytes offer = recv_frame(fd);
    sec_buffer_desc in = view(offer), common = {0, nullptr};
    sec_reconcile_auth_methods(&in, &common);
    send_buffer(fd, common);
    sec_release_buffer(&common);
    // The loop is entered as if a block were still expected, because the client speaks first.
    rc = 1;
    while (rc == 1) {
        Bytes block = recv_frame(fd);
        sec_buffer_desc b = view(block), out = {0, nullptr};
        rc = sec_receive_sec_context(&st, svc, &b, &ctx, &out);
        report("receive", rc);
        if (rc > 1)
            printf("major=%u\n", st.maj_stat);
        std::string hex;
        for (int i = 0; i < out.length; ++i) {
            char two[3];
            snprintf(two, sizeof two, "%02x", static_cast<unsigned char *>(out.value)[i]);
            hex += two;
        }
        printf("sent=%s\n", hex.c_str());
        fflush(stdout);
        // The block goes out whatever the code is, since the client is blocked on a reply. When a
        // failure leaves nothing in out, the client gets an empty frame and prints "refused=1".
        send_buffer(fd, out);
        sec_release_buffer(&out);
    }
    if (rc != 0)
        return 1;
    print_peer(ctx);
    // A client that protects data sends it next; any other one closes the connection.
    Bytes sealed = recv_frame(fd, true);
    if (sealed.empty())
        return 0;
    sec_buffer_desc s = view(sealed), plain = {0, nullptr};
    rc = sec_process_data(&st, ctx, &s, &plain);
    report("process", rc);
    if (rc > 1)
        printf("major=%u\n", st.maj_stat);
    if (rc != 0) {
        // Without this frame the client would find the connection closed while it waits for its
        // answer and would end with status 3.
        send_frame(fd, nullptr, 0);
        return 1;
    }
    printf("message=%.*s\n", int(plain.length), static_cast<char *>(plain.value));
    sec_release_buffer(&plain);
    Bytes world = {'w', 'o', 'r', 'l', 'd'};
    sec_buffer_desc w = view(world), reply = {0, nullptr};
    // The answer is protected for integrity even when the client's message came with privacy.
    rc = sec_prepare_data(&st, ctx, SEC_F_INTEGRITY, &w, &reply);
    report("prepare", rc);
    send_buffer(fd, reply);
    sec_release_buffer(&reply);
    sec_end_context(&st, ctx, nullptr);
    sec_end(&st, 0, svc);
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    return o.client ? run_client(o) : run_server(o);
}
