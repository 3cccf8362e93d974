// The frames of the serial line. On the line a frame is
//
//   0  1             start byte 0xA5
//   1  4 + escapes   payload length, u32 little-endian
//      4 + escapes   checksum: the sum of the payload bytes, u32 little-endian
//      n + escapes   the payload (a daemon packet)
//
// where every 0xA5 of the length, checksum and payload is sent twice: a single 0xA5 is
// a frame's start, wherever it stands. The reader finds the start, undoes the escapes,
// and measures the length against what it may take before it stores a payload byte.
#ifndef NIM_SERIAL_FRAME_H
#define NIM_SERIAL_FRAME_H

#include <stdint.h>

constexpr unsigned char NIM_FRAME_START = 0xA5;
constexpr int NIM_FRAME_HEADER = 8;
// The longest payload of a frame: the writer sends no longer one, the reader takes no
// longer one. The writer's buffer holds such a frame whatever its bytes: 1 + 2 x (8 + n).
constexpr int NIM_FRAME_MAX_PAYLOAD = 10241;
constexpr int NIM_FRAME_BUFFER = 1 + 2 * (NIM_FRAME_HEADER + NIM_FRAME_MAX_PAYLOAD);
// Reading passes a frame may take.
constexpr int NIM_FRAME_PASSES = 21;

// The frame's checksum: the sum of the bytes, modulo 2^32.
uint32_t calculateCheckSum(const void *data, int length);

// The frame of size payload bytes into out (room for out_size bytes): its length, or -1
// when it might not fit (size above NIM_FRAME_MAX_PAYLOAD or out_size below 1 + 2 x (8 +
// size)).
int nim_build_frame(const void *payload, int size, unsigned char *out, int out_size);

enum nim_frame_status {
    NIM_FRAME_OK = 0,
    NIM_FRAME_READ_ERROR, // the line's read failed
    NIM_FRAME_SHORT,      // the line fell silent before the frame's end
    NIM_FRAME_TOO_LONG,   // a length beyond what the reader takes, or beyond the bytes
                          // the frame holds (the next frame began inside its payload)
    NIM_FRAME_CHECKSUM,   // the payload's sum differs from the header's
    NIM_FRAME_NO_END      // no whole frame within the reading passes
};

// Reads frames from a line. The source reads n bytes: it answers what came (fewer only
// when the line stayed silent) or -1 on an error. Bytes that belong to a frame after the
// one returned are kept for the next call. One reader per line, on one thread.
class nim_frame_reader {
public:
    using source_fn = int (*)(void *context, unsigned char *buffer, int n);
    nim_frame_reader(source_fn source, void *context) : source_(source), context_(context) {}
    nim_frame_reader(const nim_frame_reader &) = delete;
    nim_frame_reader &operator=(const nim_frame_reader &) = delete;

    // One frame's payload into buffer, which takes at most limit bytes (limit at most
    // NIM_FRAME_MAX_PAYLOAD): the payload's length, or -1 with *status saying why. The
    // length of a frame dropped for its checksum or its size comes in *length_in_header;
    // a frame dropped for its size is read to its end (NIM_FRAME_TOO_LONG however that
    // ends), so that the frame after it is read whole.
    int read_frame(unsigned char *buffer, int limit, nim_frame_status *status, uint32_t *length_in_header);
    // Bytes kept from the line for the next frame.
    bool has_pending() const { return pending_len_ > 0; }

private:
    // n bytes: the kept ones first, then the source's.
    int take(unsigned char *buffer, int n);
    // Puts prefix and then bytes in front of what is kept.
    void keep(const unsigned char *prefix, int prefix_len, const unsigned char *bytes, int n);

    source_fn source_;
    void *context_;
    unsigned char in_[NIM_FRAME_MAX_PAYLOAD + 1];
    // A start byte, at most 8 doubled 0xA5 and the rest of a read, twice over.
    unsigned char pending_[2 * (NIM_FRAME_MAX_PAYLOAD + 2 + 2 * NIM_FRAME_HEADER)];
    int pending_len_ = 0;
};

#endif
