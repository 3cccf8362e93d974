// The connection to tpsvd and the wait on it. A frame's announced length is checked
// before anything is allocated for it, so a daemon (or whatever answers on its socket)
// cannot make the client allocate more than the largest record, and the peer must be
// root before a byte of it is believed. The wait is poll, which takes descriptors of any
// value: a process holding more than FD_SETSIZE descriptors still gets its events.
#include "topoapi_internal.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <new>

namespace topoapi {

namespace {

constexpr int kBufferSize = 32768;
constexpr int kReadWaitMs = 5000; // a read that would block waits this long once

} // namespace

// ---- the connection ---------------------------------------------------------------------

Hb_Csock::Hb_Csock(const char *path)
{
    myError = CS_OK;
    const size_t n = strlen(path);
    if (n > static_cast<size_t>(kPathMax)) {
        myError = CS_PATH;
        return;
    }
    socket_un.sun_family = AF_UNIX;
    memcpy(socket_un.sun_path, path, n + 1);
    sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        myError = CS_SOCKET;
        return;
    }
    const int size = kBufferSize;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        myError = CS_OPTION;
        return;
    }
    if (connect(sock, reinterpret_cast<const sockaddr *>(&socket_un),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n)) != 0) {
        myError = CS_CONNECT;
        return;
    }
    // Anyone may bind the path while the daemon is down: only root's socket is tpsvd.
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != 0) {
        myError = CS_NOT_ROOT;
        return;
    }
    socket_eof = Hb_False;
}

Hb_Csock::~Hb_Csock()
{
    if (sock >= 0)
        close(sock);
}

void Hb_Csock::close_connection()
{
    if (sock >= 0)
        shutdown(sock, SHUT_RDWR);
    socket_eof = Hb_True;
}

Hb_Rc Hb_Csock::send(char *buffer, int length)
{
    if (socket_eof) {
        myError = CS_CLOSED;
        return Hb_Failure;
    }
    uint32_t word = static_cast<uint32_t>(length);
    iovec parts[2] = {{&word, 4}, {buffer, static_cast<size_t>(length)}};
    const size_t total = 4 + static_cast<size_t>(length);
    size_t done = 0;
    while (done < total) {
        // The rest of the iovec after `done` bytes.
        iovec rest[2];
        int count = 0;
        size_t skip = done;
        for (const iovec &p : parts) {
            if (skip >= p.iov_len) {
                skip -= p.iov_len;
                continue;
            }
            rest[count++] = {static_cast<char *>(p.iov_base) + skip, p.iov_len - skip};
            skip = 0;
        }
        msghdr m = {};
        m.msg_iov = rest;
        m.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL: a daemon that went away is error 16, not a signal that ends the
        // caller's process.
        const ssize_t w = sendmsg(sock, &m, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w == 0) {
            myError = CS_SHORT_WRITE;
            return Hb_Failure;
        }
        if (errno == EINTR && done > 0)
            continue; // part of the frame is out: only the rest keeps the stream whole
        switch (errno) {
        case EINTR:
            myError = CS_SEND_INTR;
            break;
        case EIO:
            myError = CS_SEND_IO;
            break;
        case EAGAIN:
            myError = CS_SEND_AGAIN;
            break;
        case EFAULT:
            myError = CS_FAULT;
            break;
        case EPIPE:
        case ECONNRESET:
            myError = CS_CLOSED;
            socket_eof = Hb_True;
            break;
        default:
            myError = CS_SEND_OTHER;
            break;
        }
        return Hb_Failure;
    }
    return Hb_Success;
}

Hb_Rc Hb_Csock::recvn(char *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t r = read(sock, buffer + done, length - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) {
            socket_eof = Hb_True;
            myError = CS_CLOSED;
            return Hb_Failure;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN: {
            if (myError == CS_RECV_AGAIN)
                return Hb_Failure;
            myError = CS_RECV_AGAIN;
            pollfd p = {sock, POLLIN, 0};
            if (poll(&p, 1, kReadWaitMs) < 0)
                return Hb_Failure;
            continue;
        }
        case EFAULT:
            myError = CS_FAULT;
            return Hb_Failure;
        case EIO:
            return Hb_Failure;
        case ECONNRESET:
            socket_eof = Hb_True;
            myError = CS_CLOSED;
            return Hb_Failure;
        default:
            myError = CS_RECV_OTHER;
            return Hb_Failure;
        }
    }
    myError = CS_OK;
    return Hb_Success;
}

Hb_Rc Hb_Csock::receive(char **buffer, int &length)
{
    *buffer = nullptr;
    uint32_t word = 0;
    if (socket_eof) {
        myError = CS_CLOSED;
        return Hb_Failure;
    }
    if (recvn(reinterpret_cast<char *>(&word), 4) != Hb_Success)
        return Hb_Failure;
    if (word < static_cast<uint32_t>(kMinFrame) || word > static_cast<uint32_t>(kMaxFrame)) {
        // The rest of the stream cannot be framed any more.
        close_connection();
        myError = CS_BAD_FRAME;
        return Hb_Failure;
    }
    std::unique_ptr<char[]> frame(new (std::nothrow) char[word]);
    if (!frame) {
        myError = CS_RECV_OTHER;
        return Hb_Failure;
    }
    if (recvn(frame.get(), word) != Hb_Success)
        return Hb_Failure;
    length = static_cast<int>(word);
    *buffer = frame.release();
    return Hb_Success;
}

// ---- the wait ----------------------------------------------------------------------------

Hb_Select::~Hb_Select() = default;

Hb_Rc Hb_Select::wait()
{
    switch (poll_once()) {
    case 0:
        return Hb_Success;
    case EBADF:
        myError = 1;
        break;
    case EAGAIN:
        myError = 2;
        break;
    case EINTR:
        myError = 3;
        break;
    case EINVAL:
        myError = 4;
        break;
    case EFAULT:
        myError = 5;
        break;
    default:
        myError = 6;
        break;
    }
    return Hb_Failure;
}

int Frame::kind() const
{
    int32_t k;
    memcpy(&k, data.get(), 4);
    return k;
}

} // namespace topoapi
