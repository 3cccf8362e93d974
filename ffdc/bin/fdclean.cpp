// fdclean: removes error stack and dump files of this node, chosen by name, by the
// failure identifiers recorded in them, or by age, never one that is also to be kept.
// Files are named and removed only as entries of the two directories, through
// descriptors of the directories themselves and without following links, so no name
// given to the command can reach a file anywhere else.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <libgen.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "fc_cmd.h"
#include "fc_cmd_msgs.h"
#include "fc_stackview.h"

namespace {

const fccmd::MsgSet &S = fccmd::fdclean_set;

typedef std::set<std::string> FileSet; // full names, ordered byte by byte

// A name list option refused because one of its names leads out of its directory.
struct Refused {
    std::string name;
    char letter;
    const char *dir;
};

// One of the two directories, open for the life of the command.
struct Dir {
    const char *path;
    int fd = -1;
};

// The entry a list item names in dir: a bare name, or a name whose directory part is
// exactly dir. Anything else (another directory, "." or "..") is refused.
bool entry_of(const std::string &item, const char *dir, std::string *base)
{
    std::string b = item;
    if (item.find('/') != std::string::npos) {
        std::string d1 = item, d2 = item;
        if (strcmp(dirname(d1.data()), dir) != 0)
            return false;
        b = basename(d2.data());
    }
    if (b.empty() || b == "." || b == ".." || b.find('/') != std::string::npos)
        return false;
    *base = b;
    return true;
}

void add_names(const std::string &list, char letter, const char *dir, FileSet &set)
{
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = list.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty())
            continue;
        std::string base;
        if (!entry_of(item, dir, &base))
            throw Refused{item, letter, dir};
        set.insert(std::string(dir) + "/" + base);
    }
}

// The stack file that holds fid enters the set; an identifier that names no stack of
// this node is passed over without a word.
void fc_store_fid_file(int dbg, const char *dfile, const std::string &fid, FileSet &set,
                       nl_catd cat)
{
    static const char me[] = "fc_store_fid_file";
    fccmd::trace(dbg, dfile, me, "Called with these params:\n fid: %s\n", fid.c_str());
    if (fid.size() != FC_EID_LEN)
        return;
    char list[FC_CANDIDATES * FC_NAME_SLOT] = {};
    int local = 0, version = 0, location = 0, facility = 0, priority = 0, ipv6 = 0;
    zt_uint32_t templ = 0;
    struct timeval when = {};
    unsigned char addr[16] = {};
    if (fc_decode_eid_2(dbg, dfile, fid.c_str(), &local, &version, &location, list,
                        FC_CANDIDATES, &templ, &facility, &priority, &when, addr,
                        &ipv6) != FFDC_SUCCESS ||
        local != 1 || location != FC_EID_LOC_STACK || list[0] == '\0')
        return;
    char name[FC_NAME_SLOT] = "";
    if (fc_scan_files_for_fid(dbg, dfile, fid.c_str(), list, FC_CANDIDATES, nullptr, name,
                              cat) != FFDC_SUCCESS)
        return;
    std::string base;
    if (entry_of(name, FC_STACK_DIR, &base))
        set.insert(std::string(FC_STACK_DIR) + "/" + base);
}

void add_fids(int dbg, const char *dfile, const std::string &list, FileSet &set, nl_catd cat)
{
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = list.substr(pos, comma - pos);
        pos = comma + 1;
        if (!item.empty())
            fc_store_fid_file(dbg, dfile, item, set, cat);
    }
}

// Removes one entry of a directory; a name already gone counts as removed.
bool remove_entry(const Dir &d, const std::string &base, nl_catd cat)
{
    if (unlinkat(d.fd, base.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    const int err = errno;
    fccmd::print(stderr, cat, S, 11, {std::string(d.path) + "/" + base, strerror(err)});
    return false;
}

bool older(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Removes the regular files of d modified before cutoff that are not kept.
bool remove_old(const Dir &d, const struct timespec &cutoff, const FileSet &keep, nl_catd cat)
{
    int fd = dup(d.fd);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        fccmd::print(stderr, cat, S, 11, {d.path, strerror(errno)});
        return false;
    }
    bool ok = true;
    while (struct dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (fstatat(d.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (older(st.st_mtim, cutoff) && keep.count(std::string(d.path) + "/" + name) == 0)
            ok = remove_entry(d, name, cat) && ok;
    }
    closedir(dir);
    return ok;
}

int run(int argc, char **argv, nl_catd cat, const fccmd::Debug &dbg)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stdout))
        return 12;
    auto no_option = [&]() {
        say(stderr, 3);
        say(stdout, 1);
        return 10;
    };
    if (argc < 2)
        return no_option();
    const char letters[] = "dDfFsSt";
    std::string value[sizeof letters - 1];
    bool given[sizeof letters - 1] = {};
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+d:D:f:F:hs:S:t:")) != -1) {
        if (c == 'h') {
            say(stdout, 1);
            say(stdout, 2);
            return 2;
        }
        const char *at = c != '?' && c != ':' ? strchr(letters, c) : nullptr;
        if (at == nullptr) {
            say(stderr, 4, {static_cast<char>(optopt)});
            say(stdout, 1);
            return 12;
        }
        const size_t i = static_cast<size_t>(at - letters);
        if (given[i]) {
            say(stderr, 5, {static_cast<char>(c)});
            say(stdout, 1);
            return 26;
        }
        given[i] = true;
        value[i] = fccmd::kept(optarg, FC_PATH_BUF);
        if (c == 't' && value[i].find_first_not_of("0123456789") != std::string::npos) {
            say(stderr, 6, {'t'});
            say(stdout, 1);
            return 11;
        }
    }
    // A name without an option ("fdclean file") would remove nothing and end well:
    // it is told as having no option.
    if (std::none_of(std::begin(given), std::end(given), [](bool g) { return g; }))
        return no_option();
    auto opt = [&](char letter) -> const std::string & {
        return value[static_cast<size_t>(strchr(letters, letter) - letters)];
    };

    Dir stacks{FC_STACK_DIR}, dumps{FC_DUMP_DIR};
    for (Dir *d : {&stacks, &dumps}) {
        int rc = fc_test_for_dir(dbg.on, dbg.file, d->path);
        if (rc == FFDC_SUCCESS) {
            d->fd = open(d->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (d->fd < 0)
                rc = FFDC_DIR_ACCESS;
        }
        switch (rc) {
        case FFDC_SUCCESS: break;
        case FFDC_DIR_MISSING:
        case FFDC_DIR_ACCESS:
        case FFDC_DIR_STALE:
        case FFDC_NOT_DIR:
        case FFDC_FILE_MISSING:
        case FFDC_FILE_ACCESS: say(stderr, 9, {d->path}); return 19;
        default: say(stderr, 8, {"fc_test_for_dir", rc}); return 99;
        }
    }

    FileSet keep, remove;
    try {
        add_names(opt('D'), 'D', FC_DUMP_DIR, keep);
        add_names(opt('S'), 'S', FC_STACK_DIR, keep);
        add_fids(dbg.on, dbg.file, opt('F'), keep, cat);
        add_names(opt('d'), 'd', FC_DUMP_DIR, remove);
        add_names(opt('s'), 's', FC_STACK_DIR, remove);
        add_fids(dbg.on, dbg.file, opt('f'), remove, cat);
    } catch (const Refused &r) {
        say(stderr, 10, {r.name, r.letter, r.dir});
        return 11;
    } catch (const std::bad_alloc &) {
        say(stderr, 8, {"fc_store_file", FFDC_NO_MEMORY});
        return 18;
    }
    if (!keep.empty() && !remove.empty())
        for (const std::string &k : keep)
            if (remove.count(k) != 0) {
                say(stderr, 7);
                return 28;
            }

    bool ok = true;
    for (const std::string &name : remove) {
        const size_t slash = name.rfind('/');
        const Dir &d = name.compare(0, slash, FC_STACK_DIR) == 0 ? stacks : dumps;
        ok = remove_entry(d, name.substr(slash + 1), cat) && ok;
    }
    if (given[static_cast<size_t>(strchr(letters, 't') - letters)]) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // Days beyond the clock's reach: no file can be that old.
        unsigned long long days = 0;
        for (char ch : opt('t'))
            days = std::min(days * 10 + static_cast<unsigned>(ch - '0'), 1ull << 40);
        struct timespec cutoff = now;
        if (days > static_cast<unsigned long long>(now.tv_sec) / 86400)
            cutoff = {0, 0};
        else
            cutoff.tv_sec -= static_cast<time_t>(days * 86400);
        ok = remove_old(stacks, cutoff, keep, cat) && ok;
        ok = remove_old(dumps, cutoff, keep, cat) && ok;
    }
    return ok ? 0 : 20;
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle(), dbg);
}
