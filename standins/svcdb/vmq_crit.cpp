// The criterion grammar:
//   criterion := [ term { "and" term } ]
//   term      := field "=" value
//   value     := "'" { any character but "'" | "''" } "'"  |  [+-] digits
// "and" in any case; blanks around every token. A quoted value is always one literal,
// whatever it holds, so a value can never add terms or operators.
#include "vmq_crit.h"

#include <vmq.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vmq {

namespace {

// Position in a NUL-terminated text. None of the readers below steps over the NUL, so the cursor
// can be tested again after any of them fails.
struct Cursor {
    const char *p;

    void blanks()
    {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
    }
};

bool ident(Cursor &c, std::string &out)
{
    if (!(isalpha(static_cast<unsigned char>(*c.p)) || *c.p == '_'))
        return false;
    const char *start = c.p;
    while (isalnum(static_cast<unsigned char>(*c.p)) || *c.p == '_')
        ++c.p;
    out.assign(start, c.p);
    return true;
}

// Without an opening quote the cursor stays put, so the caller can try a number. With the closing
// quote missing it stands at the NUL, where that second try finds nothing and the criterion is
// refused. 'a''b' yields a'b.
bool quoted(Cursor &c, std::string &out)
{
    if (*c.p != '\'')
        return false;
    ++c.p;
    out.clear();
    for (;;) {
        if (*c.p == '\0')
            return false;
        if (*c.p == '\'') {
            // A quote ends the value only if no second one follows; looking one ahead is fine
            // because at worst it reads the NUL.
            if (c.p[1] != '\'') {
                ++c.p;
                return true;
            }
            c.p += 2;
            out += '\'';
            continue;
        }
        out += *c.p++;
    }
}

// Digits are checked first because strtoll would skip leading blanks and stop quietly at other
// characters. Twenty characters hold a sign and the 19 digits of the largest 64-bit value.
bool number_text(const std::string &t, int64_t &out)
{
    if (t.empty() || t.size() > 20)
        return false;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size())
        return false;
    for (size_t j = i; j < t.size(); ++j)
        if (!isdigit(static_cast<unsigned char>(t[j])))
            return false;
    // strtoll sets errno only on failure, so an old ERANGE would otherwise refuse a good number.
    errno = 0;
    long long v = strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    out = v;
    return true;
}

bool unquoted_number(Cursor &c, std::string &out)
{
    const char *start = c.p;
    if (*c.p == '-' || *c.p == '+')
        ++c.p;
    while (isdigit(static_cast<unsigned char>(*c.p)))
        ++c.p;
    out.assign(start, c.p);
    return !out.empty();
}

} // namespace

// After an error out may still hold the terms read so far, so it may be used only when the result
// is 0.
int parse_criterion(const Shape &s, const char *crit, std::vector<Term> &out)
{
    out.clear();
    if (crit == nullptr)
        return 0;
    // Looks at no more than one character past the limit: 16384 characters pass, 16385 are
    // refused.
    if (strnlen(crit, kMaxCriterion + 1) > kMaxCriterion)
        return VMQ_ECRIT;
    Cursor c{crit};
    c.blanks();
    if (*c.p == '\0')
        return 0;
    for (;;) {
        std::string name, value;
        if (!ident(c, name))
            return VMQ_ECRIT;
        c.blanks();
        if (*c.p != '=')
            return VMQ_ECRIT;
        ++c.p;
        c.blanks();
        bool was_quoted = quoted(c, value);
        if (!was_quoted && !unquoted_number(c, value))
            return VMQ_ECRIT;
        Term t;
        // _id is no descriptor field, and check_shape refuses names with a leading underscore, so
        // it cannot hide one. It is the first four bytes of the record.
        if (name == "_id") {
            t.kind = VMQ_LONG;
            t.offset = 0;
            t.size = 4;
        } else {
            const Field *f = nullptr;
            for (const Field &fd : s.fields)
                if (fd.name == name)
                    f = &fd;
            if (f == nullptr)
                return VMQ_ECRIT;
            t.kind = f->kind;
            t.offset = f->offset;
            t.size = f->size;
        }
        if (t.kind == VMQ_SHORT || t.kind == VMQ_LONG) {
            if (!number_text(value, t.number))
                return VMQ_ECRIT;
        } else {
            // A bare number on a text field is kept as written: name = 007 finds "007" and not
            // "7".
            t.text = std::move(value);
        }
        out.push_back(std::move(t));
        c.blanks();
        if (*c.p == '\0')
            return 0;
        std::string word;
        if (!ident(c, word) || strcasecmp(word.c_str(), "and") != 0)
            return VMQ_ECRIT;
        // The loop now demands another term, so a criterion ending in "and" fails.
        c.blanks();
    }
}

bool matches(const std::vector<Term> &terms, const uint8_t *rec)
{
    for (const Term &t : terms) {
        const uint8_t *f = rec + t.offset;
        // The comparison is made in 64 bits, so code = 70000 matches nothing instead of wrapping
        // to 4464.
        if (t.kind == VMQ_SHORT) {
            if (get16(f) != t.number)
                return false;
        } else if (t.kind == VMQ_LONG) {
            if (get32(f) != t.number)
                return false;
        } else {
            // The field ends within its size (the reader checks it); a longer value
            // than the field holds can match nothing.
            size_t n = strnlen(reinterpret_cast<const char *>(f), t.size);
            if (n != t.text.size() || memcmp(f, t.text.data(), n) != 0)
                return false;
        }
    }
    return true;
}

} // namespace vmq
