// Java strings to C text and back. The C text is the UTF-8 form of the string's UTF-16
// units: a surrogate pair becomes one 4-byte character, as the library expects, where
// the JVM's modified UTF-8 gives two 3-byte halves. Two units have no place in
// well-formed UTF-8 inside a C string, and keep the form the JVM gives them so that
// they come back: U+0000 crosses as C0 80 (a zero byte would end the text), and a
// surrogate without its partner as its own 3-byte sequence. Back to Java each of these
// forms becomes its unit again; any other byte that is no UTF-8 becomes U+FFFD.
#include "rz_text.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

namespace rz {
namespace {

bool oom(JNIEnv *env)
{
    if (!env->ExceptionCheck()) {
        jclass c = env->FindClass("java/lang/OutOfMemoryError");
        if (c != nullptr)
            env->ThrowNew(c, "native memory for a string");
    }
    return false;
}

inline bool high(jchar u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool low(jchar u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Bytes of the C form of n units.
size_t encoded_length(const jchar *u, size_t n)
{
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        const jchar c = u[i];
        if (c == 0 || (c >= 0x80 && c < 0x800))
            out += 2;
        else if (c < 0x80)
            out += 1;
        else if (high(c) && i + 1 < n && low(u[i + 1])) {
            out += 4;
            ++i;
        } else
            out += 3;
    }
    return out;
}

void encode(const jchar *u, size_t n, unsigned char *o)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        if (c != 0 && c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (high(static_cast<jchar>(c)) && i + 1 < n && low(u[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    *o = 0;
}

inline bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the UTF-8 (and the two kept forms) of len bytes into UTF-16 units.
void decode(const unsigned char *p, size_t len, std::vector<jchar> &out)
{
    out.clear();
    out.reserve(len);
    for (size_t i = 0; i < len;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        if (b == 0xC0 && i + 1 < len && p[i + 1] == 0x80) {
            out.push_back(0);
            i += 2;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF && i + 1 < len && cont(p[i + 1])) {
            out.push_back(static_cast<jchar>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
            continue;
        }
        if (b >= 0xE0 && b <= 0xEF && i + 2 < len && cont(p[i + 1]) && cont(p[i + 2])) {
            const uint32_t c = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (c >= 0x800) { // a lone surrogate comes back as itself
                out.push_back(static_cast<jchar>(c));
                i += 3;
                continue;
            }
        }
        if (b >= 0xF0 && b <= 0xF4 && i + 3 < len && cont(p[i + 1]) && cont(p[i + 2]) && cont(p[i + 3])) {
            const uint32_t c =
                ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            if (c >= 0x10000 && c <= 0x10FFFF) {
                out.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
                out.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
                i += 4;
                continue;
            }
        }
        out.push_back(0xFFFD);
        ++i;
    }
}

} // namespace

bool utf8_dup(JNIEnv *env, jstring s, char **out)
{
    *out = nullptr;
    if (s == nullptr)
        return true;
    const jsize n = env->GetStringLength(s);
    jchar small[256];
    std::vector<jchar> big;
    jchar *u = small;
    if (static_cast<size_t>(n) > sizeof small / sizeof small[0]) {
        try {
            big.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            return oom(env);
        }
        u = big.data();
    }
    env->GetStringRegion(s, 0, n, u);
    if (env->ExceptionCheck())
        return false;
    char *text = static_cast<char *>(malloc(encoded_length(u, static_cast<size_t>(n)) + 1));
    if (text == nullptr)
        return oom(env);
    encode(u, static_cast<size_t>(n), reinterpret_cast<unsigned char *>(text));
    *out = text;
    return true;
}

jstring java_string_n(JNIEnv *env, const char *text, size_t len)
{
    if (text == nullptr)
        return nullptr;
    std::vector<jchar> u;
    try {
        decode(reinterpret_cast<const unsigned char *>(text), len, u);
    } catch (const std::bad_alloc &) {
        oom(env);
        return nullptr;
    }
    return env->NewString(u.data(), static_cast<jsize>(u.size()));
}

jstring java_string(JNIEnv *env, const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t i = 0;
    while (text[i] != 0 && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    if (text[i] == 0) // plain ASCII: the JVM's own form is the same bytes
        return env->NewStringUTF(text);
    return java_string_n(env, text, i + strlen(text + i));
}

} // namespace rz
