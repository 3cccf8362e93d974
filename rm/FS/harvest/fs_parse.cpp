// The harvest's readers over bytes: the superblock's fields by offset, table lines split
// into fields of any length, and one partition's values from the three tables in the
// order the harvest takes them (file system table, then the root line of mtab, then
// /proc/mounts).
#include "fs_parse.h"

#include <sys/mount.h>

#include <string.h>

namespace fsrm {

namespace {

// The bytes are put together by value, so the result does not depend on the host's byte order or
// on p being aligned: 53 EF gives 0xEF53. The caller guarantees that both bytes are there.
uint16_t le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char *p)
{
    // Each byte is widened before its shift; p[3] promoted to a signed int would overflow at 24
    // bits for values of 0x80 and up.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Digits only: no sign, blank or empty field. *out is written only on success.
bool decimal(std::string_view s, uint64_t *out)
{
    // Nineteen nines still fit in 64 bits and twenty digits may not, so this length limit is what
    // keeps the loop below from wrapping.
    if (s.empty() || s.size() > 19)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

constexpr uint32_t kIncompatFiletype = 0x2;
constexpr uint32_t kIncompatRecover = 0x4;
constexpr uint32_t kCompatHasJournal = 0x4;

} // namespace

// Copies fields without judging them; checkSuperblock must accept the result before the other
// values mean anything. False leaves *out untouched.
bool parseSuperblock(const unsigned char *data, size_t len, Superblock *out)
{
    if (!data || len < kSuperblockSize)
        return false;
    out->reservedBlocks = le32(data + 8);
    out->mountCount = le16(data + 52);
    // Signed on disk: FF FF reads as -1, not 65535.
    out->maxMountCount = static_cast<int16_t>(le16(data + 54));
    out->magic = le16(data + 56);
    out->state = le16(data + 58);
    out->errors = le16(data + 60);
    out->compat = le32(data + 92);
    out->incompat = le32(data + 96);
    return true;
}

// The magic is tested first because the feature bits mean nothing without it. For example,
// incompat 0x6 passes, while 0x42 fails on the extra bit 0x40 and 0x4 fails for lack of filetype.
int checkSuperblock(const Superblock &sb)
{
    if (sb.magic != 0xEF53 && sb.magic != 0xEF51)
        return kExtNoMagic;
    // Filetype is what mke2fs always sets; needs-recovery is a mounted (or uncleanly
    // stopped) ext3. Anything else (extents, 64bit, flex_bg, ...) is not ext2 or ext3.
    if ((sb.incompat & kIncompatFiletype) == 0 || (sb.incompat & ~(kIncompatFiletype | kIncompatRecover)) != 0)
        return kExtNotExt;
    return kExtOk;
}

const char *extType(const Superblock &sb)
{
    return (sb.compat & kCompatHasJournal) ? "ext3" : "ext2";
}

// The whole value is compared, not single bits, so a state of 3 gives the empty text.
const char *stateText(uint16_t state)
{
    switch (state) {
    case 0:
        return "not clean";
    case 1:
        return "clean";
    default:
        return "";
    }
}

const char *errorsText(uint16_t errors)
{
    switch (errors) {
    case 1:
        return "continue";
    case 2:
        return "remount-ro";
    case 3:
        return "panic";
    default:
        return "";
    }
}

// The views point into text, which must outlive them. Empty lines are kept as empty views; lines
// longer than kMaxLine are dropped whole, never cut, so no caller parses half a line.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (end - at <= kMaxLine)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Runs of blanks count as one separator and no field is ever empty, which lets callers use front
// or back characters unchecked. The views share the life of line.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The three numeric tests drop the heading and blank lines, and the final digit drops whole disks
// such as sda while keeping sda1. A name like nvme0n1 passes too, so a name returned here is only
// a candidate. The names are copies and do not depend on text.
std::vector<std::string> partitionNames(std::string_view text)
{
    std::vector<std::string> names;
    for (std::string_view line : linesOf(text)) {
        std::vector<std::string_view> f = fieldsOf(line);
        uint64_t n;
        if (f.size() != 4 || !decimal(f[0], &n) || !decimal(f[1], &n) || !decimal(f[2], &n))
            continue;
        const char last = f[3].back();
        // A name with a slash would leave /dev; no partition has one.
        if (last < '0' || last > '9' || f[3].find('/') != std::string_view::npos || f[3] == "." || f[3] == "..")
            continue;
        names.emplace_back(f[3]);
    }
    return names;
}

bool parseTableLine(std::string_view line, TableLine *out)
{
    std::vector<std::string_view> f = fieldsOf(line);
    uint64_t dump, pass;
    // The field count comes first since the indexing after it relies on it. decimal accepts values
    // beyond 32 bits, so the range is checked before the casts below.
    if (f.size() != 6 || f[0][0] == '#' || (f[2] != "ext2" && f[2] != "ext3") || !decimal(f[4], &dump) ||
        !decimal(f[5], &pass) || dump > UINT32_MAX || pass > UINT32_MAX)
        return false;
    out->dev.assign(f[0]);
    out->dir.assign(f[1]);
    out->type.assign(f[2]);
    out->options.assign(f[3]);
    out->dump = static_cast<uint32_t>(dump);
    out->pass = static_cast<uint32_t>(pass);
    return true;
}

// The first match wins, and dev is compared as text. A null dir accepts any directory. *out
// changes only when true is returned.
bool findTableLine(std::string_view text, std::string_view dev, const char *dir, TableLine *out)
{
    TableLine t;
    for (std::string_view line : linesOf(text)) {
        if (!parseTableLine(line, &t) || t.dev != dev || (dir && t.dir != dir))
            continue;
        *out = std::move(t);
        return true;
    }
    return false;
}

// Compares whole items between commas, so "dev" is not found in "nodev", nor "ro" in
// "errors=remount-ro".
bool hasOption(std::string_view options, std::string_view option)
{
    size_t at = 0;
    // With <=, the empty item after a trailing comma is visited as well; the loop still ends
    // because at then becomes size + 1.
    while (at <= options.size()) {
        size_t end = options.find(',', at);
        if (end == std::string_view::npos)
            end = options.size();
        if (options.substr(at, end - at) == option)
            return true;
        at = end + 1;
    }
    return false;
}

// Null options mean no table entry and give the restrictive pair, whereas an empty string gives 0.
// Items apply left to right and later ones win: "defaults,ro" gives MS_RDONLY, but "ro,defaults"
// gives 0. Unknown items are ignored.
unsigned long mountFlags(const std::string *options)
{
    if (!options)
        return MS_NOSUID | MS_NODEV;
    struct Item {
        const char *set;
        const char *clear;
        unsigned long flag;
    };
    static const Item items[] = {
        {"ro", "rw", MS_RDONLY},     {"nosuid", "suid", MS_NOSUID},     {"nodev", "dev", MS_NODEV},
        {"noexec", "exec", MS_NOEXEC}, {"sync", "async", MS_SYNCHRONOUS},
    };
    unsigned long flags = 0;
    std::string_view all(*options);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(',', at);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view o = all.substr(at, end - at);
        if (o == "defaults")
            flags = 0;
        for (const Item &i : items) {
            if (o == i.set)
                flags |= i.flag;
            else if (o == i.clear)
                flags &= ~i.flag;
        }
        at = end + 1;
    }
    return flags;
}

// Rounds up, so anything in use shows as at least 1: 1 of 1000 is (100 + 999) / 1000 = 1. An empty
// whole gives 0 rather than a division by zero.
int32_t percentUp(uint64_t part, uint64_t whole)
{
    if (whole == 0)
        return 0;
    if (part >= whole)
        return 100;
    // In integers: ceil(100 * part / whole) without the rounding of a double. part < whole,
    // so 100 * part overflows only for counts above 2^57, far past any disk.
    const unsigned __int128 p = static_cast<unsigned __int128>(part) * 100;
    return static_cast<int32_t>((p + whole - 1) / whole);
}

Usage usageOf(const FsStat &st)
{
    Usage u;
    if (!st.ok)
        return u;
    // The counts are unsigned, so a free count above the total is taken as nothing used instead of
    // wrapping.
    const uint64_t used = st.blocks >= st.bfree ? st.blocks - st.bfree : 0;
    // The base is used plus available, which leaves out blocks reserved for root. With 1000
    // blocks, 300 free and 250 available, 700 of 950 gives 74, not 70.
    u.pctTotUsed = percentUp(used, used + st.bavail);
    u.pctINodeUsed = percentUp(st.files >= st.ffree ? st.files - st.ffree : 0, st.files);
    u.sizeKb = st.blocks * (st.bsize / 1024);
    u.blockSize = static_cast<uint32_t>(st.bsize);
    return u;
}

namespace {

// The mount line of dev: the root line of mtab, else the first of /proc/mounts.
bool mountLine(const std::string &dev, std::string_view mtab, std::string_view mounts, TableLine *out)
{
    // A root device that /proc/mounts lists under another name, such as /dev/root, can still be
    // found through mtab.
    return findTableLine(mtab, dev, "/", out) || findTableLine(mounts, dev, nullptr, out);
}

} // namespace

// Empty when dev is not mounted according to either table.
std::string mountDirOf(const std::string &dev, std::string_view mtab, std::string_view mounts)
{
    TableLine m;
    return mountLine(dev, mtab, mounts, &m) ? m.dir : std::string();
}

PartitionValues partitionValues(const std::string &dev, const Superblock &sb, std::string_view fstab,
                                std::string_view mtab, std::string_view mounts,
                                FsStat (*statOf)(const std::string &dir, void *ctx), void *ctx)
{
    // Values are laid down in layers: the superblock first, then the file system table over it,
    // then the mount line. The order matters, as later steps read what earlier ones left.
    PartitionValues v;
    v.dev = dev;
    v.vfs = extType(sb);
    v.fsState = stateText(sb.state);
    v.errorsBehavior = errorsText(sb.errors);
    v.reservedBlock = sb.reservedBlocks;
    v.mountCount = sb.mountCount;
    v.maxMntCount = sb.maxMountCount;

    TableLine t;
    const bool inTable = findTableLine(fstab, dev, nullptr, &t);
    if (inTable) {
        v.mountPoint = t.dir;
        v.vfs = t.type;
        v.dumpInterval = t.dump;
        v.fsckPass = t.pass;
        // A marker for the mounted case below, which turns it into a concrete word; it never
        // leaves this function.
        if (hasOption(t.options, "defaults"))
            v.permissions = v.noDev = v.noSuid = "defaults";
    }
    TableLine m;
    if (mountLine(dev, mtab, mounts, &m)) {
        v.mounted = true;
        // The configured values win over the mounted ones. A device listed for /data but mounted
        // on /mnt keeps mountPoint /data and gets mountDir /mnt.
        if (!inTable) {
            v.mountPoint = m.dir;
            v.vfs = m.type;
            v.dumpInterval = m.dump;
            v.fsckPass = m.pass;
        }
        v.mountDir = m.dir;
        v.usage = usageOf(statOf ? statOf(m.dir, ctx) : FsStat());
        const std::string_view o = m.options;
        v.permissions = hasOption(o, "rw") || v.permissions == "defaults" ? "rw" : hasOption(o, "ro") ? "ro" : "";
        // The restrictive option is tested first, so it beats the table's "defaults". When neither
        // word is listed and there is no marker, the value stays empty.
        v.noDev = hasOption(o, "nodev") ? "nodev" : hasOption(o, "dev") || v.noDev == "defaults" ? "dev" : "";
        v.noSuid = hasOption(o, "nosuid") ? "nosuid" : hasOption(o, "suid") || v.noSuid == "defaults" ? "suid" : "";
    } else {
        // Not mounted: no options are in force, so the "defaults" markers are removed.
        v.permissions.clear();
        v.noDev.clear();
        v.noSuid.clear();
    }
    // Taken last, once mountPoint is settled; a partition neither in the table nor mounted gets no
    // name from either.
    v.name = v.mountPoint;
    return v;
}

} // namespace fsrm
