// The reader of ztsec.cfg: records of five fields, one a line, kept in a doubly linked
// list in ascending priority. Each line is parsed in place within the file's bytes; the
// first fault anywhere spoils the whole file, and nothing parsed before it survives.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "sec_internal.h"

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}
bool space(char c)
{
    return blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The bytes of one line, walked field by field.
class Line {
public:
    Line(const char *p, const char *end) : p_(p), end_(end) {}

    // A field of the first four: runs to a blank or tab, which must follow it on the line.
    bool field(const char **start, size_t *length)
    {
        while (p_ < end_ && blank(*p_))
            ++p_;
        *start = p_;
        while (p_ < end_ && !blank(*p_))
            ++p_;
        *length = size_t(p_ - *start);
        return *length > 0 && p_ < end_;
    }
    // The rest of the line: the flags.
    zt_uint32_t flags() const
    {
        zt_uint32_t bits = 0;
        for (const char *q = p_; q < end_; ++q) {
            if (*q == 'i' || *q == 'I')
                bits |= SEC_CFG_FLAG_I;
            else if (*q == 'u' || *q == 'U')
                bits |= SEC_CFG_FLAG_U;
        }
        return bits;
    }

private:
    const char *p_;
    const char *end_;
};

// An unsigned number in C notation that must fill the field and fit 32 bits.
bool number(const char *start, size_t length, zt_uint32_t *value)
{
    char text[32];
    if (length >= sizeof text)
        return false;
    memcpy(text, start, length);
    text[length] = '\0';
    if (!digit(text[0]))
        return false;
    errno = 0;
    char *stop = nullptr;
    const unsigned long long v = strtoull(text, &stop, 0);
    if (errno != 0 || stop != text + length || v > 0xFFFFFFFFull)
        return false;
    *value = zt_uint32_t(v);
    return true;
}

char *copy(const char *start, size_t length)
{
    char *s = static_cast<char *>(malloc(length + 1));
    if (s != nullptr) {
        memcpy(s, start, length);
        s[length] = '\0';
    }
    return s;
}

void free_record(sec_config_record *r)
{
    free(r->mnemonic);
    free(r->path);
    free(r);
}

// Puts r before the first record of a greater priority; false for an equal one.
bool insert(sec_config_record **list, sec_config_record *r)
{
    sec_config_record *prev = nullptr;
    sec_config_record *at = *list;
    while (at != nullptr && at->priority <= r->priority) {
        if (at->priority == r->priority)
            return false;
        prev = at;
        at = at->next;
    }
    r->prev = prev;
    r->next = at;
    if (at != nullptr)
        at->prev = r;
    if (prev != nullptr)
        prev->next = r;
    else
        *list = r;
    return true;
}

// Parses one record line; 0, 21 or 6.
int parse_record(const char *start, const char *end, sec_config_record **out)
{
    Line line(start, end);
    const char *f[4];
    size_t n[4];
    for (int i = 0; i < 4; ++i)
        if (!line.field(&f[i], &n[i]))
            return SEC_S_CONFIG_ERR;
    zt_uint32_t priority, code;
    if (!number(f[0], n[0], &priority) || !letter(f[1][0]) || !number(f[2], n[2], &code))
        return SEC_S_CONFIG_ERR;
    sec_config_record *r = static_cast<sec_config_record *>(calloc(1, sizeof *r));
    if (r == nullptr)
        return SEC_S_MEMORY_ERR;
    r->priority = priority;
    r->mech_code = code;
    r->flags = line.flags();
    r->mnemonic = copy(f[1], n[1]);
    r->path = copy(f[3], n[3]);
    if (r->mnemonic == nullptr || r->path == nullptr) {
        free_record(r);
        return SEC_S_MEMORY_ERR;
    }
    *out = r;
    return 0;
}

} // namespace

void sec__free_config(sec_config_record *list)
{
    while (list != nullptr) {
        sec_config_record *next = list->next;
        free_record(list);
        list = next;
    }
}

int sec__parse_config(const char *text, size_t length, sec_config_record **list,
                      zt_uint32_t *count)
{
    sec_config_record *records = nullptr;
    zt_uint32_t n = 0;
    int rc = 0;
    const char *p = text;
    const char *end = text + length;
    while (rc == 0) {
        while (p < end && space(*p))
            ++p;
        if (p == end)
            break;
        const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (eol == nullptr)
            eol = end;
        if (*p == '#') {
            p = eol;
            continue;
        }
        // A NUL byte is no text of a configuration file.
        if (!(letter(*p) || digit(*p)) || memchr(p, '\0', size_t(eol - p)) != nullptr) {
            rc = SEC_S_CONFIG_ERR;
            break;
        }
        sec_config_record *r = nullptr;
        rc = parse_record(p, eol, &r);
        if (rc == 0 && !insert(&records, r)) {
            free_record(r);
            rc = SEC_S_CONFIG_ERR;
        }
        if (rc == 0)
            ++n;
        p = eol;
    }
    if (rc == 0 && n == 0)
        rc = SEC_S_CONFIG_ERR;
    if (rc != 0) {
        sec__free_config(records);
        return rc == SEC_S_MEMORY_ERR ? sec__no_memory(nullptr)
                                      : sec__raise(SEC_S_CONFIG_ERR, SM_CONFIG);
    }
    *list = records;
    *count = n;
    return 0;
}
