// The socket wrappers of grsvd: one error vocabulary (SOCK_ERROR, mapped from errno) and
// one result convention (Sock_Success 2, Sock_Failure 3). SockAcpt is the client
// service's listening UNIX-domain socket and learns each client's user from the kernel;
// SockLocal sends, receives and switches blocking on UNIX stream sockets; SockRemote
// wraps UDP sockets; SockSelect wraps select and the descriptor sets of the dispatcher.
// Failures are printed on standard output (the trace log once it is open) and kept for
// the caller's Error(); errno is left as the failing call set it.
//
// Bounds on clients (what a local user can take of the daemon): at most 64 connections
// accepted and open per user but root, and 900 in all; a further one is accepted and
// closed at once (a warning line at most once a minute). The client layer closes a
// client whose unsent output passes kMaxClientUnsentBytes. Connections accepted here
// are counted until SockLocal::close closes them.
//
// One thread (the daemon's).
#ifndef GRSV_SOCKETS_H
#define GRSV_SOCKETS_H

#include <stddef.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

enum Sock_Rc { Sock_Success = 2, Sock_Failure = 3 };
enum Sock_Boolean { Sock_False = 0, Sock_True = 1 };
enum SOCK_PROTOCOL { UDP = 0, TCP_IP = 1, NET_BIOS = 2 };

enum SOCK_ERROR {
    SOCK_NO_ERROR = 0,
    SOCK_ERROR_ACCESS_DENIED = 100,
    SOCK_ERROR_ADDR_INUSE = 101,
    SOCK_ERROR_ADDR_NOT_AVAIL = 102,
    SOCK_ERROR_AF_NO_SUPPORT = 103,
    SOCK_ERROR_PF_NO_SUPPORT = 104,
    SOCK_ERROR_ALREADY_IN_PROGR = 106,
    SOCK_ERROR_ALREADY_CONNECTED = 107,
    SOCK_ERROR_BAD_FILE = 109,
    SOCK_ERROR_CONN_REFUSE = 110,
    SOCK_ERROR_FILENAME_EXCED_RANGE = 117,
    SOCK_ERROR_FILE_NOT_FOUND = 118,
    SOCK_ERROR_FAULT = 119,
    SOCK_ERROR_HOST_DOWN = 120,
    SOCK_ERROR_HOST_UNREACH = 121,
    SOCK_ERROR_INTERRUPT = 124,
    SOCK_ERROR_INVALID_HANDLE = 126,
    SOCK_ERROR_INVALID_PARAMETER = 129,
    SOCK_ERROR_MSG_TOO_BIG = 133,
    SOCK_ERROR_NEED_DEST_ADDR = 134,
    SOCK_ERROR_NET_RESET = 135,
    SOCK_ERROR_NO_BUFFER_SPACE = 136,
    SOCK_ERROR_NO_DATA = 137,
    SOCK_ERROR_NO_PROTO_OPT = 138,
    SOCK_ERROR_OP_NOT_SUPPORTED = 142,
    SOCK_ERROR_PEER_CONN_RESET = 146,
    SOCK_ERROR_PROTONOSUPPORT = 150,
    SOCK_ERROR_NET_DOWN = 151,
    SOCK_ERROR_NET_UNREACH = 152,
    SOCK_ERROR_NOT_CONN = 153,
    SOCK_ERROR_SOCKNOSUPPORT = 155,
    SOCK_ERROR_SW_CONN_ABORT = 161,
    SOCK_ERROR_SHUT_DOWN = 162,
    SOCK_ERROR_TIMEOUT = 164,
    SOCK_ERROR_TOO_MANY_OPEN_FILES = 167,
    SOCK_ERROR_TOO_MANY_REF = 168,
    SOCK_ERROR_TRY_AGAIN = 171,
    SOCK_ERROR_WOULD_BLOCK = 174,
    SOCK_ERROR_WRONG_PROTO_TYPE = 175,
    SOCK_ERROR_SYSTEM_ERROR = 177,
};

// The SOCK_ERROR of a system error number (177 for one the table lacks).
SOCK_ERROR SockMapError(int err);

inline constexpr int kMaxClientsPerUser = 64;  // for every user but root
inline constexpr int kMaxClients = 900;        // in all: well inside select's 1024
// Of those, what the other users' connections together leave to root's, so that the
// administrator's tools still connect when users fill the rest.
inline constexpr int kClientsKeptForRoot = 64;
inline constexpr size_t kMaxClientUnsentBytes = 256 * 1024;

// The UDP port SockRemote::open takes for port 0.
inline constexpr unsigned short SERVER_UDP_PORT = 4893;

struct SockAddress {
    char address[16]; // dotted IPv4 text
    unsigned short port; // host order
    unsigned long addressLength;
};

class SockBase {
public:
    virtual ~SockBase() = default;
};

// The listening socket of the client service.
class SockAcpt : public SockBase {
public:
    // Creates, binds path (an old file there is removed only when it is a socket of the
    // daemon's own user; anything else stays and the bind fails) and, unless noListen,
    // listens with backlog 5. *fd gets the descriptor (-1 on failure); the outcome is in
    // Error().
    SockAcpt(const char *path, int *fd, int noListen);
    // Closes the listening descriptor; the socket file stays.
    ~SockAcpt() override;
    SockAcpt(const SockAcpt &) = delete;
    SockAcpt &operator=(const SockAcpt &) = delete;

    // Backlog 128 when not positive. 2 or 3.
    int Listen(int backlog);
    // One connection into *fd: 2, or 3 (also for a connection over the client bounds,
    // which is closed at once: SOCK_ERROR_CONN_REFUSE).
    int Accept(int *fd);
    // One connection and its user: *uid and *gid are the peer's (SO_PEERCRED) and *known
    // 1 only when the client bound its own socket file in a directory reached without a
    // link, as that user, with no permission for group or others; that file, and no
    // other, is removed. A socket of its own with more permissions ("Not rw------"), a
    // bound path that is not its socket ("Not a socket", a link or another's file) or no
    // bound path ("No userID available") leaves *known 0, the ids untouched and the file
    // where it is. 2 with the connection in *fd, or 3.
    int AcceptAndGetUserID(int *fd, uid_t *uid, gid_t *gid, int *known);

    int getHandle() const { return signal_select; }
    int Error() const { return error; }

private:
    int accept_one(int *fd, void *peer, socklen_t *peer_length, const char *what);

    char name[256];
    int signal_select;
    int error;
};

// Whole-buffer sends and single receives on UNIX stream sockets.
class SockLocal {
public:
    // Connects a new socket to path: 2 with *fd, or 3.
    static int open(const char *path, int *fd);
    // Sends all of length bytes: 2 with *sent the total. 3 when a send returns 0, when it
    // failed other than EINTR/EAGAIN, or after 10 EINTR/EAGAIN retries 100 us apart in
    // this call (SOCK_ERROR_TRY_AGAIN for a reader that does not read). No SIGPIPE.
    static int send(int fd, const char *buffer, int length, int *sent);
    // One recv: 2 with *received (0: the peer closed), or 3.
    static int receive(int fd, char *buffer, int size, int *received);
    // Non-blocking when blocking is 0, else blocking. 2 or 3.
    static int setblockmode(int fd, int blocking);
    // Closes fd (ending its count against the client bounds). Always 2.
    static int close(int fd);
    static int Error();
};

// UDP sockets.
class SockRemote {
public:
    // A UDP socket bound to all local addresses at port (0: SERVER_UDP_PORT), broadcast
    // allowed, 32767-byte buffers; protocol is not consulted. 2 with *fd, or 3.
    static int open(unsigned short port, int *fd, SOCK_PROTOCOL protocol);
    static int send(int fd, SockAddress to, const char *buffer, int length, int *sent);
    static int receive(int fd, SockAddress *from, char *buffer, int size, int *received);
    static int close(int fd);
    static int Error();
};

// select and its descriptor sets. The time limit runs on the daemon's clock
// (tpsv_select). A count above FD_SETSIZE, or a descriptor outside 0 to FD_SETSIZE - 1,
// is refused (EINVAL), so no set is indexed past its end.
class SockSelect {
public:
    static int SockSelectInitialize();
    // select's result; -1 with Error() (printed unless EINTR).
    static int sockselect(int count, fd_set *read, fd_set *write, fd_set *except, timeval *limit);
    // epoll_wait's result over the set epfd, the time limit on the daemon's clock
    // (tpsv_epoll_wait); -1 with Error() (printed unless EINTR).
    static int sockwait(int epfd, struct epoll_event *events, int max, timeval *limit);
    static int rd_zero(fd_set *s);
    static int wr_zero(fd_set *s);
    static int rd_set(int fd, fd_set *s);
    static int rd_clr(int fd, fd_set *s);
    static int wr_set(int fd, fd_set *s);
    static int wr_clr(int fd, fd_set *s);
    static int ex_clr(int fd, fd_set *s);
    static int rd_isset(int fd, const fd_set *s);
    static int wr_isset(int fd, const fd_set *s);
    static int ex_isset(int fd, const fd_set *s);
    static int Error();
};

#endif
