// The reader of resource manager definition files: one pass over the lines, each read
// in pieces of at most 1022 characters; comments and blank lines are found by a scan of
// the counted characters before anything is parsed, so that "//" inside quotes survives
// while outside them it ends the line. Every error stops the reading at once and keeps
// nothing.
#include "rm_def.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rm_def_parse.h"

// Turns one definition file into a single heap block, or into an error record with a code.
// diz_get_rm_info checks the name, opens the file, checks the open descriptor and hands the stream
// to diz_parse_rm_info. That feeds a parser object piece by piece, asks it for what is still
// missing at the end, and only then allocates the block. Inside the parser an error is thrown as a
// failure and turned back into a return code in diz_parse_rm_info, so no exception of that type
// leaves the C interface.
extern "C" const char diz_rmdef_dir[] = "/usr/sbin/kestiv/cfg/rmdefs";

namespace {

constexpr int kBuffer = 1024;
constexpr int kLimit = 1023; // fgets keeps 1022 characters and the NUL
constexpr size_t kMaxName = 63;
constexpr char kStanza[] = "ResourceManager";

enum form { NUMBER, STRING, KEYWORDS };

struct kw_t {
    const char *name;
    uint16_t bit;
};
// The last, empty entry has a null name, which is where the search in keywords() stops.
const kw_t kw_props[] = {
    {"MkDirs", RM_PROPS_MKDIRS}, {"AutoStart", RM_PROPS_AUTOSTART}, {"ReqClCfgStat", RM_PROPS_REQCLCFGSTAT}, {}};

struct rm_attr_t {
    const char *attr_name;
    form attr_type;
    uint16_t attr_bit;
    const kw_t *attr_kws;
};
// One bit for each keyword, so that seen_ can hold which ones the file has given.
enum : uint16_t { CLASSKEY = 1, STARTCMD = 2, STOPCMD = 4, STARTTIME = 8, PROPS = 16, USER = 32, COND = 64 };
const rm_attr_t rm_attrs[] = {
    {"ClassKey", NUMBER, CLASSKEY, nullptr},   {"StartCommand", STRING, STARTCMD, nullptr},
    {"StopCommand", STRING, STOPCMD, nullptr}, {"StartTime", NUMBER, STARTTIME, nullptr},
    {"Properties", KEYWORDS, PROPS, kw_props}, {"UserName", STRING, USER, nullptr},
    {"StartCondition", STRING, COND, nullptr},
};
// The required keywords, in the order in which a missing one is named.
const uint16_t kRequired[] = {CLASSKEY, STARTCMD, STOPCMD, STARTTIME};

bool blank(char c) { return c == ' ' || c == '\t'; }

struct failure {
    int code;
};

class parser {
public:
    explicit parser(diz_rminfo_err_t *e) : err_(e) {}

    // Fills the caller's error record before throwing, because the parser is gone once the failure
    // is caught. A name longer than the record's field is cut to fit.
    [[noreturn]] void fail(int code, uint32_t position = 0, const std::string &name = "")
    {
        err_->rre_errno = 0;
        err_->rre_error_line = line_;
        err_->rre_error_position = position;
        snprintf(err_->rre_error_name, sizeof err_->rre_error_name, "%s", name.c_str());
        throw failure{code};
    }

    void line(char *buf)
    {
        // Counts pieces from fgets, not newlines: an overlong line raises the number more than
        // once, and its later pieces are parsed as lines of their own.
        ++line_;
        if (!counted_text(buf))
            return;
        size_t n = strlen(buf);
        // Trimming comes after the comment is cut off, so the blanks in "StartTime=30  // x" go
        // too. Otherwise the number and bare string checks would refuse them.
        while (n > 0 && blank(buf[n - 1]))
            buf[--n] = '\0';
        if (!blank(buf[0]))
            stanza(buf);
        else
            attribute(buf);
    }

    // Runs once, after the last line, since keywords may come in any order. line_ then holds the
    // number of lines read, which becomes the error's line.
    void end()
    {
        for (uint16_t bit : kRequired)
            if (!(seen_ & bit))
                for (const rm_attr_t &a : rm_attrs)
                    if (a.attr_bit == bit)
                        fail(RMDEF_MISSING, 0, a.attr_name);
        // Tests the text and not the seen_ bit, so UserName="" counts as missing too.
        if ((props_ & RM_PROPS_MKDIRS) && user_.empty())
            fail(RMDEF_MISSING, 0, "UserName");
    }

    uint16_t classkey_ = 0, start_time_ = 0, props_ = 0;
    std::string start_, stop_, user_, cond_;

private:
    // Cuts the line at its newline or at a "//" outside quotes; false for a comment or a
    // line of nothing that counts.
    static bool counted_text(char *buf)
    {
        bool quoted = false;
        // Blanks, quotes and a single slash do not raise this count. A '#' that follows only such
        // characters therefore still makes the line a comment, and a line made of nothing else is
        // skipped.
        size_t counted = 0;
        for (size_t i = 0; buf[i] != '\0'; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                buf[i] = '\0';
                break;
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (blank(c))
                continue;
            if (c == '/') {
                if (buf[i + 1] != '/')
                    continue;
                // A quoted "//" falls through to be counted as ordinary text, one slash at a time.
                if (!quoted) {
                    buf[i] = '\0';
                    break;
                }
            }
            if (c == '#' && counted == 0)
                return false;
            ++counted;
        }
        return counted > 0;
    }

    void stanza(char *buf)
    {
        // Only the first word is compared; whatever follows it on the stanza line is ignored.
        size_t n = 0;
        while (buf[n] != '\0' && !blank(buf[n]))
            ++n;
        const std::string word(buf, n);
        if (word != kStanza)
            fail(RMDEF_BAD_STANZA, 0, word);
        if (stanza_seen_)
            fail(RMDEF_SECOND_STANZA, 0, kStanza);
        stanza_seen_ = true;
    }

    // Checks run from left to right, then for repetition, and the first to fail decides the code.
    // In " ClassKey =1" the keyword ends at the blank at index 9, which is not '=', so the error
    // is RMDEF_NO_EQUALS at column 10.
    void attribute(char *buf)
    {
        if (!stanza_seen_)
            fail(RMDEF_NO_STANZA, 0, kStanza);
        size_t i = 0;
        while (blank(buf[i]))
            ++i;
        const size_t kstart = i;
        while (buf[i] != '\0' && !blank(buf[i]) && buf[i] != '=')
            ++i;
        const std::string keyword(buf + kstart, i - kstart);
        if (buf[i] != '=')
            fail(RMDEF_NO_EQUALS, pos(i));
        const rm_attr_t *attr = nullptr;
        for (const rm_attr_t &a : rm_attrs)
            if (keyword == a.attr_name)
                attr = &a;
        if (attr == nullptr)
            fail(RMDEF_UNKNOWN_KEYWORD, pos(kstart), keyword);
        ++i;
        // An empty string can still be given as "", because the value then starts with a quote.
        if (buf[i] == '\0' || blank(buf[i]))
            fail(RMDEF_BAD_VALUE_START, pos(i));
        if (seen_ & attr->attr_bit)
            fail(RMDEF_KEYWORD_TWICE, 0, keyword);
        // Set before the value is read, which does no harm because a bad value abandons the whole
        // definition.
        seen_ |= attr->attr_bit;
        switch (attr->attr_type) {
        case NUMBER: {
            char *end = nullptr;
            // Base 0 takes the radix from the prefix: 0x1e gives 30 and 010 gives 8. The cast
            // below keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464. Without any digits, end
            // stays at the value's start and the column points there.
            const unsigned long v = strtoul(buf + i, &end, 0);
            if (*end != '\0')
                fail(RMDEF_BAD_VALUE, pos(static_cast<size_t>(end - buf)));
            (attr->attr_bit == CLASSKEY ? classkey_ : start_time_) = static_cast<uint16_t>(v);
            break;
        }
        case STRING: {
            const std::string s = string_value(buf, i);
            switch (attr->attr_bit) {
            case STARTCMD: start_ = s; break;
            case STOPCMD: stop_ = s; break;
            case USER: user_ = s; break;
            default: cond_ = s; break;
            }
            break;
        }
        case KEYWORDS:
            props_ = keywords(buf, i, attr->attr_kws);
            break;
        }
    }

    // A string value from buf[i], unescaped in place.
    std::string string_value(char *buf, size_t i)
    {
        // out never overtakes i, since an escape reads two characters and writes one, so no unread
        // text is overwritten. A quoted value is written from the opening quote's own place
        // onwards. Text after the closing quote is ignored.
        char *out = buf + i;
        const char *start = out;
        if (buf[i] == '"') {
            const size_t open = i++;
            if (buf[i] == '\0')
                fail(RMDEF_BAD_QUOTE, pos(open));
            while (buf[i] != '"') {
                if (buf[i] == '\0')
                    fail(RMDEF_BAD_QUOTE, pos(i));
                *out++ = escaped(buf, i);
            }
        } else {
            while (buf[i] != '\0') {
                if (blank(buf[i]))
                    fail(RMDEF_BAD_VALUE, pos(i));
                if (buf[i] == '"')
                    fail(RMDEF_BAD_QUOTE, pos(i));
                *out++ = escaped(buf, i);
            }
        }
        return std::string(start, static_cast<size_t>(out - start));
    }

    // The character at buf[i] (a backslash takes the next one, which must be a backslash or
    // a double quote), advancing i past what it took.
    char escaped(const char *buf, size_t &i)
    {
        if (buf[i] != '\\')
            return buf[i++];
        // A backslash at the end of the line is followed by the NUL and fails here, so i never
        // steps past the terminator.
        if (buf[i + 1] != '\\' && buf[i + 1] != '"')
            fail(RMDEF_BAD_VALUE, pos(i));
        i += 2;
        return buf[i - 1];
    }

    // Splits at commas and compares names exactly, without skipping blanks. "AutoStart,MkDirs"
    // gives 2 | 1 = 3. A trailing comma leaves an empty name, which fails as unknown.
    uint16_t keywords(const char *buf, size_t i, const kw_t *kws)
    {
        uint16_t bits = 0;
        for (;;) {
            const size_t start = i;
            while (buf[i] != '\0' && buf[i] != ',')
                ++i;
            const std::string name(buf + start, i - start);
            const kw_t *k = kws;
            while (k->name != nullptr && name != k->name)
                ++k;
            if (k->name == nullptr)
                fail(RMDEF_UNKNOWN_NAME, pos(start), name);
            if (bits & k->bit)
                fail(RMDEF_NAME_TWICE, pos(start), name);
            bits |= k->bit;
            if (buf[i] == '\0')
                return bits;
            ++i;
        }
    }

    // Turns an index into the piece being parsed into a column counted from 1.
    static uint32_t pos(size_t index) { return static_cast<uint32_t>(index + 1); }

    diz_rminfo_err_t *err_;
    uint32_t line_ = 0;
    bool stanza_seen_ = false;
    uint16_t seen_ = 0;
};

void clear(diz_rminfo_err_t *e)
{
    e->rre_errno = 0;
    e->rre_error_line = 0;
    e->rre_error_position = 0;
    e->rre_error_name[0] = '\0';
}

// Clears the record first, so no line or column is left beside a system error, and returns code so
// that callers can report and return in one statement.
int sys_failure(diz_rminfo_err_t *e, int code, int error, const char *name)
{
    clear(e);
    e->rre_errno = error;
    snprintf(e->rre_error_name, sizeof e->rre_error_name, "%s", name);
    return code;
}

} // namespace

int diz_rm_name_ok(const char *name)
{
    // The empty name needs its own test, as strspn would accept it. With no slash allowed and no
    // leading dot, a name cannot lead out of the definitions folder.
    const size_t n = strlen(name);
    if (n == 0 || n > kMaxName || name[0] == '.')
        return 0;
    return strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") == n;
}

size_t diz_rm_strings_size(const char *const strings[5])
{
    size_t size = 0;
    for (int i = 0; i < 5; ++i)
        size += strlen(strings[i]) + 1;
    return size;
}

// The caller provides diz_rm_strings_size bytes at `at`. The pointers lead into that memory, so
// they last only as long as it does.
void diz_rm_put_strings(rsrc_manager_t *m, char *at, const char *const strings[5])
{
    // This order must match the order of the strings array that callers pass.
    char **fields[] = {&m->rm_name, &m->rm_start_cmd, &m->rm_stop_cmd, &m->rm_user_name, &m->rm_condition_name};
    for (int i = 0; i < 5; ++i) {
        const size_t n = strlen(strings[i]) + 1;
        memcpy(at, strings[i], n);
        *fields[i] = at;
        at += n;
    }
}

int diz_parse_rm_info(FILE *in, const char *name, rsrc_manager_t **result, diz_rminfo_err_t *error)
{
    *result = nullptr;
    clear(error);
    parser p(error);
    try {
        char buf[kBuffer];
        while (fgets(buf, kLimit, in) != nullptr)
            p.line(buf);
        // fgets returns null both at the end and on a read error. Without this check before end(),
        // a file cut short could be reported as lacking a keyword, or even be accepted.
        if (ferror(in))
            return sys_failure(error, RMDEF_OPEN, errno != 0 ? errno : EIO, name);
        p.end();
    } catch (const failure &f) {
        return f.code;
    }
    const char *strings[] = {name, p.start_.c_str(), p.stop_.c_str(), p.user_.c_str(), p.cond_.c_str()};
    // calloc leaves the two ids at 0. The strings start directly behind the structure, so one free
    // releases everything.
    auto *m = static_cast<rsrc_manager_t *>(calloc(1, sizeof(rsrc_manager_t) + diz_rm_strings_size(strings)));
    if (m == nullptr)
        return sys_failure(error, RMDEF_NO_MEMORY, ENOMEM, name);
    diz_rm_put_strings(m, reinterpret_cast<char *>(m + 1), strings);
    m->rm_props = p.props_;
    m->rm_start_time = p.start_time_;
    m->rm_classkey = p.classkey_;
    *result = m;
    return RMDEF_OK;
}

int diz_get_rm_info(const char *name, rsrc_manager_t **result, diz_rminfo_err_t *error)
{
    *result = nullptr;
    clear(error);
    if (name == nullptr || !diz_rm_name_ok(name))
        return sys_failure(error, RMDEF_OPEN, EINVAL, name != nullptr ? name : "");
    const std::string path = std::string(diz_rmdef_dir) + "/" + name + ".mdef";
    // Not followed: a link, like a file that is not root's own, would let someone else
    // choose the command that the daemon runs as root.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the file type check below
    // then refuses it.
    if (fd < 0) {
        // Callers must test *result as well as the code, because a missing file gives RMDEF_OK
        // with a null result.
        if (errno == ENOENT)
            return RMDEF_OK;
        // ELOOP is how O_NOFOLLOW reports a link, so it gets the same EPERM as a file with the
        // wrong owner.
        return sys_failure(error, RMDEF_OPEN, errno == ELOOP ? EPERM : errno, name);
    }
    struct stat st;
    // Looks at the open descriptor, not the path, so the file that is checked is the one that is
    // read. errno is saved before close, which may change it.
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return sys_failure(error, RMDEF_OPEN, e, name);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        return sys_failure(error, RMDEF_OPEN, EPERM, name);
    }
    FILE *in = fdopen(fd, "r");
    if (in == nullptr) {
        const int e = errno;
        close(fd);
        return sys_failure(error, e == ENOMEM ? RMDEF_NO_MEMORY : RMDEF_OPEN, e, name);
    }
    const int rc = diz_parse_rm_info(in, name, result, error);
    // Also closes fd, which belongs to the stream once fdopen has succeeded.
    fclose(in);
    return rc;
}
