// The upkeep of trace and core files. One pass over each directory's listing fills two
// tables indexed by saved number (traces from the log directory, cores from the run
// directory); every deletion and move then changes the tables as it changes the disk,
// so the usage, the free slot, the rotation and the compaction always see what is
// really there. A directory given as both run and log directory is counted once.
#include "working_space.h"

#include <CException.h>
#include <FSDirectoryInfo.h>
#include <tr_trace.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace kestiv_base::detail {

namespace {

constexpr int kSaved = 32; // saved numbers 0 (newest) to 31

const char kTrace[] = "trace";
const char kCore[] = "core";

// n when rest is the number n of a saved file, written as renames write it: digits
// only, no leading zero, 0 to 31. Else -1.
int savedNumber(const std::string &rest)
{
    if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[0] == '0'))
        return -1;
    int n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n < kSaved ? n : -1;
}

// The number that rest starts with when digits are followed by a ".", else -1; it is
// compared with a process number (at most 10 digits are read).
long long leadingNumber(const std::string &rest)
{
    size_t digits = 0;
    long long n = 0;
    while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
        n = n * 10 + (rest[digits++] - '0');
    return digits > 0 && digits < rest.size() && rest[digits] == '.' ? n : -1;
}

bool sameDirectory(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The process number recorded in a trace file, or -1 when it cannot be queried.
int tracePid(const std::string &path)
{
    tr_query_handle_t q = nullptr;
    if (tr_open_query_1(path.c_str(), &q) != 0)
        return -1;
    int pid = -1;
    if (tr_query_pid_1(q, &pid) != 0)
        pid = -1;
    tr_close_query_1(q);
    return pid;
}

class Upkeep {
public:
    Upkeep(const FSDirectoryInfo &run, const FSDirectoryInfo &log, long long budget)
        : run_(run), log_(log), budget_(budget)
    {
    }

    void scan(bool sameDir)
    {
        usage_ = run_.getTotalDiskUsage() + (sameDir ? 0 : log_.getTotalDiskUsage());
        for (int i = 0; i < log_.getNumberOfEntries(); ++i) {
            const FSFileInfo *e = log_.getEntry(static_cast<unsigned int>(i));
            const std::string &name = e->getName();
            if (name == kTrace) {
                pid_ = tracePid(log_.getPath() + kTrace);
                if (pid_ >= 0)
                    currentTrace_ = e;
            } else if (name.compare(0, 6, "trace.") == 0) {
                if (int n = savedNumber(name.substr(6)); n >= 0)
                    traces_[n] = e;
            }
        }
        for (int i = 0; i < run_.getNumberOfEntries(); ++i) {
            const FSFileInfo *e = run_.getEntry(static_cast<unsigned int>(i));
            const std::string &name = e->getName();
            if (name == kCore) {
                currentCore_ = e;
            } else if (name.compare(0, 5, "core.") == 0) {
                const std::string rest = name.substr(5);
                if (rest.find('.') != std::string::npos) {
                    // core.<pid>.<anything>: the previous process's dump, or another
                    // process's, which goes. Without a queried trace no pid is known
                    // and every such dump stays.
                    const long long pid = leadingNumber(rest);
                    if (pid < 0 || pid_ < 0)
                        continue;
                    if (pid == pid_)
                        currentCore_ = e;
                    else
                        drop(run_, e);
                } else if (int n = savedNumber(rest); n >= 0) {
                    cores_[n] = e;
                }
            }
        }
    }

    void trim()
    {
        // Stage 1: saved traces without their core, oldest first.
        for (int n = kSaved - 1; n >= 0 && over(); --n)
            if (traces_[n] && !cores_[n])
                drop(log_, traces_[n]);
        // Stage 2: the previous trace when no core came with it.
        if (over() && currentTrace_ && !currentCore_)
            drop(log_, currentTrace_);
        // Stage 3: whole pairs, oldest first; without a current core the newest saved
        // core and everything newer stays.
        int keepUpTo = -1;
        if (!currentCore_)
            for (int n = 0; n < kSaved; ++n)
                if (cores_[n]) {
                    keepUpTo = n;
                    break;
                }
        for (int n = kSaved - 1; n > keepUpTo && over(); --n) {
            if (cores_[n])
                drop(run_, cores_[n]);
            if (traces_[n])
                drop(log_, traces_[n]);
        }
    }

    void rotateAndCompact()
    {
        int top = -1;
        for (int n = 0; n < kSaved; ++n)
            if (held(n))
                top = n;
        int freeSlot = top + 1;
        for (int n = 0; n < top; ++n)
            if (!held(n)) {
                freeSlot = n;
                break;
            }
        if (currentCore_) {
            if (freeSlot == kSaved) {
                drop(run_, cores_[kSaved - 1]);
                drop(log_, traces_[kSaved - 1]);
                freeSlot = kSaved - 1;
            }
            for (int n = freeSlot - 1; n >= 0; --n)
                move(n, n + 1);
            renameFileWithSeq(run_.getPath(), currentCore_->getName(), -1, 0);
            cores_[0] = currentCore_;
            if (currentTrace_) {
                renameFileWithSeq(log_.getPath(), kTrace, -1, 0);
                traces_[0] = currentTrace_;
            }
        }
        int next = freeSlot;
        for (int n = freeSlot; n < kSaved; ++n)
            if (held(n))
                move(n, next++);
    }

private:
    bool over() const { return usage_ > budget_; }
    bool held(int n) const { return traces_[n] || cores_[n]; }

    // Deletes the file that slot holds and empties the slot. Failed removals are not
    // reported; the file counts as gone either way.
    void drop(const FSDirectoryInfo &dir, const FSFileInfo *&slot)
    {
        if (!slot)
            return;
        deleteFile(dir.getPath(), slot->getName());
        usage_ -= slot->getSize();
        slot = nullptr;
    }

    // Moves the pair of number from (each file where present) to number to.
    void move(int from, int to)
    {
        if (from == to)
            return;
        if (cores_[from])
            renameFileWithSeq(run_.getPath(), kCore, from, to);
        if (traces_[from])
            renameFileWithSeq(log_.getPath(), kTrace, from, to);
        cores_[to] = cores_[from];
        traces_[to] = traces_[from];
        cores_[from] = traces_[from] = nullptr;
    }

    const FSDirectoryInfo &run_;
    const FSDirectoryInfo &log_;
    const long long budget_;
    long long usage_ = 0;
    int pid_ = -1;
    const FSFileInfo *currentTrace_ = nullptr;
    const FSFileInfo *currentCore_ = nullptr;
    const FSFileInfo *traces_[kSaved] = {};
    const FSFileInfo *cores_[kSaved] = {};
};

} // namespace

int manageWorkingSpace(const std::string &runDir, const std::string &logDir, long limit,
                       unsigned int traceSize)
{
    const long long budget = static_cast<long long>(limit) - static_cast<long long>(traceSize);
    FSDirectoryInfo run(runDir);
    FSDirectoryInfo log(logDir);
    Upkeep upkeep(run, log, budget);
    upkeep.scan(sameDirectory(run.getPath(), log.getPath()));
    upkeep.trim();
    upkeep.rotateAndCompact();
    return 0;
}

} // namespace kestiv_base::detail
