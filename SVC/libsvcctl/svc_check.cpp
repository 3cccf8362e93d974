// The checks a subsystem definition passes before it is stored: the required fields,
// the communication method with its signals, every text within its field, and no text
// that the master's active list could not read back.
#include "svc_int.h"

#include <signal.h>

namespace {

// The C library decides which numbers are signals: sigaddset fails for one outside its range, and
// the set itself is thrown away. Zero and negative numbers are refused first.
bool known_signal(int s)
{
    sigset_t set;
    sigemptyset(&set);
    return s > 0 && sigaddset(&set, s) == 0;
}

// True when the field has no NUL within its size, so a text may fill at most size - 1 bytes.
bool too_long(const char *f, size_t size) { return strnlen(f, size) >= size; }

// A byte that would part or end a word (or a line) of the active list.
bool separator(unsigned char c) { return c <= 0x20 || c == 0x7f; }

bool keepable(const char *f, size_t size, bool one_word)
{
    for (size_t i = 0; i < size && f[i] != '\0'; ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative and pass for a separator (<=
        // 0x20) without this cast.
        const unsigned char c = static_cast<unsigned char>(f[i]);
        if (one_word ? separator(c) : c == '\n')
            return false;
    }
    return true;
}

} // namespace

extern "C" {

// Clears the settings the chosen method does not use: 1 keeps svrkey and svrmtype, 2 keeps the two
// signals, 3 keeps neither pair. A refused record is left unchanged.
ZT_EXPORT int ckcontact(struct SVCsubsys *rec)
{
    switch (rec->contact) {
    case 1:
        rec->signorm = rec->sigforce = 0;
        return 0;
    case 2:
        if (!known_signal(rec->signorm))
            return -9089;
        if (!known_signal(rec->sigforce))
            return -9088;
        break;
    case 3:
        rec->signorm = rec->sigforce = 0;
        break;
    default:
        return -9121;
    }
    rec->svrkey = rec->svrmtype = 0;
    return 0;
}

// Gives the first offending field in table order as a string literal, not to be freed; nullptr
// means none was found, or no record was given.
ZT_EXPORT const char *svc_unkeepable_field(const struct SVCsubsys *rec)
{
    if (rec == nullptr)
        return nullptr;
    const struct {
        const char *name;
        const char *f;
        size_t size;
        bool one_word;
    } fields[] = {
        {"subsysname", rec->subsysname, sizeof rec->subsysname, true},
        {"synonym", rec->synonym, sizeof rec->synonym, true},
        {"cmdargs", rec->cmdargs, sizeof rec->cmdargs, false},
        {"path", rec->path, sizeof rec->path, true},
        {"standin", rec->standin, sizeof rec->standin, true},
        {"standout", rec->standout, sizeof rec->standout, true},
        {"standerr", rec->standerr, sizeof rec->standerr, true},
        {"grpname", rec->grpname, sizeof rec->grpname, true},
    };
    for (const auto &f : fields)
        if (!keepable(f.f, f.size, f.one_word))
            return f.name;
    return nullptr;
}

// The first failed check decides the code. A record refused from the length checks on has already
// been altered by ckcontact.
ZT_EXPORT int checkssys(struct SVCsubsys *rec)
{
    if (rec->subsysname[0] == '\0')
        return -9119;
    if (rec->path[0] == '\0')
        return -9120;
    if (int r = ckcontact(rec))
        return r;
    const struct {
        const char *f;
        size_t size;
        int code;
    } lengths[] = {
        {rec->subsysname, sizeof rec->subsysname, -9102}, {rec->synonym, sizeof rec->synonym, -9103},
        {rec->grpname, sizeof rec->grpname, -9111},       {rec->cmdargs, sizeof rec->cmdargs, -9104},
        {rec->path, sizeof rec->path, -9105},             {rec->standin, sizeof rec->standin, -9108},
        {rec->standout, sizeof rec->standout, -9109},     {rec->standerr, sizeof rec->standerr, -9110},
    };
    // Lengths come first because keepable accepts a field without a NUL.
    for (const auto &l : lengths)
        if (too_long(l.f, l.size))
            return l.code;
    return svc_unkeepable_field(rec) ? -9007 : 0;
}

} // extern "C"
