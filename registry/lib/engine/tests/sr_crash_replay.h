// Power cuts replayed from a recording of what a process did to the files below one
// directory. The engine's I/O layer reports every write, cut, sync and write-back (with
// the file each went to, by inode); at each sync the recorder lists the directories
// below the root (name -> inode) and checks that the file it syncs holds exactly what the
// recorded writes put there, so that no write escapes it. A crash state at a cut is
// then: each file's contents as its syncs made durable (or its write-backs and any later
// sync, which flushes the device's cache), each directory's names as its last sync
// listed them, and any subset of what was still outstanding: the pages of writes not
// yet durable, and the names changed since the directory's last sync. Test markers in
// the recording tell what had returned before the cut.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include <SRRegistry.h>

#include "sr_files.h"
#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace srcrash {

// A file or directory: its device and inode, and its birth time where the file system
// keeps one (so that a number used again is another file).
struct Inode {
    unsigned long long device = 0, number = 0;
    long long born = 0;
    bool operator<(const Inode &o) const
    {
        return std::tie(device, number, born) < std::tie(o.device, o.number, o.born);
    }
    bool operator==(const Inode &o) const { return device == o.device && number == o.number && born == o.born; }
};

inline bool inodeOf(int fd, const char *path, Inode &inode, bool *directory = nullptr)
{
    struct statx st;
    const int rc = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_TYPE | STATX_BTIME, &st)
                           : statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME, &st);
    if (rc != 0)
        return false;
    inode.device = (static_cast<unsigned long long>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    inode.number = st.stx_ino;
    inode.born = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec * 1000000000ll + st.stx_btime.tv_nsec : 0;
    if (directory)
        *directory = S_ISDIR(st.stx_mode);
    return true;
}

struct Entry {
    Inode inode;
    bool directory = false;
    bool operator==(const Entry &o) const { return inode == o.inode && directory == o.directory; }
};
// Every directory below the root (the root included), by inode: its names.
using Listing = std::map<Inode, std::map<std::string, Entry>>;

struct Op {
    enum Kind { kWrite, kTruncate, kSync, kWriteBack, kDirectorySync, kMark } kind = kWrite;
    Inode inode;
    off_t offset = 0; // write: where; truncate: the new length
    std::string data; // write: the bytes; mark: the text
    size_t listing = 0; // syncs: the listing taken just before
};

struct Recording {
    Inode root;
    Listing initial;
    std::map<Inode, std::string> initialContents;
    std::vector<Listing> listings; // one per sync, then the last one
    std::vector<Op> ops;
    // For each write or cut, the op before which a cut finds it durable: the next sync of
    // its file, or the first sync of any file or directory after a write-back of its file
    // (the flush of the device's cache); ops.size() + 1 when none.
    std::vector<size_t> durableAt;
    std::vector<std::string> escaped; // what the check at the syncs found
};

// Records what the engine does below `root` (which must exist) from construction to
// destruction; mark() adds a test marker.
class Recorder : public sr_files::Observer {
public:
    explicit Recorder(const std::string &root) : root_(root)
    {
        inodeOf(-1, root.c_str(), rec_.root);
        rec_.initial = list(&rec_.initialContents);
        for (const auto &[inode, text] : rec_.initialContents) {
            current_[inode] = text;
            syncedSize_[inode] = text.size();
        }
        sr_files::observer = this;
    }
    ~Recorder() override
    {
        if (sr_files::observer == this)
            sr_files::observer = nullptr;
    }
    void mark(const std::string &text) { rec_.ops.push_back({Op::kMark, {}, 0, text}); }
    // The recording, ended with a last listing.
    Recording finish()
    {
        sr_files::observer = nullptr;
        rec_.listings.push_back(list());
        const auto &ops = rec_.ops;
        const size_t never = ops.size() + 1;
        rec_.durableAt.assign(ops.size(), never);
        std::map<Inode, size_t> next;
        size_t nextSync = never;
        for (size_t j = ops.size(); j-- > 0;) {
            const Op &op = ops[j];
            auto it = next.find(op.inode);
            const size_t known = it == next.end() ? never : it->second;
            if (op.kind == Op::kWrite || op.kind == Op::kTruncate)
                rec_.durableAt[j] = known;
            else if (op.kind == Op::kSync)
                next[op.inode] = j;
            else if (op.kind == Op::kWriteBack)
                next[op.inode] = std::min(known, nextSync);
            if (op.kind == Op::kSync || op.kind == Op::kDirectorySync)
                nextSync = j;
        }
        return rec_;
    }

    int wrote(int fd, const void *data, size_t length, off_t offset) override
    {
        Inode inode;
        if (below(fd) && inodeOf(fd, nullptr, inode)) {
            std::string bytes(static_cast<const char *>(data), length);
            rec_.ops.push_back({Op::kWrite, inode, offset, bytes});
            std::string &now = current_[inode];
            if (now.size() < offset + length)
                now.resize(offset + length, '\0');
            now.replace(static_cast<size_t>(offset), length, bytes);
        }
        return 0;
    }
    int truncated(int fd, off_t length) override
    {
        Inode inode;
        if (below(fd) && inodeOf(fd, nullptr, inode)) {
            rec_.ops.push_back({Op::kTruncate, inode, length, {}});
            current_[inode].resize(static_cast<size_t>(length), '\0');
        }
        return 0;
    }
    int synced(int fd) override
    {
        Inode inode;
        bool directory = false;
        if (!below(fd) || !inodeOf(fd, nullptr, inode, &directory))
            return 0;
        if (directory)
            return directorySynced(fd);
        check(fd, inode);
        syncedSize_[inode] = current_[inode].size();
        rec_.ops.push_back({Op::kSync, inode, 0, {}, rec_.listings.size()});
        rec_.listings.push_back(list());
        return 0;
    }
    int wroteBack(int fd) override
    {
        Inode inode;
        if (below(fd) && inodeOf(fd, nullptr, inode)) {
            check(fd, inode);
            // A write-back leaves the file's metadata behind: a file grown or cut since
            // its last sync must be synced itself.
            if (syncedSize_[inode] != current_[inode].size())
                rec_.escaped.push_back("a file resized, then only written back");
            rec_.ops.push_back({Op::kWriteBack, inode, 0, {}});
        }
        return 0;
    }
    int directorySynced(int fd) override
    {
        Inode inode;
        if (below(fd) && inodeOf(fd, nullptr, inode)) {
            rec_.ops.push_back({Op::kDirectorySync, inode, 0, {}, rec_.listings.size()});
            rec_.listings.push_back(list());
        }
        return 0;
    }

private:
    bool below(int fd) const
    {
        char link[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n <= 0)
            return false;
        std::string path(link, static_cast<size_t>(n));
        return path == root_ || path.rfind(root_ + "/", 0) == 0;
    }
    // A file synced or written back holds what the recorded writes made of it.
    void check(int fd, const Inode &inode)
    {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return;
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        if (pread(fd, bytes.data(), bytes.size(), 0) != st.st_size)
            return;
        auto known = current_.find(inode);
        if (known == current_.end() ? !bytes.empty() : known->second != bytes)
            rec_.escaped.push_back("a write the recorder did not see, in a file of " + std::to_string(bytes.size()) +
                                   " bytes");
    }
    Listing list(std::map<Inode, std::string> *contents = nullptr) const
    {
        Listing listing;
        std::vector<std::string> todo = {root_};
        while (!todo.empty()) {
            const std::string dir = todo.back();
            todo.pop_back();
            Inode self;
            if (!inodeOf(-1, dir.c_str(), self))
                continue;
            auto &names = listing[self];
            DIR *d = opendir(dir.c_str());
            while (dirent *e = d ? readdir(d) : nullptr) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                Entry entry;
                const std::string path = dir + "/" + name;
                if (!inodeOf(-1, path.c_str(), entry.inode, &entry.directory))
                    continue;
                names[name] = entry;
                if (entry.directory)
                    todo.push_back(path);
                else if (contents)
                    (*contents)[entry.inode] = srtest::readFile(path);
            }
            if (d)
                closedir(d);
        }
        return listing;
    }

    std::string root_;
    Recording rec_;
    std::map<Inode, std::string> current_;
    std::map<Inode, size_t> syncedSize_;
};

// One thing outstanding at a cut: a piece of a write or a cut of a file, or a name of a
// directory changed since its last sync.
struct Pending {
    bool name = false;
    Op piece;            // a content piece: a write of one page or less, or a truncation
    Inode directory;     // a name: where, which, and what it is now (none: removed)
    std::string entry;
    bool present = false;
    Entry now;
};

// The state a power cut before op `cut` (ops.size(): after the last) can leave, with the
// chosen outstanding things applied, written out at `at` (emptied first).
struct Cut {
    size_t cut = 0;
    std::vector<Pending> pending;
    Listing durable;                              // the names as the syncs left them
    std::map<Inode, std::string> contents;        // the contents as the syncs left them
    size_t lastMark = SIZE_MAX, nextMark = SIZE_MAX; // ops index of the marks around the cut
};

inline std::vector<Op> pagesOf(const Op &op)
{
    if (op.kind != Op::kWrite)
        return {op};
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<Op> pieces;
    for (size_t at = 0; at < op.data.size();) {
        const off_t offset = op.offset + static_cast<off_t>(at);
        const size_t n = std::min(page - static_cast<size_t>(offset) % page, op.data.size() - at);
        pieces.push_back({Op::kWrite, op.inode, offset, op.data.substr(at, n)});
        at += n;
    }
    return pieces;
}

inline void apply(std::string &bytes, const Op &op)
{
    if (op.kind == Op::kTruncate) {
        bytes.resize(static_cast<size_t>(op.offset), '\0');
    } else if (op.kind == Op::kWrite) {
        const size_t end = static_cast<size_t>(op.offset) + op.data.size();
        if (bytes.size() < end)
            bytes.resize(end, '\0');
        bytes.replace(static_cast<size_t>(op.offset), op.data.size(), op.data);
    }
}

// The cuts of a recording: before each sync of a file or directory, and after the last op.
inline std::vector<size_t> cutsOf(const Recording &rec)
{
    std::vector<size_t> cuts;
    for (size_t i = 0; i < rec.ops.size(); ++i)
        if (rec.ops[i].kind == Op::kSync || rec.ops[i].kind == Op::kDirectorySync)
            cuts.push_back(i);
    cuts.push_back(rec.ops.size());
    return cuts;
}

inline Cut cutAt(const Recording &rec, size_t cut)
{
    Cut c;
    c.cut = cut;
    const auto &ops = rec.ops;
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind == Op::kMark) {
            if (i < cut)
                c.lastMark = i;
            else if (c.nextMark == SIZE_MAX)
                c.nextMark = i;
        }
    c.contents = rec.initialContents;
    for (size_t i = 0; i < cut; ++i) {
        if (ops[i].kind != Op::kWrite && ops[i].kind != Op::kTruncate)
            continue;
        if (rec.durableAt[i] < cut) {
            apply(c.contents[ops[i].inode], ops[i]);
        } else {
            for (const Op &piece : pagesOf(ops[i])) {
                Pending p;
                p.piece = piece;
                c.pending.push_back(p);
            }
        }
    }
    // Names: each directory as its last sync before the cut listed it.
    c.durable = rec.initial;
    for (size_t i = 0; i < cut; ++i)
        if (ops[i].kind == Op::kDirectorySync) {
            const Listing &l = rec.listings[ops[i].listing];
            auto it = l.find(ops[i].inode);
            c.durable[ops[i].inode] = it == l.end() ? std::map<std::string, Entry>{} : it->second;
        }
    const Listing &now = cut < ops.size() ? rec.listings[ops[cut].listing] : rec.listings.back();
    for (const auto &[dir, names] : now) {
        const auto &was = c.durable[dir];
        for (const auto &[name, entry] : names) {
            auto it = was.find(name);
            if (it == was.end() || !(it->second == entry)) {
                Pending p;
                p.name = true;
                p.directory = dir;
                p.entry = name;
                p.present = true;
                p.now = entry;
                c.pending.push_back(p);
            }
        }
        for (const auto &[name, entry] : was)
            if (!names.count(name)) {
                Pending p;
                p.name = true;
                p.directory = dir;
                p.entry = name;
                c.pending.push_back(p);
            }
    }
    return c;
}

// Writes the state of cut c with the pending things chosen at `at`, a directory that
// stands for the recording's root.
inline void writeState(const Recording &rec, const Cut &c, const std::vector<bool> &chosen, const std::string &at)
{
    Listing names = c.durable;
    std::map<Inode, std::string> contents = c.contents;
    for (size_t k = 0; k < c.pending.size(); ++k) {
        if (!chosen[k])
            continue;
        const Pending &p = c.pending[k];
        if (!p.name)
            apply(contents[p.piece.inode], p.piece);
        else if (p.present)
            names[p.directory][p.entry] = p.now;
        else
            names[p.directory].erase(p.entry);
    }
    std::filesystem::remove_all(at);
    std::filesystem::create_directories(at);
    std::vector<std::pair<Inode, std::string>> todo = {{rec.root, at}};
    std::map<Inode, int> visits;
    while (!todo.empty()) {
        auto [dir, path] = todo.back();
        todo.pop_back();
        if (++visits[dir] > 1)
            continue; // a directory under two names: once is enough
        for (const auto &[name, entry] : names[dir]) {
            const std::string child = path + "/" + name;
            if (entry.directory) {
                std::filesystem::create_directory(child);
                todo.push_back({entry.inode, child});
            } else {
                srtest::writeFile(child, contents[entry.inode]);
            }
        }
    }
}

// The subsets of a cut's pending things to try: every one of up to `every`, else
// nothing, everything, the contents without the names and the names without the
// contents, and `random` drawn at random.
inline std::vector<std::vector<bool>> subsetsOf(const Cut &c, std::mt19937 &rng, int random = 200, size_t every = 8)
{
    const size_t n = c.pending.size();
    std::vector<std::vector<bool>> subsets;
    if (n <= every) {
        for (unsigned long mask = 0; mask < (1ul << n); ++mask) {
            std::vector<bool> chosen(n);
            for (size_t k = 0; k < n; ++k)
                chosen[k] = mask >> k & 1;
            subsets.push_back(chosen);
        }
        return subsets;
    }
    subsets.push_back(std::vector<bool>(n, false));
    subsets.push_back(std::vector<bool>(n, true));
    std::vector<bool> contentsOnly(n), namesOnly(n);
    for (size_t k = 0; k < n; ++k) {
        contentsOnly[k] = !c.pending[k].name;
        namesOnly[k] = c.pending[k].name;
    }
    subsets.push_back(contentsOnly);
    subsets.push_back(namesOnly);
    std::bernoulli_distribution coin(0.5);
    for (int s = 0; s < random; ++s) {
        std::vector<bool> chosen(n);
        for (size_t k = 0; k < n; ++k)
            chosen[k] = coin(rng);
        subsets.push_back(chosen);
    }
    return subsets;
}

// What a tree at root holds, as a text: every entry, each table with its rows, or why it
// cannot be read; "no tree" when it has no topology key (it was never made whole), and a
// last line when its Data directory holds file sets that no entry names.
inline std::string describeTree(const std::string &root)
{
    if (!sr_files::exists((root + "/Metadata/TopologyTable.key").c_str()))
        return "no tree";
    try {
        SRRegistry registry("replay");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        std::string out;
        size_t tables = 0;
        for (const std::string &e : srtest::listingOf(*tree, "/", 1)) {
            out += e;
            if (e[0] == 't') {
                ++tables;
                try {
                    for (const auto &[k, v] : srtest::rowsOf(*tree->tableReference(e.substr(2).c_str())))
                        out += " " + std::to_string(k) + "=" + std::to_string(v);
                } catch (const SRException &x) {
                    out += ": does not open (" + std::to_string(x.code()) + ")";
                }
            }
            out += "\n";
        }
        if (srtest::fileSets(root + "/Data").size() != tables)
            out += "file sets that no entry names\n";
        return out;
    } catch (const SRException &x) {
        return "the tree does not open (" + std::to_string(x.code()) + ")";
    }
}

struct Outcome {
    int states = 0;
    int asBefore = 0, asAfter = 0; // states equal to the step before the cut, the one after
    std::string failure;          // the first state that was neither
};

// Every cut of a recording with subsetsOf each (`random` and `every` as there; at most
// `cuts` cuts, chosen at random,
// when given), each state written at `scratch`, described (at scratch + `below`, the
// place of what is described below the recorded directory) and compared with `steps`:
// steps[k] is what the tree held after k marks, so a cut after k marks may leave
// steps[k] or steps[k + 1] (the step in progress), nothing else; a step given as "*"
// is any state (files nothing durable depends on yet). `where` names the recording in
// the failure.
inline Outcome replay(const Recording &rec, const std::vector<std::string> &steps, const std::string &below,
                      const std::string &scratch, const std::function<std::string(const std::string &)> &describe,
                      const std::string &where, int random = 200, size_t cuts = 0, unsigned seed = 17,
                      size_t every = 8)
{
    Outcome o;
    for (const std::string &e : rec.escaped)
        if (o.failure.empty())
            o.failure = where + ": " + e;
    std::mt19937 rng(seed);
    std::vector<size_t> all = cutsOf(rec);
    if (cuts > 0 && cuts < all.size()) {
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(cuts);
        std::sort(all.begin(), all.end());
    }
    for (size_t cut : all) {
        const Cut c = cutAt(rec, cut);
        size_t marks = 0;
        for (size_t i = 0; i < cut; ++i)
            marks += rec.ops[i].kind == Op::kMark;
        for (const std::vector<bool> &chosen : subsetsOf(c, rng, random, every)) {
            writeState(rec, c, chosen, scratch);
            const std::string found = describe(scratch + below);
            ++o.states;
            if (marks < steps.size() && (found == steps[marks] || steps[marks] == "*")) {
                ++o.asBefore;
            } else if (marks + 1 < steps.size() && found == steps[marks + 1]) {
                ++o.asAfter;
            } else if (o.failure.empty()) {
                size_t outstanding = 0;
                for (bool b : chosen)
                    outstanding += b;
                o.failure = where + ": a cut before op " + std::to_string(cut) + " of " +
                            std::to_string(rec.ops.size()) + ", after " + std::to_string(marks) + " of " +
                            std::to_string(steps.size() - 1) + " steps, with " + std::to_string(outstanding) +
                            " of " + std::to_string(c.pending.size()) + " outstanding writes and names, leaves:\n" +
                            found + "\nwhere the step before was:\n" + (marks < steps.size() ? steps[marks] : "") +
                            "\nand the step after:\n" + (marks + 1 < steps.size() ? steps[marks + 1] : "");
                return o;
            }
        }
    }
    return o;
}

} // namespace srcrash
