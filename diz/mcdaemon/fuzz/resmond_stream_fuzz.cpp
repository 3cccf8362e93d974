// What a client or a resource manager writes, through the daemon's stream reader: byte 0
// bit 0 chooses the conversion mode (set: a client connection, whose messages are
// converted from the sender's byte order; clear: a resource manager's, taken as they
// are), bits 1-7 how many bytes go into the socket per write (1 to 128); the rest is the
// peer's bytes. The reader is called until the stream ends or waits for more; each whole
// message is checked against its length word.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include "resmond_stream.h"

namespace {

constexpr uint32_t kBound = 1u << 20; // the same checks as the 64 MiB bound, faster

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool convert = data[0] & 1;
    const size_t chunk = (data[0] >> 1) + 1u;
    data += 1, size -= 1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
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
    return 0;
}
