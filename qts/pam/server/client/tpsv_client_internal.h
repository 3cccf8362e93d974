// What the files of the client service share among themselves: the rate limit of the
// lines that a hostile client could otherwise repeat at will, and the bookkeeping of
// open connections per uid, which the accept thread raises and the closing of a
// connection lowers.
#ifndef TPSV_CLIENT_INTERNAL_H
#define TPSV_CLIENT_INTERNAL_H

#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>

// At most one line per window (10 s on the monotonic clock); the lines left out in
// between are counted and the next line that is written reports them. Any thread.
class tpsv_rate_limit {
public:
    // True when a line may be written now; suppressed receives the lines left out
    // since the last one written.
    bool allow(long &suppressed);

private:
    std::atomic<long long> next_ms{0};
    std::atomic<long> dropped{0};
};

// The lines of a connection's life (accepted by the accept thread, served by the main
// thread, closed at its end, its receive thread joined), each limited per uid as
// refusals are (TPSV_LOGGED_CONNECTION).
enum tpsv_connection_line : uint32_t { kAcceptedLine = 1, kServedLine = 2, kClosedLine = 3, kJoinedLine = 4 };
inline uint32_t connection_line_key(uid_t uid, tpsv_connection_line line)
{
    return static_cast<uint32_t>(uid) ^ static_cast<uint32_t>(line) << 28;
}

// The connection limits: admit counts a new connection of uid in, or answers false
// (counting nothing) when it would pass 1024 in all or 64 for a uid other than root.
// release counts one out. Any thread.
bool tpsv_connection_admit(uid_t uid, int &open_now, int &limit);
void tpsv_connection_release(uid_t uid);

// A name into a fixed-width field: at most size - 1 characters, NUL-terminated and
// zero-padded, so no byte of an earlier name or of the source past its end goes out.
// A null name leaves the field zero.
inline void tpsv_put_name(char *field, const char *name, size_t size)
{
    memset(field, 0, size);
    if (name != nullptr)
        memcpy(field, name, strnlen(name, size - 1));
}

#endif
