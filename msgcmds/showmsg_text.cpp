// showmsg's text interpreter: one pass over the text, writing as it goes, so that a fault
// found late leaves what came before it written (as the command's definition wants);
// and the reading of showmsgmap's map lines.
#include "showmsg_text.h"

#include <ctype.h>
#include <stdlib.h>
#include <wchar.h>

namespace msgcmds {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A message identifier at p: four digits, '-', three digits, not inside a longer number.
bool identifier_at(const std::string &t, size_t p)
{
    if (p + 8 > t.size() || (p > 0 && digit(t[p - 1])))
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (i == 4 ? t[p + i] != '-' : !digit(t[p + i]))
            return false;
    return p + 8 == t.size() || !digit(t[p + 8]);
}

// An escape at t[p] (the backslash): its bytes into out; the index after it.
size_t escape(const std::string &t, size_t p, std::string *out)
{
    ++p;
    if (p >= t.size())
        return p; // a backslash at the very end stands for nothing
    const char c = t[p];
    switch (c) {
    case 'b': *out += '\b'; return p + 1;
    case 'f': *out += '\f'; return p + 1;
    case 'n': *out += '\n'; return p + 1;
    case 'r': *out += '\r'; return p + 1;
    case 't': *out += '\t'; return p + 1;
    case 'v': *out += '\v'; return p + 1;
    case 'x': {
        size_t n = 0;
        while (p + 1 + n < t.size() && isxdigit(static_cast<unsigned char>(t[p + 1 + n])))
            ++n;
        if (n != 2 && n != 4) {
            *out += 'x';
            return p + 1;
        }
        // The byte of two digits, the low byte of four.
        *out += static_cast<char>(strtoul(t.substr(p + 1 + n - 2, 2).c_str(), nullptr, 16));
        return p + 1 + n;
    }
    default: break;
    }
    if (c >= '0' && c <= '7') {
        unsigned v = 0;
        size_t n = 0;
        while (n < 3 && p + n < t.size() && t[p + n] >= '0' && t[p + n] <= '7')
            v = v * 8 + unsigned(t[p + n++] - '0');
        if (v < 256) {
            *out += static_cast<char>(v);
            return p + n;
        }
        *out += c; // the first digit as text, the rest follows as text
        return p + 1;
    }
    *out += c;
    return p + 1;
}

} // namespace

int interpret(const std::string &t, bool escapes, bool keep_ids, const std::vector<std::string> &args,
              std::string *out)
{
    enum { kNone, kNext, kPositional } kind = kNone;
    size_t next = 0;
    bool id_seen = keep_ids;
    mbstate_t ms{};
    for (size_t p = 0; p < t.size();) {
        const char c = t[p];
        if (c == '\\' && escapes) {
            p = escape(t, p, out);
            continue;
        }
        if (!id_seen && identifier_at(t, p)) {
            id_seen = true;
            p += 8;
            while (p < t.size() && (t[p] == ' ' || t[p] == '\t'))
                ++p;
            continue;
        }
        if (c != '%') {
            size_t n = mbrlen(t.data() + p, t.size() - p, &ms);
            if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
                ms = mbstate_t{};
                n = 1; // a byte that starts no character goes alone
            }
            out->append(t, p, n);
            p += n;
            continue;
        }
        if (p + 1 < t.size() && t[p + 1] == '%') {
            *out += '%';
            p += 2;
            continue;
        }
        size_t q = p + 1;
        size_t index = 0;
        bool positional = false;
        if (q < t.size() && digit(t[q])) {
            while (q < t.size() && digit(t[q])) {
                index = index < 100000 ? index * 10 + size_t(t[q] - '0') : index;
                ++q;
            }
            if (q >= t.size() || t[q] != '$')
                return 3;
            positional = true;
            ++q;
        }
        size_t len;
        if (q < t.size() && t[q] == 's')
            len = 1;
        else if (q + 1 < t.size() && t[q] == 'l' && t[q + 1] == 'd')
            len = 2;
        else
            return 5;
        const auto want = positional ? kPositional : kNext;
        if (kind != kNone && kind != want)
            return 2;
        kind = want;
        if (!positional)
            index = ++next;
        if (index < 1 || index > args.size())
            return 4;
        *out += args[index - 1];
        p = q + len;
    }
    return 0;
}

bool split_map_line(const std::string &line, MapLine *out)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string *fields[] = {&out->mnemonic, &out->message, &out->set};
    size_t p = 0;
    for (std::string *f : fields) {
        while (p < line.size() && blank(line[p]))
            ++p;
        const size_t start = p;
        while (p < line.size() && !blank(line[p]))
            ++p;
        if (p == start)
            return false;
        *f = line.substr(start, p - start);
    }
    while (p < line.size() && blank(line[p]))
        ++p;
    if (p >= line.size())
        return false;
    out->text = line.substr(p);
    return true;
}

std::string unquote(const std::string &t)
{
    std::string out;
    for (size_t p = 0; p < t.size();) {
        const char c = t[p];
        if (c == '\'') {
            const size_t end = t.find('\'', p + 1);
            if (end == std::string::npos) { // no closing quote: the rest as it stands
                out.append(t, p + 1, std::string::npos);
                break;
            }
            out.append(t, p + 1, end - p - 1);
            p = end + 1;
        } else if (c == '"') {
            ++p;
            while (p < t.size() && t[p] != '"') {
                if (t[p] == '\\' && p + 1 < t.size() &&
                    (t[p + 1] == '"' || t[p + 1] == '\\' || t[p + 1] == '$' || t[p + 1] == '`'))
                    ++p;
                out += t[p++];
            }
            ++p; // the closing quote
        } else {
            out += c;
            ++p;
        }
    }
    return out;
}

} // namespace msgcmds
