// The file system harvest's readers, apart from the files and devices they read, so that
// tests and the fuzz target feed them bytes (static library fsrm_parse, not installed):
// the ext2 superblock, the kernel's partition list, file system table and mount table
// lines, the usage figures of a statfs result, and the values one partition's resource
// is given from all of them. Every reader takes a text or a buffer with its length, reads
// nothing past it and keeps no state; any thread may call them at once.
//
// Lines are read whole and split at blanks and tabs without fixed-size buffers; a line
// longer than kMaxLine bytes is passed over (a table that long is not one we wrote).
#ifndef FSRM_FS_PARSE_H
#define FSRM_FS_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace fsrm {

constexpr size_t kMaxLine = 4096;

// Result codes of the partition readers.
enum : int {
    kExtOk = 0,        // an ext2 or ext3 file system
    kExtNotExt = 1,    // the magic is there, the features are not ext2's or ext3's
    kExtNoOpen = 294,  // a file or device could not be opened
    kExtNoRead = 295,  // not a block device, or its superblock could not be read
    kExtNoMagic = 296, // no ext2 magic
};

// ---- the superblock ----

// The 1024 bytes at byte offset 1024 of the device; the fields used, little-endian at
// their offsets within it:
//    8 u32 reserved block count       56 u16 magic (0xEF53, or 0xEF51)
//   52 u16 mount count                58 u16 state (0 not clean, 1 clean)
//   54 s16 maximal mount count        60 u16 errors behaviour (1 continue, 2 remount-ro, 3 panic)
//   92 u32 compatible features (0x4 has-journal)
//   96 u32 incompatible features (0x2 filetype, 0x4 needs-recovery)
constexpr size_t kSuperblockOffset = 1024;
constexpr size_t kSuperblockSize = 1024;
struct Superblock {
    uint32_t reservedBlocks = 0;
    uint16_t mountCount = 0;
    int16_t maxMountCount = 0;
    uint16_t magic = 0;
    uint16_t state = 0;
    uint16_t errors = 0;
    uint32_t compat = 0;
    uint32_t incompat = 0;
};

// The fields of a superblock of len bytes: false (out untouched) when len is below
// kSuperblockSize.
bool parseSuperblock(const unsigned char *data, size_t len, Superblock *out);
// kExtOk, kExtNotExt or kExtNoMagic. Accepted: magic 0xEF53 or 0xEF51, incompatible
// features within filetype and needs-recovery (a cleanly unmounted ext3 has only filetype).
int checkSuperblock(const Superblock &sb);
// "ext3" with has-journal, else "ext2" (for an accepted superblock).
const char *extType(const Superblock &sb);
// "clean", "not clean" or ""; "continue", "remount-ro", "panic" or "".
const char *stateText(uint16_t state);
const char *errorsText(uint16_t errors);

// ---- lines ----

// The lines of a text (without their line ends), each at most kMaxLine bytes; longer ones
// are left out. A last line without a line end counts.
std::vector<std::string_view> linesOf(std::string_view text);
// The fields of a line split at blanks and tabs.
std::vector<std::string_view> fieldsOf(std::string_view line);

// The partition names of /proc/partitions: lines of exactly four fields (major, minor,
// blocks: decimal numbers; a name) whose name ends in a decimal digit (a whole disk's
// does not). The header line and blank lines have no four numbers-and-name.
std::vector<std::string> partitionNames(std::string_view text);

// One line of the file system table or a mount table: device, directory, type, options,
// dump and pass (decimal).
struct TableLine {
    std::string dev;
    std::string dir;
    std::string type;
    std::string options;
    uint32_t dump = 0;
    uint32_t pass = 0;
};
// A line of six fields, not starting with '#', whose type is exactly "ext2" or "ext3":
// true with *out filled; anything else false.
bool parseTableLine(std::string_view line, TableLine *out);
// The first ext2/ext3 line of a table text whose device is dev (and, when dir is not
// null, whose directory is dir): true with *out.
bool findTableLine(std::string_view text, std::string_view dev, const char *dir, TableLine *out);
// Whether a comma-separated option list holds option as one of its items.
bool hasOption(std::string_view options, std::string_view option);

// The mount flags of an option list as mount(8) reads it: ro, nosuid, nodev, noexec and
// sync set their flags, rw, suid, dev, exec and async clear them, "defaults" clears them
// all; later items win. With no table line (null) a mount takes nosuid and nodev.
unsigned long mountFlags(const std::string *options);

// ---- usage ----

// What statfs gave, or ok false when it failed.
struct FsStat {
    bool ok = false;
    uint64_t blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0, bsize = 0;
};
struct Usage {
    uint64_t sizeKb = 0;
    uint32_t blockSize = 0;
    int32_t pctTotUsed = 0;
    int32_t pctINodeUsed = 0;
};
// 100 × part / whole rounded up to the next whole number; 0 when whole is 0.
int32_t percentUp(uint64_t part, uint64_t whole);
// The usage of a statfs result: used = blocks - bfree, PercentTotUsed of used over used +
// bavail, PercentINodeUsed of files - ffree over files, the size in KiB. A failed statfs
// gives zeros.
Usage usageOf(const FsStat &st);

// ---- one partition's values ----

struct PartitionValues {
    std::string name;        // the mount point, or "" when none is known
    std::string mountPoint;
    std::string mountDir;    // where it is mounted now, "" when not
    std::string dev;
    std::string vfs;
    std::string fsState;
    std::string errorsBehavior;
    std::string permissions; // "rw", "ro", "defaults" or ""
    std::string noDev;       // "nodev", "dev", "defaults" or ""
    std::string noSuid;      // "nosuid", "suid", "defaults" or ""
    uint32_t reservedBlock = 0;
    uint32_t mountCount = 0;
    int32_t maxMntCount = 0;
    uint32_t dumpInterval = 0;
    uint32_t fsckPass = 0;
    bool mounted = false;
    Usage usage;             // when mounted
};

// The values of partition dev (its superblock sb, accepted) from the texts of the file
// system table, /etc/mtab (used only for the root file system's line) and /proc/mounts,
// and statOf(dir) of its mount directory when it is mounted.
PartitionValues partitionValues(const std::string &dev, const Superblock &sb, std::string_view fstab,
                                std::string_view mtab, std::string_view mounts, FsStat (*statOf)(const std::string &dir,
                                                                                               void *ctx),
                                void *ctx);
// Where dev is mounted: the root line of mtab, else the first line of /proc/mounts; ""
// when it is not mounted.
std::string mountDirOf(const std::string &dev, std::string_view mtab, std::string_view mounts);

} // namespace fsrm

#endif
