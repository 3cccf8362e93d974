// The serial line's frames: the writer doubles every 0xA5 after the start byte; the
// reader asks the line for as many bytes as the frame still needs (one more while it
// looks for the start), so that it never reads into the next frame, and gives up after
// a fixed number of passes. A single 0xA5 followed by another byte starts a new frame:
// inside a header the header starts again; inside a payload the frame is dropped and the
// new one kept for the next call, so that one broken frame costs no other.
#include "nim_serial_frame.h"

#include <string.h>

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
    if (size < 0 || size > NIM_FRAME_MAX_SEND || out_size < 1 + 2 * (NIM_FRAME_HEADER + size))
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
    int to_read = NIM_FRAME_HEADER, got = 0;
    int run = 0; // doubled 0xA5 bytes stored since the last other byte
    uint32_t length = 0;
    *length_in_header = 0;

    // The header's 8th byte: the length decides whether the payload is taken at all.
    auto header_done = [&]() {
        length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                 static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
        *length_in_header = length;
        nim_logf(20, "readPacket(): header read: switch buffers.\n");
        nim_logf(20, "readPacket(): bytesRead %d. Setting bytesToRead to %d.\n", got, static_cast<int>(length));
        if (length > static_cast<uint32_t>(NIM_FRAME_MAX_PAYLOAD) || length > static_cast<uint32_t>(limit)) {
            nim_logf(2, "Packet length in header is %d: dropping packet.\n", static_cast<int>(length));
            return false;
        }
        dest = buffer;
        in_header = false;
        to_read = static_cast<int>(length);
        got = 0;
        return true;
    };
    // One payload or header byte; false when the header just read refuses the frame.
    auto store = [&](unsigned char b) {
        if (got < to_read)
            dest[got++] = b;
        return !(in_header && got == NIM_FRAME_HEADER) || header_done();
    };
    auto complete = [&]() { return !in_header && got >= to_read; };
    auto finish = [&]() {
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

    for (int pass = 0; pass < NIM_FRAME_PASSES; ++pass) {
        if (complete())
            return finish();
        const int n = to_read - got + (found_start ? 0 : 1);
        const int r = take(in_, n);
        if (r < 0) {
            *status = NIM_FRAME_READ_ERROR;
            return -1;
        }
        if (r < n) {
            nim_logf(2, "lowLevelRead(%d) returned %d != readLength.\n", n, r);
            *status = NIM_FRAME_SHORT;
            return -1;
        }
        for (int i = 0; i < r; ++i) {
            const unsigned char b = in_[i];
            if (!found_start) {
                found_start = b == NIM_FRAME_START;
                nim_logf(4, "readPacket() index %d foundStart was 0. Now %d.\n", i, found_start ? 1 : 0);
                escape = false;
                continue;
            }
            bool stored_ok = true;
            if (b == NIM_FRAME_START) {
                if (escape) {
                    ++run;
                    stored_ok = store(NIM_FRAME_START);
                }
                escape = !escape;
            } else {
                if (escape) {
                    // A single 0xA5 stood before this byte: a new frame started, and the
                    // doubled 0xA5 bytes just stored are its first bytes.
                    const int carried = run < NIM_FRAME_HEADER ? run : NIM_FRAME_HEADER;
                    if (!in_header) {
                        nim_logf(2, "Packet length in header is %d: dropping packet.\n", static_cast<int>(length));
                        // The new frame is read again from its start by the next call.
                        unsigned char start[1 + 2 * NIM_FRAME_HEADER];
                        int k = 0;
                        start[k++] = NIM_FRAME_START;
                        for (int j = 0; j < carried; ++j) {
                            start[k++] = NIM_FRAME_START;
                            start[k++] = NIM_FRAME_START;
                        }
                        keep(start, k, in_ + i, r - i);
                        *status = NIM_FRAME_TOO_LONG;
                        return -1;
                    }
                    got = 0;
                    for (int j = 0; j < carried && stored_ok; ++j)
                        stored_ok = store(NIM_FRAME_START);
                }
                run = 0;
                escape = false;
                stored_ok = stored_ok && store(b);
            }
            if (!stored_ok) {
                *status = NIM_FRAME_TOO_LONG;
                return -1;
            }
            if (complete()) {
                // Whatever follows belongs to the next frame.
                keep(nullptr, 0, in_ + i + 1, r - i - 1);
                break;
            }
        }
    }
    if (complete())
        return finish();
    nim_logf(2, "readPacket(): loopcount exceeded. fndS %d bytesToRd %d bytesRd %d\n", found_start ? 1 : 0, to_read,
             got);
    *status = NIM_FRAME_NO_END;
    return -1;
}
