// Directory listings: the directory is read once to count its entries and once more to
// record them, each entry's status read as it is recorded; entries that appear in
// between are left out, so the count never exceeds the first reading.
#include <CException.h>
#include <FSDirectoryInfo.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kestiv_base {

namespace {

constexpr size_t kPathMax = 4095;

template <class T, class... A> std::unique_ptr<T> make(A &&...args)
{
    try {
        return std::make_unique<T>(std::forward<A>(args)...);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
}

bool isDot(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

std::string withSlash(const std::string &directory)
{
    return !directory.empty() && directory.back() == '/' ? directory : directory + "/";
}

class DirHandle {
public:
    explicit DirHandle(DIR *d) : d_(d) {}
    ~DirHandle()
    {
        if (d_)
            closedir(d_);
    }
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    DIR *get() const { return d_; }

private:
    DIR *d_;
};

bool collatesBefore(const std::unique_ptr<FSFileInfo> &a, const std::unique_ptr<FSFileInfo> &b)
{
    return std::strcoll(a->getName().c_str(), b->getName().c_str()) < 0;
}

} // namespace

// ---- FSFileInfo ----------------------------------------------------------------------

struct FSFileInfo::Data {
    std::string name;
    struct stat status = {};
};

FSFileInfo::FSFileInfo(const std::string &directory, const std::string &name) : pItsData(nullptr)
{
    if (name.empty() || directory.size() + name.size() + 2 > kPathMax)
        throw CInvalidParameter();
    std::unique_ptr<Data> d = make<Data>();
    std::string path;
    try {
        path = directory.empty() ? name : withSlash(directory) + name;
        d->name = name;
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    if (stat(path.c_str(), &d->status) != 0)
        throw CBadStat(errno);
    pItsData = d.release();
}

FSFileInfo::~FSFileInfo()
{
    delete pItsData;
}

const std::string &FSFileInfo::getName() const
{
    return pItsData->name;
}

long long FSFileInfo::getSize() const
{
    return static_cast<long long>(pItsData->status.st_size);
}

time_t FSFileInfo::getModTime() const
{
    return pItsData->status.st_mtime;
}

// ---- FSDirectoryInfo -----------------------------------------------------------------

struct FSDirectoryInfo::Data {
    std::string path;
    int count = 0;
    long long usage = 0;
    std::vector<std::unique_ptr<FSFileInfo>> entries;
};

FSDirectoryInfo::FSDirectoryInfo(const std::string &path) : pItsData(nullptr)
{
    if (path.empty())
        throw CInvalidParameter();
    std::unique_ptr<Data> d = make<Data>();
    try {
        d->path = withSlash(path);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    DirHandle dir(opendir(path.c_str()));
    if (!dir.get())
        throw CBadOpenDir(errno);
    size_t counted = 0;
    while (const dirent *e = readdir(dir.get()))
        if (!isDot(e->d_name))
            ++counted;
    try {
        d->entries.reserve(counted);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    rewinddir(dir.get());
    while (d->entries.size() < counted) {
        const dirent *e = readdir(dir.get());
        if (!e)
            break;
        if (isDot(e->d_name))
            continue;
        d->entries.push_back(make<FSFileInfo>(d->path, e->d_name)); // reserved: no throw
        d->usage += d->entries.back()->getSize();
    }
    d->count = static_cast<int>(d->entries.size());
    pItsData = d.release();
}

FSDirectoryInfo::~FSDirectoryInfo()
{
    delete pItsData;
}

void FSDirectoryInfo::MostRecentOrder()
{
    std::sort(pItsData->entries.begin(), pItsData->entries.end(),
              [](const std::unique_ptr<FSFileInfo> &a, const std::unique_ptr<FSFileInfo> &b) {
                  if (a->getModTime() != b->getModTime())
                      return a->getModTime() > b->getModTime();
                  return collatesBefore(a, b);
              });
}

void FSDirectoryInfo::LexicographicalOrder()
{
    std::sort(pItsData->entries.begin(), pItsData->entries.end(), collatesBefore);
}

void FSDirectoryInfo::ReverseLexOrder()
{
    std::sort(pItsData->entries.begin(), pItsData->entries.end(),
              [](const std::unique_ptr<FSFileInfo> &a, const std::unique_ptr<FSFileInfo> &b) {
                  return collatesBefore(b, a);
              });
}

int FSDirectoryInfo::FindFileEntry(const std::string &name) const
{
    for (size_t i = 0; i < pItsData->entries.size(); ++i)
        if (pItsData->entries[i]->getName() == name)
            return static_cast<int>(i);
    return -1;
}

int FSDirectoryInfo::FindFileEntry(const std::string &prefix, const std::string &suffix) const
{
    for (size_t i = 0; i < pItsData->entries.size(); ++i) {
        const std::string &name = pItsData->entries[i]->getName();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot != prefix.size())
            continue;
        if (name.compare(0, prefix.size(), prefix) == 0 && name.compare(dot, std::string::npos, suffix) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

const std::string &FSDirectoryInfo::getPath() const
{
    return pItsData->path;
}

int FSDirectoryInfo::getNumberOfEntries() const
{
    return pItsData->count;
}

long long FSDirectoryInfo::getTotalDiskUsage() const
{
    return pItsData->usage;
}

const FSFileInfo *FSDirectoryInfo::getEntry(unsigned int index) const
{
    return index < pItsData->entries.size() ? pItsData->entries[index].get() : nullptr;
}

// ---- File operations -----------------------------------------------------------------

void deleteFile(const std::string &directory, const std::string &name)
{
    if (directory.size() > kPathMax - 1 || directory.size() + name.size() > kPathMax - 1)
        return;
    unlink((withSlash(directory) + name).c_str());
}

int renameFileWithSeq(const std::string &directory, const std::string &name, int oldSeq,
                      int newSeq)
{
    if (oldSeq > 999 || newSeq > 999)
        return -1;
    if (directory.size() > kPathMax - 1)
        return 0;
    const std::string base = withSlash(directory);
    const std::string stem = name.substr(0, name.find('.'));
    if (base.size() + stem.size() + 5 > kPathMax)
        return -1; // no room for ".<n>"
    const std::string from = base + name + (oldSeq >= 0 ? "." + std::to_string(oldSeq) : "");
    const std::string to = base + stem + (newSeq >= 0 ? "." + std::to_string(newSeq) : "");
    if (from.size() > kPathMax || to.size() > kPathMax)
        return -1;
    rename(from.c_str(), to.c_str());
    return 0;
}

} // namespace kestiv_base
