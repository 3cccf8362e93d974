// Access control lists: ztdiz.acls read stanza by stanza into one list per class, a
// DEFAULT list searched after the class's own and an OTHER list for classes without one.
// A refresh is all or nothing: the new lists replace the old only once the whole input
// read without error. The check takes the first entry that matches the client, in the
// class's list and then DEFAULT, network identities before mapped ones.
#include "resmond_intake.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/intake/resmond_acl");

// Held without a reference count: acl_replace_acls and acl_free_all free it directly, so no class
// block may point at it.
rsm_aclc *default_aclc;
// Tried in this order. The second path is opened only when the first does not exist; a first file
// that exists but is refused ends the refresh.
const char *acl_file_paths[2] = {"/var/zt/cfg/ztdiz.acls", "/usr/sbin/kestiv/cfg/ztdiz.acls"};

namespace {

constexpr uint32_t kTagCLCA = 0x41434C43;
constexpr int kCapacityStep = 16;
constexpr size_t kLineMax = 1022;
constexpr int kCounterMade = 78, kCounterFreed = 79;

// These lines go through the same parser as a file, so the leading blank matters: it makes a line
// an entry of the stanza above it. acl_refresh uses all three when there is no file, and only the
// first two for the error defaults, which leaves out the read access of other local users.
const char *const dflt_acls[3] = {"DEFAULT", " root@LOCALHOST * rw", " LOCALHOST      * r"};

// The new list belongs to nobody yet: its reference count starts at 0 and rises only when
// acl_replace_acls attaches it to a class.
rsm_aclc *new_aclc()
{
    auto *a = static_cast<rsm_aclc *>(resmond_malloc_clear(sizeof(rsm_aclc)));
    a->tag = kTagCLCA;
    a->capacity = kCapacityStep;
    a->entry = static_cast<rsm_acle **>(resmond_malloc(kCapacityStep * sizeof(rsm_acle *)));
    daemon_cntrs[kCounterMade] += 1;
    return a;
}

// Frees the list whatever its reference count says, so the caller must know that no class still
// points at it; counted lists go through release instead. Null is accepted, which lets callers
// pass empty slots.
void acl_free_acl(rsm_aclc *a)
{
    if (a == nullptr)
        return;
    for (int i = 0; i < a->count; ++i)
        free(a->entry[i]);
    free(a->entry);
    a->tag = 0;
    free(a);
    daemon_cntrs[kCounterFreed] += 1;
}

// Drops one class's hold. An OTHER list shared by three classes has refs 3, survives the first two
// calls and is freed by the third.
void release(rsm_aclc *a)
{
    if (a != nullptr && --a->refs < 1)
        acl_free_acl(a);
}

// Where the lines come from: a file's descriptor, or the built-in table.
struct Source {
    // acl_fgets picks the input in this order: the built-in table when table_limit is above 0,
    // then file, then image. With none of them set the source is simply empty.
    FILE *file = nullptr;
    const char *image = nullptr; // the fuzz target's bytes
    size_t size = 0, at = 0;
    int table_limit = 0;         // 3 built-in lines, 2 for the error defaults
    int table_next = 0;
};

// One line (a longer one comes in pieces of kLineMax characters), false at the end.
bool acl_fgets(Source &s, std::string &line)
{
    line.clear();
    if (s.table_limit > 0) {
        if (s.table_next >= s.table_limit) {
            // Rewinds the table, so that the same source could be read again from its first line.
            s.table_next = 0;
            return false;
        }
        line = dflt_acls[s.table_next++];
        line += '\n';
        return true;
    }
    while (line.size() < kLineMax) {
        int ch;
        if (s.file != nullptr) {
            ch = getc(s.file);
        } else {
            ch = s.at < s.size ? static_cast<unsigned char>(s.image[s.at++]) : EOF;
        }
        // A last line without a newline still counts; only an end of input with nothing collected
        // ends the reading.
        if (ch == EOF)
            return !line.empty();
        line += static_cast<char>(ch);
        if (ch == '\n')
            return true;
    }
    return true;
}

// The significant part of a line: comments and "//" cut, trailing blanks removed; empty
// when the line carries nothing.
std::string scan(const std::string &raw)
{
    // A line becomes significant with its first character other than a blank, tab, slash or quote.
    // Leading blanks are kept in the result, because read_acls tells an entry from a stanza header
    // by them.
    bool quoted = false, significant = false;
    size_t end = raw.size();
    for (size_t i = 0; i < raw.size(); ++i) {
        const char ch = raw[i];
        if (ch == '\n' || ch == '\0') {
            end = i;
            break;
        }
        if (ch == '"') {
            quoted = !quoted;
            continue;
        }
        if (ch == '#') {
            if (!significant)
                return "";
            end = i;
            break;
        }
        // Only a doubled slash outside quotes starts a comment. For example " root@LOCALHOST * rw
        // // admin" becomes " root@LOCALHOST * rw"; a single slash stays part of the text.
        if (ch == '/' && !quoted && i + 1 < raw.size() && raw[i + 1] == '/') {
            end = i;
            break;
        }
        if (ch != ' ' && ch != '\t' && ch != '/')
            significant = true;
    }
    if (!significant)
        return "";
    std::string line = raw.substr(0, end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// Splits at runs of blanks and tabs and never yields an empty word, so the leading blank of an
// entry does not shift the positions: " LOCALHOST      * r" gives "LOCALHOST", "*" and "r".
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            w.push_back(line.substr(start, i - start));
    }
    return w;
}

// 0 stands for an unknown letter, which entry_line turns into a permission error. The letters r
// and w each stand for a group of four bits.
uint32_t letter_bits(char ch)
{
    switch (ch) {
    case 'q': return ACL_Q;
    case 'l': return ACL_L;
    case 'e': return ACL_E;
    case 'v': return ACL_V;
    case 'd': return ACL_D;
    case 'c': return ACL_C;
    case 's': return ACL_S;
    case 'o': return ACL_O;
    case 'a': return ACL_A;
    case 'r': return 0x00F;
    case 'w': return 0x0F0;
    default: return 0;
    }
}

// The file's messages: the text with the file's name and the line number, a line of the
// default log (these are not messages of the catalog's set 3).
void acl_log_err(const char *format, int line)
{
    // The formats use the positional arguments %1$s and %2$d, so each message must take exactly
    // the file name and the line number, in these types. The text is cut to 511 characters.
    char text[512];
    snprintf(text, sizeof text, format, ACL_FILE_NAME, line);
    char prefixed[640];
    const int n = snprintf(prefixed, sizeof prefixed, "%s/%05d/%s  %s", kRsmSource, __LINE__, RSM_REVISION, text);
    if (n > 0) {
        // The result is dropped on purpose: a log line that cannot be written must not change the
        // outcome of the refresh.
        ssize_t w = write(2, prefixed, strlen(prefixed));
        (void)w;
    }
}

constexpr const char *kNotInStanza = "2610-220 In the ACL file %1$s the entry on line %2$d is not within a stanza.\n";
constexpr const char *kFewWords = "2610-221 In the ACL file %1$s the entry on line %2$d must have at least a user "
                                  "identifier and object type specifier.\n";
constexpr const char *kDuplicate = "2610-223 In the ACL file %1$s a duplicate class name was detected on line %2$d.\n";
constexpr const char *kObjectType = "2610-225 In the ACL file %1$s an invalid object type is specified on line %2$d.\n";
constexpr const char *kPermission = "2610-226 In the ACL file %1$s an invalid permission is specified on line %2$d.\n";
constexpr const char *kNoAcls = "2610-227 The ACL file %1$s contains no ACLs.\n";
constexpr const char *kUserType = "2610-228 In the ACL file %1$s an invalid user type is specified on line %2$d.\n";

// The lists being built by one refresh.
struct Building {
    // These lists are owned here until acl_replace_acls takes them over. There is no destructor,
    // so a path that leaves read_acls after a list was made must call either free_all or
    // acl_replace_acls.
    std::vector<rsm_aclc *> classes; // by class identifier
    rsm_aclc *other = nullptr;
    rsm_aclc *dflt = nullptr;
    bool any = false;
    void free_all()
    {
        for (rsm_aclc *a : classes)
            acl_free_acl(a);
        acl_free_acl(other);
        acl_free_acl(dflt);
        classes.clear();
        other = dflt = nullptr;
    }
};

// 0 and the entry appended, or the message of the line's error.
const char *entry_line(const std::string &line, rsm_aclc *stanza)
{
    // Checks the words in order and allocates only after all of them passed, so a line in error
    // leaves the stanza as it was. Words after the third are ignored.
    const std::vector<std::string> w = words(line);
    if (w.size() < 2)
        return kFewWords;
    std::string id = w[0];
    uint8_t utype = 1;
    // Only the first colon separates the user type. "none:alice" gives type 2 and the user
    // "alice"; an identifier without a colon is type 1, a network identity.
    const size_t colon = id.find(':');
    if (colon != std::string::npos) {
        const std::string prefix = id.substr(0, colon);
        if (prefix == "unix" || prefix == "host")
            utype = 1;
        else if (prefix == "none")
            utype = 2;
        else
            return kUserType;
        id = id.substr(colon + 1);
    }
    // The values are bits, matched with a bitwise and in first_match: C is 1, R is 2, and * is 3,
    // which covers both.
    uint8_t otype;
    if (w[1] == "C")
        otype = 1;
    else if (w[1] == "R")
        otype = 2;
    else if (w[1] == "*")
        otype = 3;
    else
        return kObjectType;
    // Without a third word the permissions stay 0. Such an entry is still useful: being the first
    // match, it refuses every command target and hides later entries that would have granted
    // something.
    uint32_t perms = 0;
    if (w.size() > 2)
        for (char ch : w[2]) {
            const uint32_t bits = letter_bits(ch);
            // A letter whose bits are already set is an error, not a repetition to be ignored:
            // "rr" fails at the second r because 0x00F is already there.
            if (bits == 0 || (perms & bits) != 0)
                return kPermission;
            perms |= bits;
        }
    // This test comes after the syntax checks so that a mistake under an unknown class name still
    // fails the whole refresh.
    if (stanza == nullptr) // an ignored stanza: checked, dropped
        return nullptr;
    // LOCALHOST is replaced while reading, so the check compares plain strings: "root@LOCALHOST"
    // becomes "root@" followed by this node's identifier. The word must be the whole host part, in
    // capitals.
    const size_t at = id.find('@');
    if (at != std::string::npos && id.compare(at + 1, std::string::npos, "LOCALHOST") == 0)
        id.replace(at + 1, std::string::npos, str_node_ID);
    else if (id == "LOCALHOST")
        id = str_node_ID;
    uint16_t flags = 0;
    // "UNAUTHENT" names the unauthenticated client, not a host: a server lets a node that
    // it does not manage yet ask it (its key exchange) through such an entry.
    if (utype == 1)
        flags = id == "*" ? 2 : (id.find('@') == std::string::npos && id != unauthent_id ? 1 : 0);
    // The user name lies behind the fixed part in the same allocation, so freeing the entry frees
    // the name with it.
    auto *e = static_cast<rsm_acle *>(resmond_malloc_clear(sizeof(rsm_acle) + id.size() + 1));
    e->perms = perms;
    e->otype = otype;
    e->utype = utype;
    e->flags = flags;
    memcpy(e->user, id.c_str(), id.size() + 1);
    // The array grows by 16 places at a time: the 17th entry finds count and capacity both at 16
    // and raises the capacity to 32.
    if (stanza->count == stanza->capacity) {
        stanza->capacity += kCapacityStep;
        stanza->entry = static_cast<rsm_acle **>(
            resmond_realloc(stanza->entry, static_cast<size_t>(stanza->capacity) * sizeof(rsm_acle *)));
    }
    stanza->entry[stanza->count++] = e;
    return nullptr;
}

void dump_acle(const rsm_aclc *a)
{
    tr_record_printf_1(RSM_TRACE_COMPONENT, "    \taclcp=0x%08x ref_count=%d count=%d max=%d\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(a)), a->refs, a->count, a->capacity);
    for (int i = 0; i < a->count; ++i) {
        const rsm_acle *e = a->entry[i];
        tr_record_printf_1(RSM_TRACE_COMPONENT, "    \t\tperms=0x%08x otype=0x%02x utype=0x%02x flags=0x%02x user=%s\n",
                           e->perms, e->otype, e->utype, e->flags, e->user);
    }
}

// Takes over every list in b and cannot fail halfway, which is what keeps a refresh all or
// nothing: read_acls calls it only after the last line was accepted.
void acl_replace_acls(Building &b)
{
    if (b.other != nullptr)
        b.other->refs = 0;
    // Each class block gives up its old list and takes its own new one, or the shared OTHER list
    // with one more reference. A class with neither ends with null and is then governed by the
    // default list alone.
    for (uint32_t id = 0; id <= CDB_max_class_id && rsrc_class_ctrl_ptrs != nullptr; ++id) {
        rsrc_class_ctrl_t *c = rsrc_class_ctrl_ptrs[id];
        if (c == nullptr)
            continue;
        release(static_cast<rsm_aclc *>(c->acl));
        rsm_aclc *mine = id < b.classes.size() ? b.classes[id] : nullptr;
        if (mine == nullptr)
            mine = b.other;
        c->acl = mine;
        if (mine != nullptr)
            mine->refs += 1;
    }
    // A class stanza of an identifier without a class block cannot be: the header found
    // the class by its name. The default list is held without a count.
    acl_free_acl(default_aclc);
    // Replaced even when the input had no DEFAULT stanza; the default is then null and the
    // previous one does not live on.
    default_aclc = b.dflt;
    // When every class has a stanza of its own, nobody took the OTHER list, and no later release
    // would free it.
    if (b.other != nullptr && b.other->refs == 0)
        acl_free_acl(b.other);
    // The lists now belong to the class blocks and default_aclc; emptying b keeps a later free_all
    // from freeing them a second time.
    b.classes.clear();
    b.other = b.dflt = nullptr;
    if (rsm_trc(TRC_SEC, 2))
        acl_dump();
}

// Reads every line of the source: 0 with the lists installed, 1 with nothing changed.
int read_acls(Source &src)
{
    Building b;
    // One slot per class identifier, from 0 to the highest. Before the class table exists there
    // are no slots, so class stanzas are checked and dropped while OTHER and DEFAULT still work.
    b.classes.assign(rsrc_class_ctrl_ptrs != nullptr ? CDB_max_class_id + 1u : 0u, nullptr);
    bool in_stanza = false;
    rsm_aclc *stanza = nullptr;
    int lineno = 0;
    std::string raw;
    while (acl_fgets(src, raw)) {
        ++lineno;
        const std::string line = scan(raw);
        if (line.empty())
            continue;
        const char *error = nullptr;
        if (line[0] == ' ' || line[0] == '\t') {
            error = in_stanza ? entry_line(line, stanza) : kNotInStanza;
        } else {
            // The header's name ends at the first blank or tab; whatever follows it on the line is
            // ignored.
            const std::string name = line.substr(0, line.find_first_of(" \t"));
            rsm_aclc **slot = nullptr;
            if (name == "OTHER") {
                slot = &b.other;
            } else if (name == "DEFAULT") {
                slot = &b.dflt;
            } else {
                const uint16_t id = rsrc_class_ctrl_ptrs != nullptr ? cdbi_get_class_id(name.c_str()) : 8191;
                // An identifier outside the slots leaves slot null, so a class this daemon does
                // not know is no error.
                if (id < b.classes.size())
                    slot = &b.classes[id];
            }
            // Set for an unknown class too: its entries then reach entry_line with a null stanza
            // and are checked and dropped, where otherwise they would be reported as outside a
            // stanza.
            in_stanza = true;
            stanza = nullptr;
            if (slot != nullptr) {
                // A filled slot means a second header of the same name. Stanzas of unknown classes
                // have no slot, so their repetition is not noticed.
                if (*slot != nullptr) {
                    error = kDuplicate;
                } else {
                    stanza = *slot = new_aclc();
                    b.any = true;
                }
            }
        }
        if (error != nullptr) {
            acl_log_err(error, lineno);
            b.free_all();
            return 1;
        }
    }
    // Also reached when every stanza named an unknown class. No list was made in that case, so
    // there is nothing to free.
    if (!b.any) {
        acl_log_err(kNoAcls, lineno);
        return 1;
    }
    acl_replace_acls(b);
    return 0;
}

const char *kOpenFailed = "2610-219 Cannot open the ACL file %1$s, error number returned by fopen() is %2$d.\n";

// The file a refresh reads, or null with *error the open's errno (0: no file at all).
FILE *open_acl_file(int *error)
{
    *error = 0;
    for (const char *path : acl_file_paths) {
        // O_NONBLOCK keeps the open from hanging when the path is a FIFO, since the file type is
        // only tested afterwards. O_NOFOLLOW makes a symbolic link as the last part of the path an
        // error.
        const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Only a missing file leads on to the next path. Any other error stops here, so a file
            // that exists but cannot be opened is not silently replaced by another one or by the
            // built-in lines.
            if (errno == ENOENT)
                continue;
            *error = errno;
            return nullptr;
        }
        // Only root's file that nobody else may write says who may do what.
        struct stat st;
        // Tested on the open descriptor and not on the path, so the file that was examined is the
        // one that gets read, even if the path is changed in between.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            close(fd);
            *error = EPERM;
            return nullptr;
        }
        // The type is known to be a regular file now, so the flag needed for the open is taken off
        // before stdio reads.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FILE *f = fdopen(fd, "r");
        if (f == nullptr) {
            *error = errno;
            close(fd);
        }
        return f;
    }
    return nullptr;
}

} // namespace

// Returns 0 with new lists in force, or 1 with the previous ones untouched. A caller that gets 1
// and has no lists yet can call again with use_error_defaults to install the two-line table.
int acl_refresh(int use_error_defaults)
{
    Source src;
    if (use_error_defaults) {
        src.table_limit = 2;
        return read_acls(src);
    }
    int error = 0;
    src.file = open_acl_file(&error);
    // Null with error 0 means that neither path exists, which selects the built-in lines below;
    // null with an error number keeps the present lists.
    if (src.file == nullptr && error != 0) {
        char text[512];
        snprintf(text, sizeof text, kOpenFailed, ACL_FILE_NAME, error);
        char line[640];
        snprintf(line, sizeof line, "%s/%05d/%s  %s", kRsmSource, __LINE__, RSM_REVISION, text);
        ssize_t w = write(2, line, strlen(line));
        (void)w;
        return 1;
    }
    if (src.file == nullptr)
        src.table_limit = 3;
    const int rc = read_acls(src);
    if (src.file != nullptr)
        fclose(src.file);
    if (rsm_trc(TRC_SEC))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "acl: refresh %s\n", rc == 0 ? "installed" : "kept the previous lists");
    return rc;
}

// Runs the same path as a file, including the installation: an image that reads without error
// replaces the lists in force.
int acl_read_image(const char *image, size_t size)
{
    Source src;
    src.image = image;
    src.size = size;
    return read_acls(src);
}

// Afterwards no list is left, so acl_check refuses every identified client until a refresh
// succeeds.
void acl_free_all()
{
    for (uint32_t id = 0; id <= CDB_max_class_id && rsrc_class_ctrl_ptrs != nullptr; ++id)
        if (rsrc_class_ctrl_t *c = rsrc_class_ctrl_ptrs[id]) {
            release(static_cast<rsm_aclc *>(c->acl));
            c->acl = nullptr;
        }
    acl_free_acl(default_aclc);
    default_aclc = nullptr;
}

void acl_dump()
{
    for (uint32_t id = 0; id <= CDB_max_class_id && rsrc_class_ctrl_ptrs != nullptr; ++id)
        if (const rsrc_class_ctrl_t *c = rsrc_class_ctrl_ptrs[id]; c != nullptr && c->acl != nullptr) {
            tr_record_printf_1(RSM_TRACE_COMPONENT, "acl: ACLs for class %s\n", c->name);
            dump_acle(static_cast<const rsm_aclc *>(c->acl));
        }
    tr_record_printf_1(RSM_TRACE_COMPONENT, "acl: Default ACL\n");
    if (default_aclc != nullptr)
        dump_acle(default_aclc);
}

namespace {

// The first entry of the lists that matches the client in the pass (user type 1 or 2).
const rsm_acle *first_match(rsm_aclc *const lists[2], uint8_t otype, uint8_t utype, const char *net,
                            const char *host, const char *mapped)
{
    for (int l = 0; l < 2; ++l) {
        const rsm_aclc *a = lists[l];
        if (a == nullptr)
            continue;
        for (int i = 0; i < a->count; ++i) {
            const rsm_acle *e = a->entry[i];
            // Skipped entries do not end the search: an entry for classes only (otype 1) is passed
            // over for a resource command, and a later entry for the same user can still match.
            if (e->utype != utype || (e->otype & otype) == 0)
                continue;
            bool match;
            if (utype == 2)
                match = strcmp(e->user, mapped) == 0;
            else if (e->flags == 2)
                match = strcmp(net, unauthent_id) != 0;
            else if (e->flags == 1)
                match = host != nullptr && strcmp(e->user, host) == 0;
            else
                match = strcmp(e->user, net) == 0;
            if (match)
                return e;
        }
    }
    return nullptr;
}

} // namespace

// Returns 0 when the command may go on and 1 when it is refused. The one matching entry decides
// alone; permissions of several entries are never added up.
int acl_check(rsm_ctb *c, int second)
{
    if (second != 0)
        LOG_ASSERT(static_cast<uint32_t>(second), 0, "acl_check");
    const auto *id = static_cast<const rsm_identity *>(c->trk_identity);
    // Without an identity there is nothing to match, so only commands flagged as internal pass.
    if (id == nullptr || id->kind == 0)
        return (c->trk_flags & TRK_INTERNAL) ? 0 : 1;
    const uint8_t otype = (c->trk_flags & TRK_CLASS_TARGET) ? 1 : 2;
    const rsrc_class_ctrl_t *cls = rsm_class(c->trk_class_id);
    // The order is the search order. A class that is unknown or has no list leaves the first place
    // null, which first_match skips.
    rsm_aclc *const lists[2] = {cls != nullptr ? static_cast<rsm_aclc *>(cls->acl) : nullptr, default_aclc};
    if (rsm_trc(TRC_SEC, 3) && cls != nullptr) {
        tr_record_printf_1(RSM_TRACE_COMPONENT, "acl: ACLs for class %s\n", cls->name);
        if (lists[0] != nullptr)
            dump_acle(lists[0]);
        tr_record_printf_1(RSM_TRACE_COMPONENT, "acl: Default ACLs for class %s\n", cls->name);
        if (lists[1] != nullptr)
            dump_acle(lists[1]);
    }
    // The area begins with the network identity; the host and mapped names lie further on in it,
    // and an offset of 0 says that the name is absent.
    const char *net = id->area;
    const char *host = id->host_offset != 0 ? id->area + id->host_offset : nullptr;
    const char *mapped = id->mapped_offset != 0 ? id->area + id->mapped_offset : nullptr;
    // Both lists are searched for the network identity before the mapped name is tried, so a
    // network match in the default list wins over a mapped match in the class's own list.
    const rsm_acle *e = first_match(lists, otype, 1, net, host, mapped);
    if (e == nullptr && mapped != nullptr)
        e = first_match(lists, otype, 2, net, host, mapped);
    if (e == nullptr)
        return 1;
    // Every target of the command must pass; the first one refused refuses the whole command.
    for (int i = 0; i < c->trk_target_count; ++i) {
        const rsm_ctb_target &t = c->trk_targets[i];
        const uint32_t number = t.cmd_index & 0x1FFFFFF;
        // A command number outside the table needs 0, and 0 has no bit in common with any entry,
        // so the test at the end of the loop refuses it.
        uint32_t need = number < RSM_CMD_COUNT ? cmd_vgf_funcs[number].permission : 0;
        // The table cannot give a fixed permission for an action, so it comes from the action's
        // own definition, looked up among the class actions or the resource actions according to
        // the target.
        if (need == ACL_PERM_ACTION) {
            const rsm_action_def *a = nullptr;
            if (cls != nullptr && t.action_id >= 0) {
                if (otype == 1 && t.action_id < cls->n_class_actions)
                    a = &cls->class_actions[t.action_id];
                else if (otype == 2 && t.action_id < cls->n_actions)
                    a = &cls->actions[t.action_id];
            }
            if (a == nullptr)
                LOG_ASSERT(number, static_cast<uint32_t>(t.action_id), "acl_check: no action");
            need = a->permissions;
        } else if (need & 0x80000000u) {
            LOG_ASSERT(number, need, "acl_check: permission column");
        }
        // One common bit is enough. If need holds two bits, say 0x003, an entry with 0x001 passes
        // and one with 0x0F0 is refused.
        if ((need & e->perms) == 0)
            return 1;
    }
    return 0;
}
