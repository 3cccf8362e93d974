// Keyword file reader: typed values pulled from named or numbered lines of a text file.
// Lines come from a 512-byte buffer over a plain descriptor; a line cut by the end of
// the buffer is moved to the front and the rest read behind it, so only a single line
// longer than the buffer ends the file.
#include <cu_keyword.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "cu_words.h"

namespace {

constexpr size_t kChunk = 511;

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) { buf_[0] = '\0'; }
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its newline, or null when there are no more lines.
    char *next()
    {
        for (;;) {
            if (done_)
                return nullptr;
            if (void *nl = std::memchr(buf_ + pos_, '\n', len_ - pos_)) {
                char *line = buf_ + pos_;
                *static_cast<char *>(nl) = '\0';
                pos_ = static_cast<size_t>(static_cast<char *>(nl) - buf_) + 1;
                return line;
            }
            if (eof_) {
                done_ = true;
                return pos_ < len_ ? buf_ + pos_ : nullptr;
            }
            size_t rest = len_ - pos_;
            if (rest == kChunk) { // one line fills the whole buffer
                done_ = true;
                return nullptr;
            }
            std::memmove(buf_, buf_ + pos_, rest);
            pos_ = 0;
            len_ = rest;
            ssize_t n;
            do
                n = ::read(fd_, buf_ + len_, kChunk - len_);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                done_ = true;
                return nullptr;
            }
            if (n == 0)
                eof_ = true;
            len_ += static_cast<size_t>(n);
            buf_[len_] = '\0';
        }
    }

private:
    int fd_;
    char buf_[kChunk + 1];
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    bool done_ = false;
};

// 32-bit conversions as the platform's 32-bit strtol and strtoul give them: values out
// of range saturate instead of losing their high bits.
int32_t to_int32(const char *s, char **end)
{
    errno = 0;
    long long v = std::strtoll(s, end, 0);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t to_uint32(const char *s, char **end)
{
    bool negative = *s == '-';
    errno = 0;
    unsigned long long v = std::strtoull(s, end, 0);
    if (errno == ERANGE)
        return UINT32_MAX;
    unsigned long long magnitude = negative ? 0ULL - v : v;
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    return negative ? 0U - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
}

// Converts the word at *cur into dest by type; advances *cur past what was used.
bool convert(char **cur, int type, int size, void *dest)
{
    char *p = *cur;
    char *end = p;
    switch (type) {
    case ZT_INT32: {
        int32_t v = to_int32(p, &end);
        std::memcpy(dest, &v, sizeof v);
        break;
    }
    case ZT_UINT32: {
        uint32_t v = to_uint32(p, &end);
        std::memcpy(dest, &v, sizeof v);
        break;
    }
    case ZT_INT64: {
        int64_t v = std::strtoll(p, &end, 0);
        std::memcpy(dest, &v, sizeof v);
        break;
    }
    case ZT_UINT64: {
        uint64_t v = std::strtoull(p, &end, 0);
        std::memcpy(dest, &v, sizeof v);
        break;
    }
    case ZT_FLOAT32: {
        float v = static_cast<float>(std::strtod(p, &end));
        std::memcpy(dest, &v, sizeof v);
        break;
    }
    case ZT_FLOAT64: {
        double v = std::strtod(p, &end);
        std::memcpy(dest, &v, sizeof v);
        break;
    }
    case ZT_CHAR_PTR: {
        if (size < 1)
            return false;
        char *out = static_cast<char *>(dest);
        size_t room = static_cast<size_t>(size) - 1;
        size_t n = 0;
        while (n < room && p[n] != '\0' && !cu_is_space(p[n])) {
            out[n] = p[n];
            ++n;
        }
        out[n] = '\0';
        end = p + n;
        break;
    }
    default:
        return false;
    }
    *cur = end;
    return true;
}

int serve(LineReader &reader, int spec_count, va_list ap)
{
    int lines_read = 0;
    char *cur = nullptr; // where the last specification stopped in the last line read
    for (int s = 0; s < spec_count; ++s) {
        const char *key = va_arg(ap, const char *);
        int field_count = va_arg(ap, int);
        uintptr_t number = reinterpret_cast<uintptr_t>(key);
        if (key == nullptr)
            return -1;
        if (number <= CU_KW_MAX_LINE) {
            while (lines_read < static_cast<int>(number)) {
                cur = reader.next();
                if (cur == nullptr)
                    return -1;
                ++lines_read;
            }
        } else {
            size_t keylen = std::strlen(key);
            for (;;) {
                char *line = reader.next();
                if (line == nullptr)
                    return -1;
                ++lines_read;
                char *word = cu_skip_space(line);
                char *after = cu_skip_word(word);
                if (static_cast<size_t>(after - word) == keylen &&
                    std::memcmp(word, key, keylen) == 0) {
                    cur = after;
                    break;
                }
            }
        }
        cur = cu_skip_space(cur);
        int word_no = 1;
        for (int f = 0; f < field_count; ++f) {
            int position = va_arg(ap, int);
            int type = va_arg(ap, int);
            int size = type == ZT_CHAR_PTR ? va_arg(ap, int) : 0;
            void *dest = va_arg(ap, void *);
            while (word_no < position && *cur != '\0') {
                cur = cu_skip_space(cu_skip_word(cur));
                ++word_no;
            }
            if (*cur == '\0' || dest == nullptr)
                return -1;
            if (!convert(&cur, type, size, dest))
                return -1;
            if (!cu_is_space(*cur))
                return -1;
            cur = cu_skip_space(cur);
            ++word_no;
        }
    }
    return 0;
}

} // namespace

extern "C" ZT_EXPORT int cu_get_keyword_info_1(const char *path, int spec_count, ...)
{
    if (path == nullptr)
        return 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    LineReader reader(fd);
    va_list ap;
    va_start(ap, spec_count);
    int rc = serve(reader, spec_count, ap);
    va_end(ap);
    return rc;
}
