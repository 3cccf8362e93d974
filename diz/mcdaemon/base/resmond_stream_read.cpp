// The stream reader: it asks for the 8-byte prefix first and then for the rest of the
// message, at most what its buffer holds, so one read never takes bytes of the next
// message. The declared length is checked against 8 and the caller's bound before the
// buffer grows for it, and beyond RSM_STREAM_EAGER the buffer grows only as the bytes fill
// it: a peer cannot make the daemon allocate what it will never send.
#include "resmond_stream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <zt_pmsg.h>

#include "resmond_mem.h"
#include "resmond_trace.h"

namespace {

constexpr uint32_t kPrefix = 8;
constexpr uint32_t kFirstBuffer = 512;

uint32_t length_word(const char *buffer)
{
    uint32_t n;
    memcpy(&n, buffer, sizeof n);
    return n;
}

} // namespace

int read_stream_soc(int fd, char **buffer, uint32_t *buffer_size, uint32_t *held, int *conversion, int kind,
                    uint32_t label, uint32_t max_length, const rsm_stream_budget *budget)
{
    if (*buffer == nullptr) {
        *buffer = static_cast<char *>(resmond_malloc(kFirstBuffer));
        *buffer_size = kFirstBuffer;
        *held = 0;
    }
    for (;;) {
        const uint32_t want = *held < kPrefix ? kPrefix - *held
                                              : std::min(length_word(*buffer), *buffer_size) - *held;
        const ssize_t n = read(fd, *buffer + *held, want);
        const int error = errno;
        if (rsm_trc(TRC_RMCTRL, 2) || rsm_trc(TRC_CCI, 2))
            tr_record_values_32_1(RSM_TRACE_COMPONENT, 322, 4, fd, static_cast<int>(n), error, label);
        if (n == 0)
            return -1;
        if (n < 0)
            return error == EAGAIN || error == EWOULDBLOCK || error == EINTR ? 0 : -1;
        *held += static_cast<uint32_t>(n);
        if (*held == kPrefix && conversion != nullptr && zt_pmsg_cnv_required_1(*buffer, conversion) != 0)
            return -1;
        if (*held >= kPrefix) {
            const uint32_t length = length_word(*buffer);
            if (length < kPrefix || length > max_length)
                return -1;
            if (length == *held) {
                if (conversion != nullptr && *conversion != 0 &&
                    (zt_pmsg_convert_dizcp_hdr_1(*buffer, 0) != 0 || zt_pmsg_convert_dizcp_commands_1(*buffer) != 0))
                    return RSM_STREAM_UNCONVERTIBLE;
                if (rsm_trc(TRC_MSGS))
                    dump_msg_bytes(*buffer, length, kind, 0, label);
                return 1;
            }
            // Room for the declared length at once up to the eager size, beyond it by
            // doubling once the bytes have filled what there is.
            const uint32_t whole = (length + 3) & ~3u;
            uint32_t grown = *buffer_size;
            if (*held == kPrefix && length > *buffer_size)
                grown = std::min(whole, std::max(*buffer_size, RSM_STREAM_EAGER));
            else if (*held == *buffer_size && length > *buffer_size)
                grown = std::min(whole, *buffer_size * 2);
            if (grown > *buffer_size) {
                if (budget != nullptr && !budget->grow(budget->owner, grown - *buffer_size))
                    return RSM_STREAM_OVER_BUDGET;
                *buffer = static_cast<char *>(resmond_realloc(*buffer, grown));
                *buffer_size = grown;
                continue;
            }
        }
        if (static_cast<uint32_t>(n) < want)
            return 0;
    }
}
