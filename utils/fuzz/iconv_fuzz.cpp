// Text from outside through code-set conversion: the first byte chooses the code set, the
// direction and the options, the second how the stream is cut; the rest is the text (up
// to its first NUL). A string converts to a terminated text; the same bytes streamed in
// pieces give the same text; and text of a code set turned into UTF-8 comes back byte for
// byte (but for text that spells external escapes), which is what the escapes are for.
#include <cu_iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kCodesets[] = {"UTF-8", "ISO-8859-1", "ISO-8859-6", "ISO-8859-8", "ISO-8859-15", "GB18030"};
constexpr size_t kSets = sizeof kCodesets / sizeof kCodesets[0];

struct Conv {
    cu_iconv_t c = nullptr;
    Conv(const char *set, unsigned options)
    {
        if (cu_iconv_open_1(set, options, &c) != 0)
            abort();
    }
    ~Conv() { cu_iconv_close_1(c); }
};

[[noreturn]] void fail(const char *what, const std::string &in)
{
    fprintf(stderr, "%s:", what);
    for (unsigned char b : in)
        fprintf(stderr, " %02x", b);
    fprintf(stderr, "\n");
    abort();
}

// cu_iconv_str_1 into a buffer of its own; the text without its NUL.
int str(cu_iconv_t c, const std::string &in, std::string &out)
{
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back('\0');
    unsigned in_len = static_cast<unsigned>(buf.size()), out_len = 0;
    char *o = nullptr;
    int rc = cu_iconv_str_1(c, 0, buf.data(), &in_len, &o, &out_len);
    if (rc != 0)
        return rc;
    if (out_len < 1 || o[out_len - 1] != '\0')
        fail("unterminated result", in);
    out.assign(o, out_len - 1);
    free(o);
    return 0;
}

// Streams `in` in pieces of `chunk` bytes into `room`-byte outputs; what is left at the
// end is converted as a string, as the end of the text.
int stream(cu_iconv_t c, const std::string &in, size_t chunk, size_t room, std::string &out)
{
    std::string pending;
    size_t next = 0;
    out.clear();
    for (int calls = 0; calls < 1000000; ++calls) {
        size_t add = std::min(chunk, in.size() - next);
        pending += in.substr(next, add);
        next += add;
        if (pending.empty() && next == in.size())
            return 0;
        std::vector<char> o(room);
        char *ip = pending.data(), *op = o.data();
        unsigned il = static_cast<unsigned>(pending.size()), ol = static_cast<unsigned>(room);
        int rc = cu_iconv_buf_1(c, &ip, &il, &op, &ol);
        if (rc != 0 && rc != CU_ICONV_NO_ROOM)
            return rc;
        out.append(o.data(), room - ol);
        if (rc == CU_ICONV_NO_ROOM && ol == room)
            room *= 2;
        bool stuck = rc == 0 && il > 0 && il == pending.size() && next == in.size();
        pending.erase(0, pending.size() - il);
        if (stuck) {
            std::string rest;
            rc = str(c, pending, rest);
            out += rest;
            return rc;
        }
    }
    fail("the stream does not advance", in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 1024)
        return 0;
    const char *set = kCodesets[(data[0] >> 2) % kSets];
    bool from_utf8 = data[0] & 1;
    bool no_ext = data[0] & 2;
    size_t chunk = 1 + (data[1] & 7), room = 1 + (data[1] >> 3);
    std::string in(reinterpret_cast<const char *>(data + 2), size - 2);
    in = in.c_str();
    unsigned options = (from_utf8 ? CU_ICONV_FROM_UTF8 : 0) | (no_ext ? CU_ICONV_NO_EXT_ESC : 0);
    Conv conv(set, options);
    std::string whole, streamed;
    int rc = str(conv.c, in, whole);
    if (rc != 0 && !(no_ext && rc == CU_ICONV_ILLEGAL))
        fail("the string does not convert", in);
    int src = stream(conv.c, in, chunk, room, streamed);
    if (src != rc || (rc == 0 && streamed != whole))
        fail("the stream converts otherwise than the string", in);
    // External escapes are read as the characters they name, which UTF-8 keeps as such.
    if (rc == 0 && !from_utf8 && !no_ext && in.find("<U+") == std::string::npos) {
        Conv back(set, CU_ICONV_FROM_UTF8);
        std::string again;
        if (str(back.c, whole, again) != 0 || again != in)
            fail("the text does not come back", in);
    }
    return 0;
}
