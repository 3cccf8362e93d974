// "QOR.FileSystem": the harvest that keeps one row per ext2/ext3 partition (stored rows
// matched to the kernel's partitions by Dev; new ones added, vanished ones undefined,
// changed values written and announced), the usage and state reports, and the mount and
// unmount behind online, offline and reset, whose outcome shows only in OpState.
#include "FileSystemRccp.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>

#include <RMValue.h>
#include <rm_pkgerr.h>

#include "FSrmMessages.h"

using namespace kestiv_rmf;

namespace fsrm {

namespace {

enum : unsigned int {
    kTraceHarvest = 400,
    kTraceMount = 401,
    kTraceReport = 402,
    kTraceError = 403,
    kTraceConv = 404,
};

constexpr const char kFstab[] = "/etc/fstab";
constexpr const char kMtab[] = "/etc/mtab";
constexpr const char kMounts[] = "/proc/mounts";
constexpr const char kPartitions[] = "/proc/partitions";
// The cap is 1048576 bytes, which is 128 full reads of the 8192-byte buffer in readSystemFile.
constexpr size_t kMaxFile = 1 << 20;

zt_uint32_t g_one = 1;

RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};

#define PA(name, type, props) {const_cast<char *>(name), type, nullptr, nullptr, 0, props}
// Rows are indexed by attribute id, as in persResAttrs[FS_MANUAL_MODE], and kVarieties below runs
// parallel to them. A row that is moved or inserted must move in both tables and in the ids
// together. Bit 0x20 of the last column is what setAttributeValues tests for read-only.
RMPersAttrDef persResAttrs[FS_PERS_COUNT] = {
    PA("ResourceHandle", ZT_RSRC_HANDLE_PTR, 0x32), PA("Name", ZT_CHAR_PTR, 0x27),
    PA("Variety", ZT_UINT32, 0x32),                 PA("NodeIDs", ZT_UINT64_ARRAY, 0x2a),
    PA("ResourceType", ZT_UINT32, 0x32),            PA("MountPoint", ZT_CHAR_PTR, 0x33),
    PA("MountDir", ZT_CHAR_PTR, 0x33),              PA("Dev", ZT_CHAR_PTR, 0x33),
    PA("Vfs", ZT_CHAR_PTR, 0x33),                   PA("Log", ZT_CHAR_PTR, 0x33),
    PA("Mount", ZT_CHAR_PTR, 0x33),                 PA("Permissions", ZT_CHAR_PTR, 0x33),
    PA("Account", ZT_CHAR_PTR, 0x33),               PA("Type", ZT_CHAR_PTR, 0x33),
    PA("Size", ZT_UINT64, 0x33),                    PA("Frag", ZT_UINT32, 0x33),
    PA("Nbpi", ZT_UINT32, 0x33),                    PA("Compress", ZT_CHAR_PTR, 0x33),
    PA("Bf", ZT_CHAR_PTR, 0x33),                    PA("Ag", ZT_UINT32, 0x33),
    PA("AgBlkSize", ZT_UINT32, 0x33),               PA("FsState", ZT_CHAR_PTR, 0x33),
    PA("ErrorsBehavior", ZT_CHAR_PTR, 0x33),        PA("ReservedBlock", ZT_UINT32, 0x33),
    PA("MountCount", ZT_UINT32, 0x33),              PA("MaxMntCount", ZT_INT32, 0x33),
    PA("NoDev", ZT_CHAR_PTR, 0x33),                 PA("NoSuid", ZT_CHAR_PTR, 0x33),
    PA("DumpInterval", ZT_UINT32, 0x33),            PA("FsckPass", ZT_UINT32, 0x33),
    PA("BlockSize", ZT_UINT32, 0x33),               PA("ManualMode", ZT_UINT32, 0x31),
};
#undef PA

// The varieties of each persistent resource attribute (bit n: variety n).
constexpr unsigned int kVarieties[FS_PERS_COUNT] = {
    0x7e, 0x7e, 0x7e, 0x70, 0x7e, 0x7e, 0x7e, 0x7e, 0x7e, 0x36, 0x36, 0x7e, 0x36, 0x36, 0x7e, 0x12,
    0x12, 0x12, 0x12, 0x12, 0x24, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x70,
};

// The position is the id: addResources reports id 0 and deleteResources id 1, so the order of
// these rows matters.
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 0},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 0},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 0},
};
// Indexed by the FS_ ids of the dynamic attributes. The fourth column decides how
// startMonitoringResourceAttrs registers an attribute with the monitor, and the second is the type
// put on every reported value.
RMDynAttrDef dynResAttrs[FS_DYN_COUNT] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 0},
    {const_cast<char *>("OpState"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("PercentTotUsed"), ZT_INT32, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("PercentINodeUsed"), ZT_INT32, nullptr, DIZ_QUANTITY, 1},
};

// Message 0: a common error of the resource manager API.
const rmsk::ErrorTable kErrors = {{0x10006, 0}, {0x10005, 0}, {0x18004, 7}, {0x10014, 0}, {0x10008, 0}};
constexpr rmsk::ErrorCode kNotOfVariety = {0x10015, 0};
constexpr rmsk::ErrorCode kBadResId = {0x18000, 1};

const rmsk::ClassValues kValues = {
    "QOR.FileSystem", persClassAttrs, 1, persResAttrs, FS_PERS_COUNT, dynClassAttrs, 3, dynResAttrs, FS_DYN_COUNT,
    2,                FS_CONFIG_CHANGED, true, false, kErrors,
};

// Callback for partitionValues, whose context argument goes unused here; reportDynAttributeValues
// calls it directly. An empty directory or a failed statfs gives back the FsStat as constructed,
// with ok not set by this function. bfree counts the blocks kept back for root as well, bavail
// those an ordinary user can still take, so the two are kept apart.
FsStat statOf(const std::string &dir, void *)
{
    FsStat s;
    struct statfs st;
    if (dir.empty() || statfs(dir.c_str(), &st) != 0)
        return s;
    s.ok = true;
    s.blocks = st.f_blocks;
    s.bfree = st.f_bfree;
    s.bavail = st.f_bavail;
    s.files = st.f_files;
    s.ffree = st.f_ffree;
    s.bsize = static_cast<uint64_t>(st.f_bsize);
    return s;
}

// The objects of the class, each reserved until the list goes.
struct Held {
    // Reserving inside the walk means each pointer is held before the walk moves on, so the list
    // can be used after enumerateRcps has returned. The destructor drops the reservations on every
    // way out, an exception in harvest included.
    std::vector<RMRcp *> rcps;
    explicit Held(RMRccp *rccp)
    {
        rccp->enumerateRcps(
            [](void *arg, RMRcp *rcp, int) {
                rcp->reserve();
                static_cast<std::vector<RMRcp *> *>(arg)->push_back(rcp);
                return 1;
            },
            &rcps);
    }
    ~Held()
    {
        for (RMRcp *r : rcps)
            r->unreserve();
    }
};

// Plain function for the schedule, which takes a function and an argument rather than a method.
// Passing 1 makes each run book the next one.
void stubHarvest(void *rccp)
{
    static_cast<FileSystemRccp *>(rccp)->harvest(1);
}

// The value points into the string just pushed, so *strings must outlive it and must not
// reallocate: moving a short string, whose characters sit inside the object, would leave the
// pointer dangling. findExtAttrs pushes ten strings, within the 16 it reserves.
rm_attribute_value_t stringValue(int id, std::vector<std::string> *strings, const std::string &s)
{
    rm_attribute_value_t v{};
    v.rm_attribute_id = id;
    v.rm_data_type = ZT_CHAR_PTR;
    strings->push_back(s);
    v.rm_value.ptr_char = const_cast<char *>(strings->back().c_str());
    return v;
}
rm_attribute_value_t u32Value(int id, zt_uint32_t x)
{
    rm_attribute_value_t v{};
    v.rm_attribute_id = id;
    v.rm_data_type = ZT_UINT32;
    v.rm_value.val_uint32 = x;
    return v;
}

// Compares by the type of the new value, not of the column. A null string equals an empty one, so
// a column that was never filled is not taken for a change. Types without a case fall to the
// 32-bit comparison, which would be meaningless for handles and arrays; harvest skips those ids
// before calling.
bool sameValue(const rm_attribute_value_t &a, const zt_value_t &stored)
{
    switch (a.rm_data_type) {
    case ZT_CHAR_PTR:
        return strcmp(a.rm_value.ptr_char ? a.rm_value.ptr_char : "", stored.ptr_char ? stored.ptr_char : "") == 0;
    case ZT_UINT64:
        return a.rm_value.val_uint64 == stored.val_uint64;
    case ZT_INT32:
        return a.rm_value.val_int32 == stored.val_int32;
    default:
        return a.rm_value.val_uint32 == stored.val_uint32;
    }
}

} // namespace

const rmsk::ClassValues &fileSystemValues()
{
    return kValues;
}

// Tells whether an attribute exists for resources of a variety. The Log row has mask 0x36, bits 1,
// 2, 4 and 5, so variety 4 gives true and variety 3 gives false. The range tests come first
// because they guard the table index and keep the shift below the width of the mask.
bool ofVariety(int id, unsigned int variety)
{
    return id >= 0 && id < FS_PERS_COUNT && variety < 32 && (kVarieties[id] & (1u << variety)) != 0;
}

// Reads to the end instead of asking for the size first, since files under /proc report a size of
// 0. *ok tells only whether the file could be opened, which lets a caller tell a missing file from
// an empty one; ok itself may be null.
std::string readSystemFile(const char *path, bool *ok)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (ok)
        *ok = fd >= 0;
    if (fd < 0)
        return text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal that arrives before any data is no end of file, so the read is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, a read error and a chunk that would pass the cap all stop here; what was
        // gathered before is still returned.
        if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxFile)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// ---- the class ----

FileSystemRccp::FileSystemRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp), itsFirst(true), itsToUtf8(nullptr), itsToSys(nullptr), itsMonitor(nullptr),
      itsSchedule(nullptr)
{
    // Without this the process stays in the "C" locale and nl_langinfo would name that locale's
    // code set instead of the one the environment asks for.
    setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    static const char *const texts[] = {"Iconv - required memory could not be allocated",
                                        "Iconv - some system resource is not available",
                                        "Iconv - invalid arguments ere specified",
                                        "Iconv - conversion between system codeset and UTF-8 is not supported"};
    // Direction 4 opens the converter to UTF-8 and 5 the one back to the system code set. A
    // failure is not fatal: the converter stays null, convert answers 17 for it, and toSys and
    // toUtf8 hand their input back unchanged.
    for (int dir : {4, 5}) {
        cu_iconv_t *conv = dir == 4 ? &itsToUtf8 : &itsToSys;
        const int rc = cu_iconv_open_1(codeset, dir, conv);
        if (rc != 0) {
            *conv = nullptr;
            // Codes 15 to 18 map to texts[0] to texts[3]; 17, for example, gives "invalid
            // arguments". The range test keeps other codes from indexing outside the array.
            rmsk::traceText(kTraceConv, "%s", rc >= 15 && rc <= 18 ? texts[rc - 15] : "Iconv - failed");
        }
    }
    // The stored rows become objects first, since harvest walks the objects to compare and report
    // them. The schedule must exist before harvest(1), which books no next run while itsSchedule
    // is null.
    loadResources();
    itsMonitor = new RMMonitor();
    itsSchedule = new RMSchedule();
    harvest(1);
}

FileSystemRccp::~FileSystemRccp()
{
    // The schedule first: its thread may be in a harvest, which it finishes.
    deleteExact(itsSchedule);
    itsSchedule = nullptr;
    deleteExact(itsMonitor);
    itsMonitor = nullptr;
    if (itsToUtf8)
        cu_iconv_close_1(itsToUtf8);
    if (itsToSys)
        cu_iconv_close_1(itsToSys);
}

// Builds the object for a handle, both for rows loaded at start and for a resource being added.
// ManualMode and Variety are read from the row by key; a stored variety of 0 is replaced by
// kVariety, because ofVariety finds no attribute for variety 0.
rmsk::Rcp *FileSystemRccp::makeRcp(zt_resource_handle_t *handle)
{
    zt_value_t mode, variety;
    mode.val_uint64 = 0;
    variety.val_uint64 = 0;
    variety.val_uint32 = kVariety;
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    try {
        // The names come from persResAttrs, so the columns asked for cannot drift from the table's
        // definition. names and places must keep the same order.
        char *names[2] = {persResAttrs[FS_MANUAL_MODE].pName, persResAttrs[FS_VARIETY].pName};
        zt_value_t *places[2] = {&mode, &variety};
        getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, places, 2);
    } catch (...) {
        // A row being added has no values yet: a new resource's.
        mode.val_uint32 = 0;
        variety.val_uint32 = kVariety;
    }
    return new FileSystemRcp(handle, this, variety.val_uint32 ? variety.val_uint32 : kVariety, mode.val_uint32);
}

// Makes an error that the caller owns and must release with cu_rel_error_1. Message number 0
// selects the common text of the resource manager API; another number selects a message of this
// program's own catalogue, with the optional name as its insert.
cu_error_t *FileSystemRccp::errorOf(const rmsk::ErrorCode &which, const char *name)
{
    if (which.message == 0)
        return pkg_common_error(which.code, "FileSystem", nullptr);
    return pkg_error(which.code, which.message, "FileSystem", nullptr, name ? name : "");
}

// The answer goes out after the harvest has ended, so the requester sees refreshed rows. Passing 0
// keeps this extra run from booking another one beside the regular chain.
void FileSystemRccp::refreshConfig(RMSimpleResponse *response)
{
    harvest(0);
    response->simpleResponse(nullptr);
}

namespace {

// Shared by both directions. Returns 0 with a string in *out that the caller must free, or an
// error code; *out is cleared first, so freeing it is right on every path. A null input is
// converted as an empty string.
int convert(cu_iconv_t conv, const char *in, char **out)
{
    *out = nullptr;
    if (!conv)
        return 17;
    unsigned int inLength = 0, outLength = 0;
    const int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(in ? in : ""), &inLength, out, &outLength);
    if (rc != 0)
        rmsk::traceText(kTraceConv, "Conversion of \"%s\" failed", in ? in : "");
    return rc;
}

} // namespace

int FileSystemRccp::convSysToUtf8(const char *in, char **out)
{
    return convert(itsToUtf8, in, out);
}

int FileSystemRccp::convUtf8ToSys(const char *in, char **out)
{
    return convert(itsToSys, in, out);
}

// Falls back to the unconverted text when conversion fails, so a device or path that is plain
// ASCII still works without a converter.
std::string FileSystemRccp::toSys(const std::string &utf8)
{
    char *out = nullptr;
    const int rc = convUtf8ToSys(utf8.c_str(), &out);
    std::string s = rc == 0 && out ? out : utf8;
    free(out);
    return s;
}

std::string FileSystemRccp::toUtf8(const std::string &sys)
{
    char *out = nullptr;
    const int rc = convSysToUtf8(sys.c_str(), &out);
    std::string s = rc == 0 && out ? out : sys;
    free(out);
    return s;
}

// Decides whether a device holds an ext file system and fills *sb from it. A result of kExtOk
// means that the superblock was read in full, parsed and accepted; after any other result the
// contents of *sb should not be used.
int FileSystemRccp::isExt(const std::string &dev, Superblock *sb)
{
    struct stat st;
    // The type is checked before the open, so a path that is missing or is not a block device is
    // turned away without being opened.
    if (stat(dev.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        rmsk::traceText(kTraceHarvest, "    \"%s\" is not supported", dev.c_str());
        return kExtNoRead;
    }
    const int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        rmsk::traceText(kTraceHarvest, "    \"%s\" is not supported", dev.c_str());
        return kExtNoOpen;
    }
    unsigned char buf[kSuperblockSize];
    // pread takes the offset with the call, so no seek is needed. A short read is refused, since
    // parseSuperblock is handed the whole buffer.
    const ssize_t n = pread(fd, buf, sizeof buf, kSuperblockOffset);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof buf) || !parseSuperblock(buf, sizeof buf, sb)) {
        rmsk::traceText(kTraceHarvest, "    \"%s\" is not supported", dev.c_str());
        return kExtNoRead;
    }
    const int rc = checkSuperblock(*sb);
    if (rc != kExtOk) {
        rmsk::traceText(kTraceHarvest, "    \"%s\" is not supported", dev.c_str());
        // A missing magic number is renamed to kExtNotExt here, and findExtAttrs turns it back
        // into kExtNoMagic for harvest. Both mappings have to change together.
        return rc == kExtNoMagic ? kExtNotExt : rc;
    }
    rmsk::traceText(kTraceHarvest, "    \"%s\" is an %s file system", dev.c_str(), extType(*sb));
    return kExtOk;
}

// Copies handle, name and device out of every row, so harvest can add and delete rows afterwards
// without its list depending on row positions. An exception is passed on to harvest once the
// metadata has been released.
std::vector<FileSystemRccp::Stored> FileSystemRccp::getTableList()
{
    std::vector<Stored> list;
    RMTableMetadata *meta = getTable()->getMetadata(0);
    try {
        const int rows = meta ? meta->number_of_rows : 0;
        for (int i = 0; i < rows; ++i) {
            zt_value_t h, n, d;
            h.ptr_rsrc_handle = nullptr;
            n.ptr_char = d.ptr_char = nullptr;
            getTable()->getFieldsByIndexV(i, 3, "ResourceHandle", &h, "Name", &n, "Dev", &d);
            // A row without a handle cannot be matched to an object or deleted by key, so it is
            // left out. The fetched values belong to this loop and are freed whether or not the
            // row was taken.
            if (h.ptr_rsrc_handle) {
                Stored s;
                s.handle = *h.ptr_rsrc_handle;
                s.name = n.ptr_char ? n.ptr_char : "";
                s.dev = d.ptr_char ? d.ptr_char : "";
                list.push_back(std::move(s));
            }
            free(h.ptr_rsrc_handle);
            free(n.ptr_char);
            free(d.ptr_char);
        }
    } catch (...) {
        getTable()->freeMetadata(meta);
        throw;
    }
    getTable()->freeMetadata(meta);
    rmsk::traceText(kTraceHarvest, "Number of file systems in registry table=%d", static_cast<int>(list.size()));
    return list;
}

// Gathers the current values of one partition. On success it returns their number, 19 with the
// size and block size and 17 without; on failure it returns a kExt code and leaves *out untouched.
// The values point into *strings, so the caller has to keep both vectors together.
int FileSystemRccp::findExtAttrs(bool newResource, const std::string &devSys, std::vector<rm_attribute_value_t> *out,
                                 std::vector<std::string> *strings)
{
    Superblock sb;
    const int rc = isExt(devSys, &sb);
    if (rc != kExtOk)
        return rc == kExtNotExt ? kExtNoMagic : rc;
    // A missing fstab is traced but does not end the work: the values are then derived from an
    // empty table and from what is mounted.
    bool haveFstab = false;
    const std::string fstab = readSystemFile(kFstab, &haveFstab);
    if (!haveFstab)
        rmsk::traceText(kTraceHarvest, "Cannot open file \"%s\"", kFstab);
    const PartitionValues v =
        partitionValues(devSys, sb, fstab, readSystemFile(kMtab), readSystemFile(kMounts), statOf, nullptr);
    // Every string value lives in *strings until the values are used: reserve so that no
    // push moves them.
    strings->reserve(strings->size() + 16);
    // Name, device and the two paths are stored in UTF-8. harvest matches rows to partitions by
    // the UTF-8 form of Dev, so storing the system form would make a device with non-ASCII
    // characters look new each time.
    out->push_back(stringValue(FS_NAME, strings, toUtf8(v.name)));
    out->push_back(stringValue(FS_MOUNT_POINT, strings, toUtf8(v.mountPoint)));
    out->push_back(stringValue(FS_DEV, strings, toUtf8(v.dev)));
    out->push_back(stringValue(FS_VFS, strings, v.vfs));
    out->push_back(stringValue(FS_FS_STATE, strings, v.fsState));
    out->push_back(stringValue(FS_ERRORS_BEHAVIOR, strings, v.errorsBehavior));
    out->push_back(u32Value(FS_RESERVED_BLOCK, v.reservedBlock));
    out->push_back(u32Value(FS_MOUNT_COUNT, v.mountCount));
    rm_attribute_value_t max{};
    max.rm_attribute_id = FS_MAX_MNT_COUNT;
    max.rm_data_type = ZT_INT32;
    max.rm_value.val_int32 = v.maxMntCount;
    out->push_back(max);
    out->push_back(u32Value(FS_DUMP_INTERVAL, v.dumpInterval));
    out->push_back(u32Value(FS_FSCK_PASS, v.fsckPass));
    out->push_back(stringValue(FS_MOUNT_DIR, strings, toUtf8(v.mountDir)));
    out->push_back(stringValue(FS_PERMISSIONS, strings, v.permissions));
    out->push_back(stringValue(FS_NO_DEV, strings, v.noDev));
    out->push_back(stringValue(FS_NO_SUID, strings, v.noSuid));
    // An unmounted partition keeps the size and block size last seen mounted, but for a
    // new resource or at the first harvest of the process.
    if (v.mounted || newResource || itsFirst) {
        // Leaving the two out is what preserves them: harvest compares just the values it is
        // given, so an absent one never overwrites its column. A partition of 16384 KB keeps that
        // Size after an unmount, but gets 0 if the daemon restarts while it is unmounted.
        rm_attribute_value_t size{};
        size.rm_attribute_id = FS_SIZE;
        size.rm_data_type = ZT_UINT64;
        size.rm_value.val_uint64 = v.mounted ? v.usage.sizeKb : 0;
        out->push_back(size);
        out->push_back(u32Value(FS_BLOCK_SIZE, v.mounted ? v.usage.blockSize : 0));
    }
    out->push_back(u32Value(FS_RESOURCE_TYPE, 1));
    out->push_back(u32Value(FS_VARIETY, kVariety));
    return static_cast<int>(out->size());
}

// Adds one resource from the values of findExtAttrs plus the two columns that function does not
// supply, NodeIDs and ManualMode. An exception is traced and ends here, so harvest goes on with
// the next partition.
void FileSystemRccp::addResources(std::vector<rm_attribute_value_t> &values)
{
    zt_uint64_t nodeId = getRmcp()->getNodeId();
    zt_array_t *nodes = RMMakeArray(ZT_UINT64, 1, &nodeId);
    rm_attribute_value_t added[2]{};
    added[0].rm_attribute_id = FS_NODEIDS;
    added[0].rm_data_type = ZT_UINT64_ARRAY;
    added[0].rm_value.ptr_array = nodes;
    added[1] = u32Value(FS_MANUAL_MODE, 0);
    std::string dev, mountPoint;
    // Device and mount point are picked out by id rather than by position, so the order in
    // findExtAttrs can change freely.
    for (const rm_attribute_value_t &v : values) {
        if (v.rm_attribute_id == FS_DEV)
            dev = v.rm_value.ptr_char;
        else if (v.rm_attribute_id == FS_MOUNT_POINT)
            mountPoint = v.rm_value.ptr_char;
    }
    zt_resource_handle_t handle;
    try {
        rmsk::Rcp *rcp = addResource(values.data(), static_cast<unsigned int>(values.size()), added, 2, &handle);
        // Gives the new object its device and mount point at once, so its traces can name the
        // device before the first online or offline reads the row.
        static_cast<FileSystemRcp *>(rcp)->saveMountInfo(dev, mountPoint);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(kTraceError, "addResources", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        free(nodes);
        return;
    }
    free(nodes);
    // Id 0 is ResourceDefined in dynClassAttrs.
    int id = 0;
    reportDynAttributeValues(&id, 1, nullptr);
}

// Removes resources whose partition is gone. The row goes first and the object after it: if the
// row cannot be deleted the object stays, and the next harvest finds the row unmatched and tries
// again.
void FileSystemRccp::deleteResources(const std::vector<zt_resource_handle_t> &handles)
{
    rmsk::UndefinedHandles bound(this);
    int deleted = 0;
    for (zt_resource_handle_t h : handles) {
        RMRcp *rcp = findRcpByHandle(&h);
        if (!rcp) {
            cu_error_t *err = pkg_error(0x10008, 4, "deleteResources", nullptr);
            cu_rel_error_1(err);
            continue;
        }
        try {
            getTable()->deleteRows("ResourceHandle == $RH", &h);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            rmsk::traceError(kTraceError, "deleteResources", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
            continue;
        }
        // Asked before deleteRcp, while the object is still there. The handles are collected and
        // flushed once after the loop.
        if (rcp->isBoundTo())
            bound.add(&h);
        rcp->deleteRcp();
        ++deleted;
    }
    if (deleted > 0) {
        // Id 1 is ResourceUndefined. It is reported once for the whole batch: three vanished
        // partitions give one report, and none if every deletion failed.
        int id = 1;
        reportDynAttributeValues(&id, 1, nullptr);
    }
    bound.flush();
}

// Runs from the constructor, from refreshConfig and from the schedule's thread. The steps depend
// on their order: list the rows, list the partitions, add and delete the difference, compare the
// values of the rest, then report states. A nonzero schedule books the next run at the end.
int FileSystemRccp::harvest(int schedule)
{
    // Held for the whole run, so two harvests cannot both see a partition as new and add it twice.
    // The mutex is not recursive: nothing called from here may call harvest again.
    std::lock_guard<std::mutex> one(itsHarvestLock);
    int result = 0;
    try {
        // Listed before anything is added, so the deletion step below looks at rows that existed
        // when the run began.
        std::vector<Stored> stored = getTableList();
        bool ok = false;
        const std::string text = readSystemFile(kPartitions, &ok);
        if (!ok) {
            rmsk::traceText(kTraceHarvest, "Cannot open file \"%s\"", kPartitions);
            return kExtNoOpen;
        }
        // The current partitions (system code set) and their UTF-8 names.
        std::vector<std::pair<std::string, std::string>> current;
        for (const std::string &name : partitionNames(text)) {
            // The kernel lists bare names, so sda1 becomes /dev/sda1. Whole disks, swap and other
            // file systems drop out at isExt.
            const std::string dev = "/dev/" + name;
            Superblock sb;
            if (isExt(dev, &sb) == kExtOk)
                current.emplace_back(dev, toUtf8(dev));
        }
        rmsk::traceText(kTraceHarvest, "Number of current file systems=%d", static_cast<int>(current.size()));

        // compareList
        std::vector<std::pair<std::string, std::string>> toAdd;
        for (const auto &c : current) {
            bool known = false;
            // The search does not stop at the first hit: if two rows carry the same device, both
            // are marked and neither is deleted below.
            for (Stored &s : stored) {
                if (s.dev == c.second) {
                    s.matched = known = true;
                }
            }
            if (!known) {
                toAdd.push_back(c);
                rmsk::traceText(kTraceHarvest, "New resource \"%s\" found.", c.second.c_str());
            }
        }
        std::vector<zt_resource_handle_t> toDelete;
        for (const Stored &s : stored) {
            // Unmatched means that the device is no longer listed or no longer passes isExt, so
            // reformatting a partition to another type also removes its resource.
            if (!s.matched) {
                toDelete.push_back(s.handle);
                rmsk::traceText(kTraceHarvest, "Resource \"%s\" to be deleted.", s.dev.c_str());
            }
        }
        rmsk::traceText(kTraceHarvest, "numOfNew=%d, numOfLast=%d", static_cast<int>(current.size()),
                        static_cast<int>(stored.size()));
        rmsk::traceText(kTraceHarvest, "numOfAdd=%d, numOfDelete=%d", static_cast<int>(toAdd.size()),
                        static_cast<int>(toDelete.size()));

        std::vector<std::string> added;
        // Both vectors are made anew for each partition and outlive addResources, which reads the
        // strings through the values' pointers.
        for (const auto &a : toAdd) {
            std::vector<rm_attribute_value_t> values;
            std::vector<std::string> strings;
            const int rc = findExtAttrs(true, a.first, &values, &strings);
            // The device is read a second time in findExtAttrs, so this can fail although the
            // partition passed isExt a moment ago.
            if (rc == kExtNoOpen || rc == kExtNoRead || rc == kExtNoMagic)
                break; // the rest stay new for a later harvest
            addResources(values);
            added.push_back(a.second);
        }
        rmsk::traceText(kTraceHarvest, "numOfAdd=%d", static_cast<int>(added.size()));
        if (!toDelete.empty()) {
            deleteResources(toDelete);
            rmsk::traceText(kTraceHarvest, "numOfDelete=%d", static_cast<int>(toDelete.size()));
        }

        // The values of the known ones, compared with their rows.
        Held all(this);
        for (RMRcp *r : all.rcps) {
            auto *f = static_cast<FileSystemRcp *>(r);
            if (f->isDeleted())
                continue;
            rm_attribute_value_t cols[FS_PERS_COUNT];
            // Position equals id, which is what lets cols[id] below find the stored column for a
            // new value.
            for (int id = 0; id < FS_PERS_COUNT; ++id)
                cols[id].rm_attribute_id = id;
            cu_error_t *err = nullptr;
            if (f->readAttrs(cols, FS_PERS_COUNT, &err) != 0) {
                // A resource whose row cannot be read is passed over for this run; its columns are
                // not freed, since freeAttrs belongs to a successful read.
                cu_rel_error_1(err);
                continue;
            }
            const std::string dev = cols[FS_DEV].rm_value.ptr_char ? cols[FS_DEV].rm_value.ptr_char : "";
            const std::string name = cols[FS_NAME].rm_value.ptr_char ? cols[FS_NAME].rm_value.ptr_char : "";
            // The row's Dev is UTF-8 and is matched on second, while the device is opened by
            // first, its name in the system code set.
            const auto cur = std::find_if(current.begin(), current.end(), [&](const auto &c) { return c.second == dev; });
            // Resources added in this run are skipped, because their rows were written from fresh
            // values moments ago.
            if (std::find(added.begin(), added.end(), dev) == added.end() && cur != current.end()) {
                std::vector<rm_attribute_value_t> values;
                std::vector<std::string> strings;
                // After a failure values is empty, so the size test rejects it whatever the sign
                // of the returned code.
                if (findExtAttrs(false, cur->first, &values, &strings) > 0 && values.size() > 3) {
                    // updatePra: each new value against its stored column.
                    std::vector<rm_attribute_value_t> changed;
                    for (const rm_attribute_value_t &v : values) {
                        const int id = v.rm_attribute_id;
                        // The handle identifies the row and NodeIDs is an array; sameValue can
                        // compare neither.
                        if (id == FS_RESOURCE_HANDLE || id == FS_NODEIDS)
                            continue;
                        if (!sameValue(v, cols[id].rm_value))
                            changed.push_back(v);
                    }
                    rmsk::traceText(kTraceHarvest, "numOfValue=%d", static_cast<int>(values.size()));
                    rmsk::traceText(kTraceHarvest, "numOfNotify=%d", static_cast<int>(changed.size()));
                    if (!changed.empty()) {
                        rmsk::traceText(kTraceHarvest, "Resource \"%s\", \"%s\" had %d changes in pers attr",
                                        name.c_str(), dev.c_str(), static_cast<int>(changed.size()));
                        // Writes the changed columns, notifies subscribers and raises
                        // ConfigChanged. It must run while strings is alive, as the changed values
                        // still point into it.
                        f->setPraValues(changed.data(), static_cast<unsigned int>(changed.size()));
                    }
                }
            }
            rmsk::Rccp::freeAttrs(cols, FS_PERS_COUNT);
        }
        // So that monitors see the states found.
        for (RMRcp *r : all.rcps) {
            if (r->isDeleted())
                continue;
            // With a null response an unchanged OpState is not sent again, and attributes nobody
            // monitors are skipped, so calling this for every resource at each harvest stays quiet
            // when nothing moved.
            int ids[2] = {FS_CONFIG_CHANGED, FS_OPSTATE};
            r->reportDynAttributeValues(ids, 2, nullptr);
        }
    } catch (const std::exception &e) {
        // An exception ends the rest of this run but not the chain: control goes on to the
        // scheduling below, and the next harvest starts over from the stored rows.
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(kTraceError, "harvest", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        result = 0;
    }
    // From here on an unmounted partition keeps its stored size; see findExtAttrs.
    itsFirst = false;
    // The time is absolute, counted from the end of this run, so a slow harvest pushes the next
    // one back instead of overlapping it. Just the booked runs book a successor; otherwise every
    // refreshConfig would start one more endless chain.
    if (schedule && itsSchedule) {
        struct timespec due;
        getCurrentTime(&due);
        due.tv_sec += kHarvestSeconds;
        try {
            itsSchedule->addOperation("Harvest", stubHarvest, this, &due);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            rmsk::traceError(kTraceError, "harvest", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
        }
    }
    return result;
}

// ---- the resource ----

FileSystemRcp::FileSystemRcp(const zt_resource_handle_t *handle, FileSystemRccp *rccp, unsigned int variety,
                             zt_uint32_t manualMode)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsManualMode(manualMode), itsPending(0), itsInProgress(false),
      itsLastReported(0), itsInfoKnown(false)
{
    // ofVariety is asked with this value for each request on a persistent attribute.
    setResourceVariety(variety);
}

FileSystemRcp::~FileSystemRcp()
{
    // The monitor was given this object's pointer in startMonitoringResourceAttrs, so it must
    // forget it before the object goes.
    leaveMonitor();
}

// Takes the object out of the monitor and clears its monitoring bits. It can be repeated, because
// a cleared bit makes the next call pass over that attribute.
void FileSystemRcp::leaveMonitor()
{
    RMMonitor *m = itsRccp->getMonitor();
    for (int id = 0; id < FS_DYN_COUNT; ++id) {
        if (!monitoring().test(id))
            continue;
        // An exception is swallowed because the destructor calls this, and one leaving a
        // destructor would end the process. The bit is cleared even then.
        try {
            if (m && dynResAttrs[id].varType <= DIZ_STATE)
                m->removeRcpAttribute(this, id);
        } catch (...) {
        }
        monitoring().clear(id);
    }
}

// Answers ids that exist but do not belong to this resource's variety with an error, and hands the
// rest to the base class. Ids out of range are passed on too, so the base decides their answer.
// The base is called even with an empty list, as this method does not end the response itself.
void FileSystemRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    std::vector<int> pass;
    for (unsigned int i = 0; i < count; ++i) {
        if (ids[i] >= 0 && ids[i] < FS_PERS_COUNT && !ofVariety(ids[i], getResourceVariety())) {
            cu_error_t *err = itsRccp->errorOf(kNotOfVariety);
            response->attributeValueErrorResponse(ids[i], err);
            cu_rel_error_1(err);
            continue;
        }
        pass.push_back(ids[i]);
    }
    rmsk::Rcp::getAttributeValues(response, pass.data(), static_cast<unsigned int>(pass.size()));
}

// Writes nothing: one answer goes out per value, then the response is completed. The order of the
// tests decides which fault is named. If Dev is sent twice, the first is answered as read-only and
// the second as repeated.
void FileSystemRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                       unsigned int count)
{
    // Every attribute is read-only: each value is answered with its first fault.
    std::vector<bool> seen(FS_PERS_COUNT, false);
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        cu_error_t *err;
        if (id < 0 || id >= FS_PERS_COUNT)
            err = itsRccp->errorOf(kErrors.invalidId);
        else if (seen[static_cast<size_t>(id)])
            err = itsRccp->errorOf(kErrors.repeated, persResAttrs[id].pName);
        else if (!ofVariety(id, getResourceVariety()))
            err = itsRccp->errorOf(kNotOfVariety);
        else if (persResAttrs[id].properties & 0x20)
            err = itsRccp->errorOf(kErrors.readOnly);
        else
            err = itsRccp->errorOf(kErrors.wrongType);
        // Marked after the tests, so that the first occurrence is not taken for its own
        // repetition; the range test guards the index.
        if (id >= 0 && id < FS_PERS_COUNT)
            seen[static_cast<size_t>(id)] = true;
        response->attributeIdResponse(id, err);
        cu_rel_error_1(err);
    }
    response->responseComplete();
}

// Switches on change notification and answers with the current values of the ids taken. A refused
// id gets its own error and does not hold up the others. The bits set here are what setPraValues
// looks at when it picks the values to announce.
void FileSystemRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse *response, int *ids,
                                                        unsigned int count)
{
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= FS_PERS_COUNT || !ofVariety(id, getResourceVariety())) {
            cu_error_t *err = itsRccp->errorOf(id < 0 || id >= FS_PERS_COUNT ? kBadResId : kNotOfVariety);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        notification().set(id);
        taken.push_back(id);
    }
    if (!taken.empty())
        reportPersAttributeValues(taken.data(), static_cast<unsigned int>(taken.size()), response);
    response->responseComplete();
}

// Registers each attribute with the monitor and then reports first values for those accepted.
// Refused ids are answered one by one, and the response is completed once, after the values.
void FileSystemRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                                 unsigned int count)
{
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        if (id < 0 || id >= FS_DYN_COUNT) {
            cu_error_t *err = itsRccp->errorOf(kBadResId);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        try {
            // Counters and quantities use the interval the caller asked for. A state is polled at
            // a fixed 60, whatever the item says.
            const int type = dynResAttrs[id].varType;
            if (type == DIZ_COUNTER || type == DIZ_QUANTITY)
                itsRccp->getMonitor()->addRcpAttribute(this, items[i].rm_reporting_interval, id, 0);
            else if (type == DIZ_STATE)
                itsRccp->getMonitor()->addRcpAttribute(this, 60, id, 0);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        // Set after the registration, so an id the monitor refused does not count as monitored,
        // and before the report below, which skips ids whose bit is clear.
        monitoring().set(id);
        taken.push_back(id);
    }
    if (!taken.empty())
        reportDynAttributeValues(taken.data(), static_cast<unsigned int>(taken.size()), response);
    response->responseComplete();
}

// Stopping an attribute that is not monitored counts as success, so a repeated stop is answered
// like the first one.
void FileSystemRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= FS_DYN_COUNT) {
            cu_error_t *err = itsRccp->errorOf(kBadResId);
            response->attributeIdResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        if (monitoring().test(id)) {
            if (dynResAttrs[id].varType <= DIZ_STATE)
                itsRccp->getMonitor()->removeRcpAttribute(this, id);
            monitoring().clear(id);
        }
        response->attributeIdResponse(id, nullptr);
    }
    response->responseComplete();
}

// Reports the monitored ones among the ids, each once even if it is listed twice. With a response
// the values answer a request; with null they go out as a notification, and an OpState equal to
// the last one reported is left out. The mount state and usage are read once per call, so the
// values in one report agree with each other.
void FileSystemRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    if (count == 0)
        return;
    // Offline and an unfilled Usage are the starting point, and they stand when the row cannot be
    // read or the device has no mount directory.
    zt_uint32_t state = kOffline;
    Usage usage;
    {
        rm_attribute_value_t cols[1];
        cols[0].rm_attribute_id = FS_DEV;
        cu_error_t *err = nullptr;
        std::string dev;
        if (readAttrs(cols, 1, &err) == 0) {
            dev = cols[0].rm_value.ptr_char ? cols[0].rm_value.ptr_char : "";
            rmsk::Rccp::freeAttrs(cols, 1);
        } else {
            cu_rel_error_1(err);
        }
        // The stored device is UTF-8 while the system's tables are in the system code set, so it
        // is converted before the search.
        const std::string dir = mountDirOf(itsRccp->toSys(dev), readSystemFile("/etc/mtab"), readSystemFile("/proc/mounts"));
        if (!dir.empty()) {
            state = kOnline;
            usage = usageOf(statOf(dir, nullptr));
        }
    }
    std::vector<rm_attribute_value_t> out;
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= FS_DYN_COUNT || !monitoring().test(id) ||
            std::find(taken.begin(), taken.end(), id) != taken.end())
            continue;
        taken.push_back(id);
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = dynResAttrs[id].dataType;
        switch (id) {
        case FS_CONFIG_CHANGED:
            v.rm_value.val_uint32 = takePendingConfigChanged();
            break;
        case FS_PCT_TOT_USED:
            v.rm_value.val_int32 = usage.pctTotUsed;
            break;
        case FS_PCT_INODE_USED:
            v.rm_value.val_int32 = usage.pctINodeUsed;
            break;
        default: {
            // While online or unmount is at work, the pending state replaces the one read from the
            // mount tables. During a slow mount a monitor poll would otherwise announce offline
            // between pending online and online; here it finds the pending value already reported
            // and sends nothing.
            const zt_uint32_t pending = itsPending.load();
            if (itsInProgress.load()) {
                if (pending == itsLastReported.load())
                    continue;
                v.rm_value.val_uint32 = pending;
            } else {
                // A request is answered even when nothing changed. A poll or harvest is silent
                // while the state matches: a partition that stays mounted is announced as online
                // once.
                if (!response && state == itsLastReported.load())
                    continue;
                v.rm_value.val_uint32 = state;
            }
            // Remembered for answers as well as notifications, so a state already given in an
            // answer is not announced again by the next poll.
            itsLastReported.store(v.rm_value.val_uint32);
            rmsk::traceText(kTraceReport, "OpState %u reported", v.rm_value.val_uint32);
        }
        }
        out.push_back(v);
    }
    if (out.empty())
        return;
    if (!response) {
        notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
        return;
    }
    // One value at a time: one the library refuses (its type is not the class
    // definition's) is answered as not supported, or the DIZ daemon would wait for it.
    for (rm_attribute_value_t &v : out) {
        if (response->attributeValueResponse(&v, 1) == 0)
            continue;
        rmsk::traceText(kTraceError, "Value of dynamic attribute %d refused", v.rm_attribute_id);
        cu_error_t *err = itsRccp->errorOf(kNotOfVariety);
        response->attributeValueErrorResponse(v.rm_attribute_id, err);
        cu_rel_error_1(err);
    }
}

void FileSystemRcp::reportOpState()
{
    int id = FS_OPSTATE;
    reportDynAttributeValues(&id, 1, nullptr);
}

// Keeps the device in both forms: UTF-8 for traces, the system code set for mount and the table
// search. The path is kept in the system form alone, since it goes to the kernel.
void FileSystemRcp::saveMountInfo(const std::string &devUtf8, const std::string &mountPointUtf8)
{
    std::lock_guard<std::mutex> g(itsInfoLock);
    itsDevice = devUtf8;
    itsDeviceSys = itsRccp->toSys(devUtf8);
    itsPathSys = itsRccp->toSys(mountPointUtf8);
    itsInfoKnown = true;
    rmsk::traceText(kTraceMount, "Device \"%s\" (\"%s\"), mount point \"%s\"", itsDevice.c_str(),
                    itsDeviceSys.c_str(), itsPathSys.c_str());
}

// Refreshes the saved device, mount point and type from the row. If the row cannot be read, the
// error is traced and the values saved before stay in use.
void FileSystemRcp::getMountInfo()
{
    rm_attribute_value_t cols[3];
    cols[0].rm_attribute_id = FS_DEV;
    cols[1].rm_attribute_id = FS_MOUNT_POINT;
    cols[2].rm_attribute_id = FS_VFS;
    cu_error_t *err = nullptr;
    if (readAttrs(cols, 3, &err) != 0) {
        rmsk::traceError(kTraceError, "getMountInfo", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return;
    }
    const std::string dev = cols[0].rm_value.ptr_char ? cols[0].rm_value.ptr_char : "";
    const std::string mp = cols[1].rm_value.ptr_char ? cols[1].rm_value.ptr_char : "";
    const std::string vfs = cols[2].rm_value.ptr_char ? cols[2].rm_value.ptr_char : "";
    rmsk::Rccp::freeAttrs(cols, 3);
    saveMountInfo(dev, mp);
    // Taken after saveMountInfo has returned, because that method locks the same mutex and a
    // second lock from this thread would deadlock.
    std::lock_guard<std::mutex> g(itsInfoLock);
    itsVfs = vfs;
}

void FileSystemRcp::online(RMSimpleResponse *response, zt_uint64_t *, unsigned int, zt_structured_data_t *)
{
    // The row is the truth: the table line may have changed since the last harvest.
    getMountInfo();
    // Copied under the lock, so the mount below, which may take long, does not hold it.
    std::string dev, path, vfs;
    {
        std::lock_guard<std::mutex> g(itsInfoLock);
        dev = itsDeviceSys;
        path = itsPathSys;
        vfs = itsVfs;
    }
    rmsk::traceText(kTraceMount, "Device \"%s\" is requested to be mounted at \"%s\".", itsDevice.c_str(),
                    path.c_str());
    // Tells the requester that the request was accepted, not that the mount succeeded; it goes out
    // before the mount so that a slow device does not keep the requester waiting.
    response->simpleResponse(nullptr);
    // Both are set before the report, because it uses the pending state just while itsInProgress
    // is set.
    itsInProgress.store(true);
    itsPending.store(kPendingOnline);
    reportOpState();
    // The options of the partition's table line as mount(8) reads them; nosuid and nodev
    // without one.
    TableLine line;
    const bool inTable = findTableLine(readSystemFile("/etc/fstab"), dev, nullptr, &line);
    const unsigned long flags = MS_MGC_VAL | mountFlags(inTable ? &line.options : nullptr);
    // An empty mount point never reaches mount: the comma expression sets errno to ENOENT and
    // yields -1, so it takes the same error path as a missing directory.
    const int rc = path.empty() ? (errno = ENOENT, -1) : mount(dev.c_str(), path.c_str(), vfs.c_str(), flags, nullptr);
    if (rc == 0) {
        // Reported before itsInProgress is cleared, so monitors get online from the pending value.
        // It then equals the last reported state, and later polls stay silent.
        itsPending.store(kOnline);
        reportOpState();
        itsInProgress.store(false);
        rmsk::traceText(kTraceMount, "Device \"%s\" is now mounted over \"%s\". ", itsDevice.c_str(), path.c_str());
        return;
    }
    // Saved at once, since the calls that follow may overwrite errno.
    const int e = errno;
    cu_error_t *err = nullptr;
    switch (e) {
    case ENOENT: err = pkg_error(0x130, 18, "online", nullptr); break;
    case EBUSY: err = pkg_error(0x131, 19, "online", nullptr); break;
    case ENOTDIR: err = pkg_error(0x132, 20, "online", nullptr); break;
    case EINVAL: err = pkg_error(0x133, 21, "online", nullptr); break;
    case EROFS: err = pkg_error(0x134, 22, "online", nullptr); break;
    default: break;
    }
    // Cleared before the report, so the state is read from the mount tables instead of the pending
    // value. If mount failed with EBUSY because the device was mounted already, monitors see
    // pending online and then online; otherwise they return to offline.
    itsInProgress.store(false);
    reportOpState();
    if (err) {
        rmsk::traceError(kTraceMount, "online", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    rmsk::traceText(kTraceMount, "Device \"%s\" online failed. It may be online already.", itsDevice.c_str());
}

// The common work of offline and reset, which have both answered their request before calling. The
// argument names the operation in the errors and the trace.
void FileSystemRcp::unmount(const char *what)
{
    getMountInfo();
    std::string path;
    {
        std::lock_guard<std::mutex> g(itsInfoLock);
        path = itsPathSys;
    }
    itsInProgress.store(true);
    itsPending.store(kPendingOffline);
    reportOpState();
    // As in online, an empty path becomes ENOENT without a system call.
    const int rc = path.empty() ? (errno = ENOENT, -1) : umount(path.c_str());
    if (rc == 0) {
        itsPending.store(kOffline);
        reportOpState();
        itsInProgress.store(false);
        rmsk::traceText(kTraceMount, "Device \"%s\" is now unmounted.", itsDevice.c_str());
        return;
    }
    const int e = errno;
    cu_error_t *err = nullptr;
    switch (e) {
    case ENOENT: err = pkg_error(0x130, 18, what, nullptr); break;
    // A file system in use gets a state of its own. Monitors see pending offline, then stuck
    // online while the operation still counts as in progress, and after that online, because the
    // report below reads the mount tables again.
    case EBUSY:
        err = pkg_error(0x131, 19, what, nullptr);
        itsPending.store(kStuckOnline);
        reportOpState();
        break;
    // umount answers EINVAL when the path is not a mount point, as after an unmount made by hand.
    case EINVAL: err = pkg_error(0x133, 21, what, nullptr); break;
    default: break;
    }
    itsInProgress.store(false);
    reportOpState();
    if (err) {
        rmsk::traceError(kTraceMount, what, __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    rmsk::traceText(kTraceMount, "Device \"%s\" offline failed. It may be offline already.", itsDevice.c_str());
}

void FileSystemRcp::offline(RMSimpleResponse *response, rm_offline_opts_t, zt_structured_data_t *)
{
    rmsk::traceText(kTraceMount, "Device \"%s\" is requested to be unmounted.", itsDevice.c_str());
    response->simpleResponse(nullptr);
    unmount("offline");
}

// Follows the same path as offline; the name passed on keeps the two apart in the errors.
void FileSystemRcp::reset(RMSimpleResponse *response, zt_structured_data_t *)
{
    rmsk::traceText(kTraceMount, "Device \"%s\" is requested to be unmounted.", itsDevice.c_str());
    response->simpleResponse(nullptr);
    unmount("reset");
}

// The internal way to change a row, used by harvest. It tests id, repetition, variety and type
// like setAttributeValues but not the read-only bit, which is how the daemon can update columns
// that clients may not. A bad value is traced and dropped, and the remaining ones are still
// written.
void FileSystemRcp::setPraValues(rm_attribute_value_t *values, unsigned int count)
{
    std::vector<bool> seen(FS_PERS_COUNT, false);
    std::vector<rm_attribute_value_t> accepted, notify;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        cu_error_t *err = nullptr;
        if (id < 0 || id >= FS_PERS_COUNT)
            err = itsRccp->errorOf(kErrors.invalidId);
        else if (seen[static_cast<size_t>(id)])
            err = itsRccp->errorOf(kErrors.repeated, persResAttrs[id].pName);
        else if (!ofVariety(id, getResourceVariety()))
            err = itsRccp->errorOf(kNotOfVariety);
        else if (values[i].rm_data_type != persResAttrs[id].dataType)
            err = itsRccp->errorOf(kErrors.wrongType);
        if (id >= 0 && id < FS_PERS_COUNT)
            seen[static_cast<size_t>(id)] = true;
        if (err) {
            rmsk::traceError(kTraceError, "setPraValues", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
            continue;
        }
        accepted.push_back(values[i]);
        // Subscribed attributes are gathered apart: all accepted values are written, but only
        // these are announced.
        if (notification().test(id))
            notify.push_back(values[i]);
    }
    if (accepted.empty())
        return;
    cu_error_t *err = nullptr;
    // The write comes before any announcement, so a client that reads the row on being notified
    // finds the new values. If it fails, nothing is announced.
    if (writeAttrs(accepted.data(), static_cast<unsigned int>(accepted.size()), &err) != 0) {
        rmsk::traceError(kTraceError, "setPraValues", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return;
    }
    if (!notify.empty())
        notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    // Marked before the report, which fetches the mark through takePendingConfigChanged. One
    // report covers the whole call, however many columns changed.
    if (monitoring().test(FS_CONFIG_CHANGED)) {
        markConfigChanged();
        int id = FS_CONFIG_CHANGED;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

} // namespace fsrm
