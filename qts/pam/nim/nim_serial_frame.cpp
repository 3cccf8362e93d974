// The serial line's frames: the writer doubles every 0xA5 after the start byte; the
// reader asks the line for as many bytes as the frame still needs (one more while it
// looks for the start), so that it never reads into the next frame, and gives up after
// a fixed number of passes. Only a single 0xA5 followed by another byte starts a frame,
// wherever it stands: inside a header the header starts again; inside a payload the
// frame is dropped and the new one kept for the next call. A frame too long to keep is
// read through to its end (or to a start inside it) all the same, so that one broken
// frame costs no other.
#include "nim_serial_frame.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "nim_log.h"

uint32_t calculateCheckSum(const void *data, int length)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t sum = 0;
    for (int i = 0; i < length; ++i)
        sum += p[i];
    return sum;
}

int nim_build_frame(const void *payload, int size, unsigned char *out, int out_size)
{
    if (size < 0 || size > NIM_FRAME_MAX_PAYLOAD || out_size < 1 + 2 * (NIM_FRAME_HEADER + size))
        return -1;
    unsigned char header[NIM_FRAME_HEADER];
    const uint32_t length = static_cast<uint32_t>(size), sum = calculateCheckSum(payload, size);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(length >> (8 * i));
        header[4 + i] = static_cast<unsigned char>(sum >> (8 * i));
    }
    int n = 0;
    out[n++] = NIM_FRAME_START;
    auto put = [&](const unsigned char *p, int count) {
        for (int i = 0; i < count; ++i) {
            out[n++] = p[i];
            if (p[i] == NIM_FRAME_START)
                out[n++] = NIM_FRAME_START;
        }
    };
    put(header, NIM_FRAME_HEADER);
    put(static_cast<const unsigned char *>(payload), size);
    return n;
}

int nim_frame_reader::take(unsigned char *buffer, int n)
{
    int have = pending_len_ < n ? pending_len_ : n;
    memcpy(buffer, pending_, static_cast<size_t>(have));
    memmove(pending_, pending_ + have, static_cast<size_t>(pending_len_ - have));
    pending_len_ -= have;
    if (have < n) {
        const int r = source_(context_, buffer + have, n - have);
        if (r < 0)
            return -1;
        have += r;
    }
    return have;
}

void nim_frame_reader::keep(const unsigned char *prefix, int prefix_len, const unsigned char *bytes, int n)
{
    // In front of what is kept already; past the room the oldest line bytes go (a stream
    // that broken has lost frames anyway).
    const int room = static_cast<int>(sizeof pending_);
    int rest = pending_len_;
    if (prefix_len + n + rest > room)
        rest = room - prefix_len - n > 0 ? room - prefix_len - n : 0;
    if (prefix_len + n > room)
        n = room - prefix_len;
    memmove(pending_ + prefix_len + n, pending_, static_cast<size_t>(rest));
    if (prefix_len > 0)
        memcpy(pending_, prefix, static_cast<size_t>(prefix_len));
    if (n > 0)
        memcpy(pending_ + prefix_len, bytes, static_cast<size_t>(n));
    pending_len_ = prefix_len + n + rest;
}

int nim_frame_reader::read_frame(unsigned char *buffer, int limit, nim_frame_status *status,
                                 uint32_t *length_in_header)
{
    unsigned char header[NIM_FRAME_HEADER];
    unsigned char *dest = header;
    bool found_start = false, escape = false, in_header = true;
    // A frame whose length is refused is still read to its end, its bytes thrown away, so
    // that the next call begins at the next frame's start and not inside this payload.
    bool refused = false;
    int to_read = NIM_FRAME_HEADER, got = 0;
    int run = 0; // doubled 0xA5 bytes since the last other byte
    uint32_t length = 0;
    *length_in_header = 0;

    // The header's 8th byte: the length decides whether the payload is kept.
    auto header_done = [&]() {
        length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                 static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
        *length_in_header = length;
        nim_logf(20, "readPacket(): header read: switch buffers.\n");
        nim_logf(20, "readPacket(): bytesRead %d. Setting bytesToRead to %d.\n", got, static_cast<int>(length));
        in_header = false;
        got = 0;
        if (length > static_cast<uint32_t>(NIM_FRAME_MAX_PAYLOAD) || length > static_cast<uint32_t>(limit)) {
            nim_logf(2, "Packet length in header is %d: dropping packet.\n", static_cast<int>(length));
            refused = true;
            dest = nullptr;
            to_read = length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
            return;
        }
        dest = buffer;
        to_read = static_cast<int>(length);
    };
    // One payload or header byte (a refused payload's is only counted).
    auto store = [&](unsigned char b) {
        if (got < to_read) {
            if (dest != nullptr)
                dest[got] = b;
            ++got;
        }
        if (in_header && got == NIM_FRAME_HEADER)
            header_done();
    };
    // A header begins with at most one 0xA5 (two would make a length of at least
    // 0xA5A5, beyond any payload): of the doubled ones before a start, only the last can
    // be the new frame's.
    auto carried = [&]() { return run > 0 ? 1 : 0; };
    auto complete = [&]() { return !in_header && got >= to_read; };
    // The end of a refused frame, however it came, is the refusal.
    auto failed = [&](nim_frame_status why) {
        *status = refused && why != NIM_FRAME_READ_ERROR ? NIM_FRAME_TOO_LONG : why;
        return -1;
    };
    auto finish = [&]() {
        if (refused)
            return failed(NIM_FRAME_TOO_LONG);
        const uint32_t sum = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                             static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
        if (calculateCheckSum(buffer, to_read) != sum) {
            nim_logf(2, "Checksum incorrect in incoming packet.\n");
            *status = NIM_FRAME_CHECKSUM;
            return -1;
        }
        *status = NIM_FRAME_OK;
        return to_read;
    };

    // A refused payload is read in pieces that double from a header's size: its length
    // may be a lie, and a read of more than the line holds waits for traffic; a new
    // start within the pieces ends it at once. The pieces take a frame's passes once
    // more (a payload of 0xA5 only, 10241 bytes, ends in 25).
    int piece = NIM_FRAME_HEADER + 1;
    for (int pass = 0; pass < NIM_FRAME_PASSES * (refused ? 2 : 1); ++pass) {
        if (complete())
            return finish();
        int n = to_read - got + (found_start ? 0 : 1);
        if (refused) {
            n = std::min({n, piece, static_cast<int>(sizeof in_)});
            piece *= 2;
        }
        const int r = take(in_, n);
        if (r < 0)
            return failed(NIM_FRAME_READ_ERROR);
        // What a silent line gave is still read: a refused frame may end at a new start
        // in it (a length damaged on the line, larger than the frame).
        const bool silent = r < n;
        if (silent)
            nim_logf(2, "lowLevelRead(%d) returned %d != readLength.\n", n, r);
        for (int i = 0; i < r; ++i) {
            const unsigned char b = in_[i];
            if (!found_start) {
                // Only a single 0xA5 starts a frame: a doubled one is a byte of a frame
                // whose start went by.
                if (b == NIM_FRAME_START) {
                    if (escape)
                        ++run;
                    escape = !escape;
                    continue;
                }
                found_start = escape;
                nim_logf(4, "readPacket() index %d foundStart was 0. Now %d.\n", i, found_start ? 1 : 0);
                if (found_start) {
                    escape = false;
                    for (int j = carried(); j > 0; --j)
                        store(NIM_FRAME_START);
                    store(b);
                }
                run = 0;
                continue;
            }
            if (b == NIM_FRAME_START) {
                if (escape) {
                    ++run;
                    store(NIM_FRAME_START);
                }
                escape = !escape;
            } else {
                if (escape) {
                    // A single 0xA5 stood before this byte: a new frame started.
                    if (!in_header) {
                        nim_logf(2, "Packet length in header is %d: dropping packet.\n", static_cast<int>(length));
                        // The new frame is read again from its start by the next call.
                        unsigned char start[3];
                        int k = 0;
                        start[k++] = NIM_FRAME_START;
                        for (int j = carried(); j > 0; --j) {
                            start[k++] = NIM_FRAME_START;
                            start[k++] = NIM_FRAME_START;
                        }
                        keep(start, k, in_ + i, r - i);
                        *status = NIM_FRAME_TOO_LONG;
                        return -1;
                    }
                    got = 0;
                    for (int j = carried(); j > 0; --j)
                        store(NIM_FRAME_START);
                }
                run = 0;
                escape = false;
                store(b);
            }
            if (complete()) {
                // Whatever follows belongs to the next frame.
                keep(nullptr, 0, in_ + i + 1, r - i - 1);
                break;
            }
        }
        if (silent && !complete())
            return failed(NIM_FRAME_SHORT);
    }
    if (complete())
        return finish();
    nim_logf(2, "readPacket(): loopcount exceeded. fndS %d bytesToRd %d bytesRd %d\n", found_start ? 1 : 0, to_read,
             got);
    return failed(NIM_FRAME_NO_END);
}
