// Frames as a peer sends them: the input goes into one end of a socket pair, which is then
// closed, and the receiver reads one frame and unpacks it as an envelope. Lengths beyond
// the bound must be refused before any allocation, short input must end the read.
#include <fcntl.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cas_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 100000)
        return 0;
    zt::cas::io_timeout_ms = 200;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const int big = 1 << 18;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = write(fds[1], data + sent, size - sent);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    close(fds[1]);
    sec_buffer_desc payload = {0, nullptr};
    if (cas__receive_data(fds[0], &payload) == 0) {
        cas_xdata_desc env = {};
        if (payload.length > 0 && cas__unmarshal_xdata(&payload, &env) == 0)
            cas__release_xdata(&env);
        cas__safe_free(payload.value, size_t(payload.length));
    }
    close(fds[0]);
    cu_set_no_error_1();
    return 0;
}
