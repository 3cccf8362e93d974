// The audit log's container: the start-up check, the conversion and the rebuild, and the
// chain's link, unlink and walks. The check trusts nothing it has not verified: each
// record must be an allocated block of the map met once, with its magic, back link,
// template, body length inside its block, checksum, fields inside the record and time
// order; any failure rebuilds. The rebuild reads only bytes (the map's own structure
// may be what is damaged) and writes a fresh map beside the log, in time order.
#include "AuditLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <CException.h>

namespace auditrm {

LogSchema::~LogSchema() = default;

LogError::LogError(const char *op, const char *c, int rc)
    : std::runtime_error(std::string(op) + ": " + c), operation(op), call(c), code(rc)
{
}

namespace {

constexpr uint32_t kMapFirstBlock = 8; // the map header's first block offset
constexpr uint32_t kBlockFree = 0x80000000u;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void syncDirectory(const std::string &path)
{
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The payloads of the map's allocated blocks, by offset / 4, from the map's own chain of
// blocks (the toolkit's layout: block word 0 the previous block with bit 31 for a free
// one, word 1 the following block).
std::vector<bool> allocatedBlocks(const unsigned char *f, uint32_t total)
{
    std::vector<bool> in(total / 4 + 1, false);
    uint32_t off = ld32(f + kMapFirstBlock);
    while (off >= kFirstBlockAt && off + kBlockHeaderSize <= total) {
        const uint32_t next = ld32(f + off + 4);
        if (next <= off || next > total)
            break;
        if (!(ld32(f + off) & kBlockFree))
            in[(off + kBlockHeaderSize) / 4] = true;
        off = next;
    }
    return in;
}

// A file's bytes, read-only, for the rebuild of a file that is no usable map.
struct RawFile {
    void *bytes = MAP_FAILED;
    size_t size = 0;
    ~RawFile()
    {
        if (bytes != MAP_FAILED)
            munmap(bytes, size);
    }
};

void mapRaw(const std::string &path, RawFile &raw)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw LogError("AuditLogRccp::prepareFile", "open", errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw LogError("AuditLogRccp::prepareFile", "fstat", EINVAL);
    }
    raw.size = static_cast<size_t>(st.st_size);
    if (raw.size > 0)
        raw.bytes = mmap(nullptr, raw.size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (raw.size > 0 && raw.bytes == MAP_FAILED)
        throw LogError("AuditLogRccp::prepareFile", "mmap", errno);
}

// Appends a copy of a body that lay at file offset bodyAt of its old file to the chain of
// the new map (header h), its pointer slots moved with it; the new block's size, or 0
// when the map has no room for it.
uint32_t appendCopy(kestiv_base::CMemMap &fresh, LogHeader &h, const unsigned char *body, uint32_t length,
                    uint32_t bodyAt, const RecordShape &shape)
{
    void *p = fresh.alloc(length + kRecHeaderSize, 1);
    if (!p)
        return 0;
    unsigned char *nb = static_cast<unsigned char *>(fresh.getPtr(0));
    const uint32_t at = static_cast<uint32_t>(fresh.offset(p));
    unsigned char *copy = nb + at + kRecHeaderSize;
    memcpy(copy, body, length);
    relocate(copy, shape, static_cast<int64_t>(at + kRecHeaderSize) - static_cast<int64_t>(bodyAt));
    RecordHeader r;
    r.magic = kMagicAud2;
    r.prev = h.last;
    r.bodyLength = length;
    r.checksum = chkSum(copy, length);
    writeRecordHeader(nb + at, r);
    if (h.last)
        st32(nb + h.last + kRecNext, at);
    else
        h.first = at;
    h.last = at;
    return static_cast<uint32_t>(fresh.getBlkSize(p));
}

} // namespace

AuditLog::AuditLog(std::string path, std::string bakPath, LogSchema *schema)
    : itsPath(std::move(path)), itsBakPath(std::move(bakPath)), itsSchema(schema)
{
}

AuditLog::~AuditLog() = default;

unsigned char *AuditLog::base()
{
    return static_cast<unsigned char *>(itsMap->getPtr(0));
}

LogHeader AuditLog::header()
{
    return readLogHeader(base());
}

void AuditLog::setHeader(const LogHeader &h)
{
    writeLogHeader(base(), h);
}

RecordHeader AuditLog::record(uint32_t off)
{
    return readRecordHeader(base() + off);
}

CommonValues AuditLog::common(uint32_t off)
{
    return readCommon(base() + off + kRecHeaderSize);
}

uint32_t AuditLog::blockSize(uint32_t off)
{
    const int n = itsMap->getBlkSize(base() + off);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

void AuditLog::sync()
{
    itsMap->sync();
}

void AuditLog::openMap()
{
    itsMap = std::make_unique<kestiv_base::CMemMap>(itsPath.c_str(), kUserHeaderSize, 0, nullptr);
}

Opened AuditLog::prepare()
{
    if (!exists(itsPath) && exists(itsBakPath)) {
        if (rename(itsBakPath.c_str(), itsPath.c_str()) != 0)
            throw LogError("AuditLogRccp::prepareFile", "rename", errno);
        syncDirectory(itsPath);
        itsSchema->note("prepareFile: the log was missing, its .bak file takes its place");
    } else if (exists(itsBakPath)) {
        unlink(itsBakPath.c_str());
        itsSchema->note("prepareFile: a .bak file beside the log was removed");
    }
    try {
        openMap();
    } catch (const kestiv_base::COpenError &e) {
        if (e.getErrorCode() != EINVAL)
            throw;
        // No map at all: whatever records the bytes hold are all that is left.
        itsSchema->note("prepareFile: the log is no map; rebuilding it from its bytes");
        RawFile raw;
        mapRaw(itsPath, raw);
        rebuildFrom(static_cast<const unsigned char *>(raw.bytes), raw.bytes == MAP_FAILED ? 0 : raw.size,
                    false);
        return Opened::Rebuilt;
    }
    const LogHeader h = header();
    if (h.magic == kMagicAudt) {
        convertLog();
        return Opened::Converted;
    }
    if (h.magic == kMagicAud2) {
        if (!itsMap->isCorrupted() && checkLogOk())
            return Opened::Sound;
        recoverLog();
        return Opened::Rebuilt;
    }
    if (itsMap->getBlockCount() == 0 && !itsMap->isCorrupted()) {
        LogHeader fresh;
        fresh.magic = kMagicAud2;
        setHeader(fresh);
        sync();
        itsSchema->resetCounts();
        itsSchema->note("prepareFile: a new log");
        return Opened::Created;
    }
    // Blocks under a header that is not the log's: the header is what was damaged.
    itsSchema->note("prepareFile: the log header is damaged; rebuilding");
    rebuildFrom(base(), static_cast<uint32_t>(itsMap->getTotalSize()), false);
    return Opened::Rebuilt;
}

bool AuditLog::checkLogOk()
{
    itsSchema->resetCounts();
    if (itsMap->isCorrupted()) {
        itsSchema->note("checkLogOk: the map is damaged");
        return false;
    }
    const unsigned char *f = base();
    const uint32_t total = static_cast<uint32_t>(itsMap->getTotalSize());
    const std::vector<bool> allocated = allocatedBlocks(f, total);
    std::vector<bool> seen(allocated.size(), false);
    const LogHeader h = header();
    uint32_t prev = 0, off = h.first;
    int64_t lastTime = INT64_MIN;
    int64_t records = 0;
    const char *why = nullptr;
    while (off != 0 && !why) {
        if (off >= total || off % 4 != 0 || !allocated[off / 4] || seen[off / 4]) {
            why = "a link that is no record's block";
            break;
        }
        seen[off / 4] = true;
        const RecordHeader r = record(off);
        const uint32_t bs = blockSize(off);
        const CommonValues c = common(off);
        const RecordShape *shape = itsSchema->shapeOf(c.subsystem, c.templateId);
        if (r.magic != kMagicAud2)
            why = "a record without its magic";
        else if (r.prev != prev)
            why = "a wrong back link";
        else if (!shape)
            why = "a record of no defined subsystem and template";
        else if (r.bodyLength < shape->minBody() || bs < kBlockHeaderSize + kRecHeaderSize ||
                 r.bodyLength > bs - kBlockHeaderSize - kRecHeaderSize)
            why = "a body length that does not fit its block";
        else if (chkSum(f + off + kRecHeaderSize, r.bodyLength) != r.checksum)
            why = "a checksum that does not match";
        else if (!fieldsSound(f, off, off + kRecHeaderSize + r.bodyLength, *shape))
            why = "a field that leads outside its record";
        else if (c.time < lastTime)
            why = "a record older than its predecessor";
        else if (c.seq > static_cast<int64_t>(h.lastSeq))
            why = "a sequence number above the header's";
        if (why)
            break;
        itsSchema->countRecord(c.subsystem, c.time, bs);
        lastTime = c.time;
        ++records;
        prev = off;
        off = r.next;
    }
    if (!why && h.last != prev)
        why = "a last record that is not the chain's";
    if (!why && records != itsMap->getBlockCount())
        why = "blocks that are not in the chain";
    if (why) {
        char text[160];
        snprintf(text, sizeof text, "checkLogOk: unsound after %lld records: %s", static_cast<long long>(records), why);
        itsSchema->note(text);
        return false;
    }
    return true;
}

void AuditLog::recoverLog()
{
    itsSchema->note("recoverLog");
    rebuildFrom(base(), static_cast<uint32_t>(itsMap->getTotalSize()), header().magic == kMagicAud2);
}

void AuditLog::rebuildFrom(const unsigned char *f, uint64_t size, bool headerTrusted)
{
    unlink(itsBakPath.c_str());
    auto fresh = std::make_unique<kestiv_base::CMemMap>(itsBakPath.c_str(), kUserHeaderSize, 0, nullptr, 1);
    itsSchema->resetCounts();

    struct Kept {
        uint32_t at;
        uint32_t length;
        int64_t time;
        const RecordShape *shape;
        CommonValues common;
    };
    std::vector<Kept> kept;
    uint64_t lastSeq = headerTrusted && size >= kFirstBlockAt ? readLogHeader(f).lastSeq : 0;
    // Word by word: a record is kept only whole, sound and of a defined template, and the
    // scan goes on after it.
    for (uint64_t pos = kFirstBlockAt; pos + kRecHeaderSize + kMinBody <= size; pos += 4) {
        if (ld32(f + pos) != kMagicAud2)
            continue;
        const uint32_t length = ld32(f + pos + kRecLength);
        if (length < kMinBody || pos + kRecHeaderSize + length > size)
            continue;
        if (chkSum(f + pos + kRecHeaderSize, length) != ld32(f + pos + kRecChecksum))
            continue;
        const CommonValues c = readCommon(f + pos + kRecHeaderSize);
        const RecordShape *shape = itsSchema->shapeOf(c.subsystem, c.templateId);
        if (!shape || length < shape->minBody())
            continue;
        const uint32_t at = static_cast<uint32_t>(pos);
        if (!fieldsSound(f, at, at + kRecHeaderSize + length, *shape))
            continue;
        kept.push_back({at, length, c.time, shape, c});
        if (c.seq > static_cast<int64_t>(lastSeq))
            lastSeq = static_cast<uint64_t>(c.seq);
        pos += kRecHeaderSize + length - 4;
    }
    // Time order; records of one time keep the order in which the file held them.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) { return a.time < b.time; });

    LogHeader h;
    h.magic = kMagicAud2;
    h.lastSeq = lastSeq;
    for (const Kept &k : kept) {
        const uint32_t size = appendCopy(*fresh, h, f + k.at + kRecHeaderSize, k.length, k.at + kRecHeaderSize, *k.shape);
        if (!size) {
            fresh.reset();
            unlink(itsBakPath.c_str());
            throw LogError("AuditLogRccp::recoverLog", "CMemMap::alloc", 0);
        }
        itsSchema->countRecord(k.common.subsystem, k.time, size);
    }
    writeLogHeader(static_cast<unsigned char *>(fresh->getPtr(0)), h);
    fresh->sync();
    replaceWithBak(std::move(fresh));
    char text[96];
    snprintf(text, sizeof text, "recoverLog: %zu records kept", kept.size());
    itsSchema->note(text);
}

void AuditLog::convertLog()
{
    itsSchema->note("convertLog");
    unlink(itsBakPath.c_str());
    auto fresh = std::make_unique<kestiv_base::CMemMap>(itsBakPath.c_str(), kUserHeaderSize, 0, nullptr, 1);
    itsSchema->resetCounts();
    const unsigned char *f = base();
    const uint32_t total = static_cast<uint32_t>(itsMap->getTotalSize());
    const LogHeader old = header();
    LogHeader h;
    h.magic = kMagicAud2;
    h.lastSeq = old.lastSeq;
    std::vector<bool> seen(total / 4 + 1, false);
    uint32_t prev = 0, off = old.first;
    int64_t visited = 0, dropped = 0;
    while (off != 0) {
        if (off >= total || off % 4 != 0 || off < kFirstBlockAt + kBlockHeaderSize || seen[off / 4])
            break;
        const int bs = itsMap->getBlkSize(const_cast<unsigned char *>(f) + off);
        if (bs < static_cast<int>(kBlockHeaderSize + kOldLinks + kMinBody))
            break;
        if (ld32(f + off + 4) != prev)
            break;
        const uint32_t next = ld32(f + off);
        const uint32_t length = static_cast<uint32_t>(bs) - kBlockHeaderSize - kOldLinks;
        const CommonValues c = readCommon(f + off + kOldLinks);
        const RecordShape *shape = itsSchema->shapeOf(c.subsystem, c.templateId);
        if (!shape || length < shape->minBody())
            break;
        seen[off / 4] = true;
        ++visited;
        // The body seen as a record of the current form begins 12 bytes earlier.
        if (!fieldsSound(f, off + kOldLinks - kRecHeaderSize, off + kOldLinks + length, *shape)) {
            ++dropped;
        } else {
            const uint32_t size = appendCopy(*fresh, h, f + off + kOldLinks, length, off + kOldLinks, *shape);
            if (!size) {
                fresh.reset();
                unlink(itsBakPath.c_str());
                throw LogError("AuditLogRccp::convertLog", "CMemMap::alloc", 0);
            }
            if (c.seq > static_cast<int64_t>(h.lastSeq))
                h.lastSeq = static_cast<uint64_t>(c.seq);
            itsSchema->countRecord(c.subsystem, c.time, size);
        }
        prev = off;
        off = next;
    }
    writeLogHeader(static_cast<unsigned char *>(fresh->getPtr(0)), h);
    fresh->sync();
    replaceWithBak(std::move(fresh));
    char text[96];
    snprintf(text, sizeof text, "convertLog: %lld records visited, %lld dropped", static_cast<long long>(visited),
             static_cast<long long>(dropped));
    itsSchema->note(text);
}

void AuditLog::replaceWithBak(std::unique_ptr<kestiv_base::CMemMap> fresh)
{
    itsMap.reset();
    // One atomic step: at every moment the log's name holds a whole log (the old or the
    // new one), and a lone ".bak" is complete.
    if (rename(itsBakPath.c_str(), itsPath.c_str()) != 0)
        throw LogError("AuditLogRccp::prepareFile", "rename", errno);
    syncDirectory(itsPath);
    itsMap = std::move(fresh);
}

uint32_t AuditLog::allocRecord(uint32_t size, bool mayGrow)
{
    void *p = nullptr;
    if (itsMap->getFreeSize() >= static_cast<int>(size)) {
        p = itsMap->alloc(size, 0);
        if (!p) {
            itsMap->compress(0);
            p = itsMap->alloc(size, 0);
        }
    }
    if (!p && mayGrow)
        p = itsMap->alloc(size, 1);
    return p ? static_cast<uint32_t>(itsMap->offset(p)) : 0;
}

void AuditLog::linkByTime(uint32_t off, int64_t time)
{
    unsigned char *f = base();
    LogHeader h = header();
    // The newest record not after this one; records arriving in time order stop at once.
    uint32_t after = h.last;
    while (after != 0 && readCommon(f + after + kRecHeaderSize).time > time)
        after = ld32(f + after + kRecPrev);
    const uint32_t before = after ? ld32(f + after + kRecNext) : h.first;
    st32(f + off + kRecPrev, after);
    st32(f + off + kRecNext, before);
    if (after)
        st32(f + after + kRecNext, off);
    else
        h.first = off;
    if (before)
        st32(f + before + kRecPrev, off);
    else
        h.last = off;
    setHeader(h);
}

int64_t AuditLog::placeRecord(uint32_t off, uint32_t size, CommonValues common, const RecordShape &shape,
                              const zt_value_t *values)
{
    LogHeader h = header();
    common.seq = static_cast<int64_t>(h.lastSeq + 1);
    writeRecord(base(), off, size, common, shape, values);
    h.lastSeq = static_cast<uint64_t>(common.seq);
    setHeader(h);
    linkByTime(off, common.time);
    return common.seq;
}

uint32_t AuditLog::removeRecord(uint32_t off)
{
    unsigned char *f = base();
    LogHeader h = header();
    const uint32_t next = ld32(f + off + kRecNext), prev = ld32(f + off + kRecPrev);
    if (prev)
        st32(f + prev + kRecNext, next);
    else
        h.first = next;
    if (next)
        st32(f + next + kRecPrev, prev);
    else
        h.last = prev;
    setHeader(h);
    const uint32_t size = blockSize(off);
    st32(f + off + kRecMagic, 0);
    st32(f + off + kRecLength, 0);
    itsMap->free(f + off);
    return size;
}

void AuditLog::scan(int64_t subsystem, int64_t templateId, int mode, const Visit &fn)
{
    if (mode == 1)
        itsSchema->resetTimes(subsystem);
    uint32_t off = header().first;
    while (off != 0) {
        const RecordHeader r = record(off);
        const CommonValues c = common(off);
        const bool covered = (subsystem < 0 || c.subsystem == subsystem) &&
                             (templateId < 0 || c.templateId == templateId);
        if (covered && !fn(off, c) && mode == 1)
            itsSchema->updateTimes(c.subsystem, c.time);
        off = r.next;
    }
}

void AuditLog::scanAllRecords(int mode, const Visit &fn)
{
    scan(-1, -1, mode, fn);
}

void AuditLog::scanSSRecords(uint32_t subsystem, int mode, const Visit &fn)
{
    scan(subsystem, -1, mode, fn);
}

void AuditLog::scanTPRecords(uint32_t subsystem, uint32_t templateId, int mode, const Visit &fn)
{
    scan(subsystem, templateId, mode, fn);
}

} // namespace auditrm
