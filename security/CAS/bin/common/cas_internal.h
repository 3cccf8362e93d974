// C++ helpers of the code that the authentication daemon and its client library share:
// raising the messages of "ztcas.cat", error objects with arguments of our own, the
// growing body buffer every writer fills, and the one walk over labelled fields that
// every reader makes.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <cu_error.h>
#include <ztcas.h>

namespace zt::cas {

// Message numbers of catalog "ztcas.cat", set 1 (number n is 2651-(n-1) up to 25).
enum Msg : int {
    M_DAE_INIT = 2,      // 2651-001
    M_NOT_ROOT = 3,      // 2651-002
    M_MEMORY = 4,        // 2651-003
    M_CONFIG = 5,        // 2651-004
    M_BAD_ARG = 6,       // 2651-005
    M_SOCKET = 7,        // 2651-006
    M_FD_MISMATCH = 8,   // 2651-007
    M_TIMEOUT = 9,       // 2651-008
    M_SHORT_SEND = 10,   // 2651-009
    M_EOF = 11,          // 2651-010
    M_BAD_BUFFER = 12,   // 2651-011
    M_NO_REQUEST = 13,   // 2651-012
    M_NO_SERVICE = 14,   // 2651-013
    M_THREAD = 15,       // 2651-014
    M_QUEUE_FULL = 16,   // 2651-015
    M_NO_WORKERS = 17,   // 2651-016
    M_CHMOD = 18,        // 2651-017
    M_SIGNAL = 19,       // 2651-018
    M_MKDIR = 20,        // 2651-019
    M_NO_DIR = 21,       // 2651-020
    M_CHDIR = 24,        // 2651-023
    M_BUSY = 25,         // 2651-024
    M_PARAM = 26,        // 2651-101
    M_ALLOC = 27,        // 2651-102
    M_CORRUPT = 28,      // 2651-103
    M_TRUNCATED = 29,    // 2651-104
    M_INTERNAL = 30,     // 2651-105
    M_ICONV_SETUP = 31,  // 2651-106
    M_TRANSLATE = 32,    // 2651-107
    M_ARG_COUNT = 33,    // 2651-108
    M_REPEATED = 34,     // 2651-109
    M_KEYF_ACCESS = 35,  // 2651-110
    M_KEYF_STAT = 36,    // 2651-111
    M_QKEY_CREATE = 37,  // 2651-112
    M_PKEY_CREATE = 38,  // 2651-113
    M_QKEY_SPACE = 39,   // 2651-114
    M_PKEY_SPACE = 40,   // 2651-115
    M_QKEY_DIR = 41,     // 2651-116
    M_PKEY_DIR = 42,     // 2651-117
    M_D_INTERNAL = 43,   // 2651-118
    M_D_PARAM = 44,      // 2651-119
    M_KEYGEN = 45,       // 2651-120
    M_NO_PUBLIC = 46,    // 2651-121
    M_NO_PRIVATE = 47,   // 2651-122
    M_THL_ACCESS = 48,   // 2651-123
    M_THL_CREATE = 49,   // 2651-124
    M_THL_SPACE = 50,    // 2651-125
    M_THL_DIR = 51,      // 2651-126
};

constexpr int kMsgCount = 56;
constexpr const char *kCatalog = "ztcas.cat";

// The bound of every frame, in milliseconds (CAS_IO_SECONDS); tests shorten it.
extern int io_timeout_ms;

// The built-in text of message n (the "bad id" text outside the table).
const char *default_text(int msgnum);

// Makes message msgnum, with the inserts its text takes, the thread's current error and
// returns code.
int raise(int code, int msgnum, ...);
int vraise(int code, int msgnum, va_list inserts);
// For the messages whose text shows no insert but which name the detecting routine as
// their first argument (2651-103, 2651-104, 2651-108, 2651-109).
int raise_naming(int code, int msgnum, const char *routine);
// 2651-101: routine, position and the value's low 32 bits.
int bad_param(int code, const char *routine, int position, uint64_t value);
inline int bad_param(int code, const char *routine, int position, const void *value)
{
    return bad_param(code, routine, position, reinterpret_cast<uintptr_t>(value));
}
// 2651-102 (6): an allocation of size bytes failed in routine.
int no_memory(const char *routine, uint64_t size);
// 2651-105 (23): call failed with result in routine.
int internal(const char *call, int result, const char *routine);
// 2651-006 (10): a socket call failed with errno.
int socket_error(const char *call, int error);

// A new error object that owns copies of the three texts and takes over args (a calloc'd
// array whose strings are malloc'd), for contents that the printf-driven constructors
// cannot build: decoded blocks and arguments no conversion names. Null when memory ran
// out (args are then freed).
cu_error_t *assemble_error(int number, const char *ffdc_id, const char *catalog, int set,
                           int msgnum, const char *default_text, cu_error_arg_t *args,
                           unsigned int count);

// An error argument's 8-byte value sits 4 bytes into its record, where the leak checker
// looks for no pointers: the strings kept there are told to it as not leaked.
void argument_string(const void *p);

inline uint16_t load_be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load_be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void store_be16(unsigned char *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void store_be32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Gives *start room for `needed` more bytes at *cursor: with grow a new zeroed buffer of
// at least size + extra bytes replaces it (the old bytes wiped), else 23 when it lacks
// room. routine names the writer in the messages.
int make_room(size_t needed, size_t extra, int grow, zt_uint32_t *size, unsigned char **start,
              unsigned char **cursor, const char *routine);

// The buffer a body or block is written into: zeroed at its starting size, grown by the
// variable fields, wiped and freed unless handed over with take().
class Body {
public:
    Body(zt_uint32_t initial, const char *routine);
    ~Body();
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;

    int status() const { return status_; }
    // Each writes one field unless an earlier one failed; all return status().
    int u32(uint16_t label, uint32_t value);
    int u64(uint16_t label, uint64_t value);
    int string(uint16_t label, const char *text);
    int text(uint16_t label, const sec_buffer_desc &text); // a text member of a record
    int bytes(uint16_t label, const sec_buffer_desc &bytes);
    int errblock(uint16_t label, const cu_error_t *error);
    int seckey(uint16_t label, const hba_key_desc &key);
    int end(uint16_t label);
    // The bytes written so far into *out; the body is then empty. 0 or status().
    int take(sec_buffer_t out);

private:
    int fixed(size_t bytes);
    const char *routine_;
    zt_uint32_t size_;
    unsigned char *start_;
    unsigned char *cursor_;
    int status_ = 0;
};

// One walk over the labelled fields of [p, end): labels at or below base give 4
// (2651-103); the end label stops the walk; every other label goes to field(label,
// cursor), which reads the value and returns 0, a result code, or kUnknown for a label
// it does not know, whose field is then skipped as label, length and value.
constexpr int kUnknown = -1;
template <class Field>
int walk_fields(const unsigned char *p, const unsigned char *end, uint16_t base,
                uint16_t end_label, const char *routine, Field &&field)
{
    while (p < end) {
        if (end - p < 2)
            return raise_naming(CAS_S_ARGS, M_TRUNCATED, routine);
        const uint16_t label = load_be16(p);
        p += 2;
        if (label <= base)
            return raise_naming(CAS_S_ARGS, M_CORRUPT, routine);
        if (label == end_label)
            return 0;
        const int rc = field(label, &p);
        if (rc == kUnknown) {
            if (end - p < 4 || load_be32(p) > size_t(end - p - 4))
                return raise_naming(CAS_S_ARGS, M_TRUNCATED, routine);
            p += 4 + load_be32(p);
        } else if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// A set of labels seen once: 2651-109 for the second occurrence.
class Seen {
public:
    explicit Seen(uint16_t base) : base_(base) {}
    // 0 the first time a label of base + 1 .. base + 64 is met, else 4 with 2651-109.
    int once(uint16_t label, const char *routine);

private:
    uint16_t base_;
    uint64_t bits_ = 0;
};

} // namespace zt::cas
