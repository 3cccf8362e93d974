// File-backed memory maps, checked against an independent reader of the file layout
// (memmap_reader.py, Python struct from the field list) and hand-computed sizes: the new
// map's header, block sizes, splitting and merging, growth, a map written by one process
// and read by another, damaged maps found at open and then refusing to allocate, files
// that are not maps, releases of addresses that are no block, and unsafe paths.
#include <CException.h>
#include <CMemMap.h>
#include <CTraceComponent.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "kit_test_util.h"

using namespace kestiv_base;
using kittest::TraceFile;

namespace {

// Asked of the system at run time, because maps are sized in whole pages. The worked numbers in
// these comments take a page of 4096 bytes.
const int kPage = static_cast<int>(sysconf(_SC_PAGESIZE));
// Signed here, while the reader reports the value as unsigned, hence the casts where the two are
// compared.
const int32_t kMagic = 0x0AB00FE0;

// What the independent reader saw in a map file.
struct Seen {
    // offset is that of the block's header, 8 below the address that alloc returns, and size
    // includes this header. The comparison operator lets whole lists of blocks be checked at once.
    struct Block {
        int offset, size;
        bool free;
        bool operator==(const Block &) const = default;
    };
    // These values come straight from the file. freeSize is the stored total, which is 20 more
    // than getFreeSize() reports for the same map.
    uint32_t magic = 0;
    int freeHead = 0, first = 0, last = 0, freeSize = 0, releasing = 0;
    long fileSize = 0;
    std::vector<Block> blocks;
    std::vector<int> freeList;
    std::vector<std::string> errors;

    int freeBlocks() const
    {
        return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [](const Block &b) { return b.free; }));
    }
};

// One run of the reader over several files of the same user header size.
std::vector<Seen> readAllWithPython(const std::vector<std::string> &paths, int headerSize)
{
    // The script is found through ZT_SOURCE_DIR, which must be set. The paths are joined with
    // blanks, so they must not contain blanks themselves.
    std::string cmd = std::string("python3 ") + getenv("ZT_SOURCE_DIR") +
                      "/SDK/base/tests/memmap_reader.py " + std::to_string(headerSize);
    for (const auto &p : paths)
        cmd += " " + p;
    // For a single path the result must exist beforehand, since no "file" line announces it. With
    // several paths each "file" line adds the next result, and the count is compared with the
    // number of paths at the end.
    std::vector<Seen> all(paths.size() == 1 ? 1 : 0);
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p)
        return all;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "file") {
            all.emplace_back();
            continue;
        }
        // Lines that come before the first "file" line belong to no result and are passed over.
        if (all.empty())
            continue;
        Seen &s = all.back();
        if (kind == "header") {
            in >> s.magic >> s.freeHead >> s.first >> s.last >> s.freeSize >> s.releasing >> s.fileSize;
        } else if (kind == "block") {
            Seen::Block b;
            int f;
            in >> b.offset >> b.size >> f;
            b.free = f != 0;
            s.blocks.push_back(b);
        } else if (kind == "free") {
            int f;
            in >> f;
            s.freeList.push_back(f);
        } else if (kind == "error") {
            // Skips the word "error" and its blank, six characters, and keeps the rest of the line
            // whole, where reading with >> would stop at the next blank.
            s.errors.push_back(line + 6);
        }
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    EXPECT_EQ(all.size(), paths.size());
    // Brings the list to the expected length even after a failed run, so callers can index one
    // result per path without checking again.
    all.resize(paths.size());
    return all;
}

Seen readWithPython(const std::string &path, int headerSize)
{
    return readAllWithPython({path}, headerSize).front();
}

// Binary mode keeps every byte as it is, so two results can be compared to show whether a file was
// changed.
std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating first matters when the new content is shorter than the old, which would otherwise
// leave its tail behind.
void writeBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces four bytes in the machine's own byte order by rewriting the file, whose length stays
// the same. The offset counts from the start of the file, and the bounds check stops the helper
// before it would write past the end.
void poke32(const std::string &path, long offset, int32_t value)
{
    std::string b = fileBytes(path);
    ASSERT_LE(offset + 4, static_cast<long>(b.size()));
    memcpy(&b[static_cast<size_t>(offset)], &value, 4);
    writeBytes(path, b);
}

class MemMaps : public ::testing::Test {
protected:
    // The test of damaged maps searches for records of "_SDK", so errors and information are
    // switched on for every test of this fixture.
    void SetUp() override
    {
        TraceFile::get();
        ASSERT_EQ(tr_set_trace_levels_1("_SDK:Errors=1,_SDK:Info=1"), 0);
    }
    std::string path(const std::string &name = "map") const { return dir_ / name; }
    kittest::TempDir dir_;
};

TEST_F(MemMaps, NewMapHeaderAndOneFreeBlock)
{
    // The block area begins at 56 plus the user header rounded up to 4; a new map is one
    // page unless the headers need more.
    const struct {
        int header;
        int blockArea;
        int total;
    } cases[] = {{0, 56, kPage}, {10, 68, kPage}, {12, 68, kPage}, {5000, 5056, 2 * kPage}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const std::string p = path(("new" + std::to_string(c.header)).c_str());
        // An existing file of length 0 is accepted as the place for a new map; the missing file is
        // tried after the loop.
        kittest::make_file(p, 0);
        {
            CMemMap m(p.c_str(), c.header, 0, nullptr);
            EXPECT_EQ(m.isCorrupted(), 0);
            EXPECT_EQ(m.getTotalSize(), c.total);
            // 20 bytes are held back from the reported figure: with no user header, 4096 - 56 - 20
            // gives 4020, while the file's own field holds 4040.
            EXPECT_EQ(m.getFreeSize(), c.total - c.blockArea - 20);
            EXPECT_EQ(m.getBlockCount(), 0);
            EXPECT_EQ(m.getBlkHdrSize(), 8);
            EXPECT_EQ(m.offset(m.getHeader()), 56);
            const std::string user(static_cast<char *>(m.getHeader()), static_cast<size_t>(c.header));
            // The user header starts out as zeros, although the space behind the headers carries a
            // pattern.
            EXPECT_EQ(user, std::string(static_cast<size_t>(c.header), '\0'));
        }
        Seen s = readWithPython(p, c.header);
        EXPECT_TRUE(s.errors.empty()) << s.errors.front();
        EXPECT_EQ(s.magic, static_cast<uint32_t>(kMagic));
        EXPECT_EQ(s.fileSize, c.total);
        EXPECT_EQ(s.first, c.blockArea);
        EXPECT_EQ(s.last, c.blockArea);
        EXPECT_EQ(s.freeHead, c.blockArea);
        EXPECT_EQ(s.freeSize, c.total - c.blockArea);
        EXPECT_EQ(s.releasing, 0);
        EXPECT_EQ(s.blocks, (std::vector<Seen::Block>{{c.blockArea, c.total - c.blockArea, true}}));
        // Space beyond the headers is the fill pattern 0..255.
        const std::string b = fileBytes(p);
        // The byte at offset n holds n modulo 256, so the last byte of a 4096-byte page, at 4095,
        // is 255.
        EXPECT_EQ(static_cast<unsigned char>(b[c.total - 1]), (c.total - 1) % 256);
    }
    // A missing file is made too, with mode 0600.
    const std::string p = path("missing");
    { CMemMap m(p.c_str(), 0, 0, nullptr); }
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, kPage);
}

TEST_F(MemMaps, BlockSizeIsRequestPlusHeaderRoundedUpAtLeastTwenty)
{
    // The block is the request plus 8, rounded up to a multiple of 4 and at least 20. 12 + 8 is
    // exactly 20, 13 + 8 = 21 becomes 24, and 1001 + 8 = 1009 becomes 1012. A request for 0 still
    // gets a block of its own.
    const struct {
        unsigned int request;
        int block;
    } cases[] = {{0, 20}, {1, 20}, {12, 20}, {13, 24}, {16, 24}, {17, 28}, {100, 108}, {1001, 1012}};
    CMemMap m(path().c_str(), 0, 0, nullptr);
    int expectedNext = 56;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        void *a = m.alloc(c.request, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(m.getBlkSize(a), c.block);
        EXPECT_EQ(m.offset(a), expectedNext + 8); // first fit from the tail, in order
        expectedNext += c.block;
    }
    // The map is still open, so it has to be written out before another process can be expected to
    // read its present state.
    m.sync();
    Seen s = readWithPython(path(), 0);
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    // The extra block is the free rest at the end of the page.
    ASSERT_EQ(s.blocks.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.blocks[i].size, cases[i].block);
    EXPECT_EQ(m.getFreeSize(), kPage - expectedNext - 20);
}

TEST_F(MemMaps, FreeBlockTakenWholeUpToTwentyBytesTooLargeSplitBeyond)
{
    // A freed block of 120 bytes at the head of the list: a request whose block is 100
    // (120 is exactly 100 + 20) takes it whole; one whose block is 96 splits it.
    const struct {
        unsigned int request;
        int blockSize;
        bool split;
    } cases[] = {{92, 120, false}, {88, 96, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const std::string p = path(c.split ? "split" : "whole");
        CMemMap m(p.c_str(), 0, 0, nullptr);
        void *a = m.alloc(112, 0); // a block of 120
        // Stands between the block and the free tail. Without it the release below would merge the
        // two, and the free block would no longer be exactly 120 bytes.
        void *guard = m.alloc(8, 0);
        ASSERT_TRUE(a && guard);
        const int freeBefore = m.getFreeSize();
        m.free(a);
        void *b = m.alloc(c.request, 0);
        ASSERT_EQ(b, a);
        EXPECT_EQ(m.getBlkSize(b), c.blockSize);
        // Taken whole, the block uses up all of the 120 bytes just released, so the free size is
        // back at freeBefore. Split at 96, it leaves 24 more than that.
        EXPECT_EQ(m.getFreeSize(), freeBefore + 120 - c.blockSize);
        m.sync();
        Seen s = readWithPython(p, 0);
        ASSERT_TRUE(s.errors.empty()) << s.errors.front();
        // Whole: the reused block, the guard and the tail. Split: the remainder comes in between
        // as a fourth.
        const size_t blocks = c.split ? 4 : 3; // the rest of a split block stays free
        ASSERT_EQ(s.blocks.size(), blocks);
        if (c.split) {
            // The remainder starts at 56 + 96 = 152 and has 120 - 96 = 24 bytes, above the
            // smallest block size of 20.
            EXPECT_EQ(s.blocks[1], (Seen::Block{56 + 96, 24, true}));
        }
    }
}

TEST_F(MemMaps, ReleasingMergesWithFreeNeighboursInEveryOrder)
{
    // Three neighbours A, B, C (and D holding the tail apart) released in every order
    // end as one free block spanning the three, listed once.
    std::vector<int> order = {0, 1, 2};
    std::vector<std::string> files, orders;
    std::vector<int> spans;
    // The order starts sorted, so next_permutation passes through all six orders before it returns
    // false. Each gets its own file, kept for the single run of the reader below.
    do {
        orders.push_back(testing::PrintToString(order));
        SCOPED_TRACE(orders.back());
        files.push_back(path("merge" + std::to_string(files.size())));
        CMemMap m(files.back().c_str(), 0, 0, nullptr);
        void *blk[4];
        // The requests 40, 48, 56 and 64 give blocks of 48, 56, 64 and 72. With different sizes a
        // merge that adds up the wrong neighbours shows in the span, which should be 48 + 56 + 64
        // = 168.
        for (int i = 0; i < 4; ++i)
            ASSERT_NE(blk[i] = m.alloc(40 + 8 * static_cast<unsigned>(i), 0), nullptr);
        // The sizes are taken while the blocks are still allocated, as the addresses stop being
        // valid blocks once released.
        spans.push_back(m.getBlkSize(blk[0]) + m.getBlkSize(blk[1]) + m.getBlkSize(blk[2]));
        for (int i : order)
            m.free(blk[i]);
        EXPECT_EQ(m.getBlockCount(), 1);
        EXPECT_EQ(m.check(), 0);
    } while (std::next_permutation(order.begin(), order.end()));
    std::vector<Seen> seen = readAllWithPython(files, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(orders[i]);
        const Seen &s = seen[i];
        ASSERT_TRUE(s.errors.empty()) << s.errors.front();
        // The merged block, then D, then the free tail. D stays allocated, so the two free blocks
        // cannot join and the free list has two entries.
        ASSERT_EQ(s.blocks.size(), 3u);
        EXPECT_EQ(s.blocks[0], (Seen::Block{56, spans[i], true}));
        EXPECT_FALSE(s.blocks[1].free);
        EXPECT_EQ(s.freeList.size(), 2u);
    }
}

TEST_F(MemMaps, AMapWrittenByOneProcessIsReadWholeByAnother)
{
    // Offsets are stored instead of addresses, because another process may map the file somewhere
    // else. With 4-byte ints the structure has 260 bytes, so the first block lies at 56 + 260 =
    // 316.
    struct Root {
        int count;
        int records[64]; // offsets
    };
    const std::string p = path();
    // Output still in the buffers at the fork would exist in both processes and could be written
    // twice.
    fflush(nullptr);
    pid_t writer = fork();
    // The child leaves through _exit and so does not go on to run the rest of the test program.
    // _exit runs no destructors, so the try block has to end first for the map to be closed.
    if (writer == 0) {
        int rc = 1;
        try {
            CMemMap m(p.c_str(), sizeof(Root), 0, nullptr);
            Root *root = static_cast<Root *>(m.getHeader());
            for (int i = 0; i < 64; ++i) {
                // Each text is 37 characters longer than the one before, apart from the digits.
                // The padding alone adds up to 37 * 2016 = 74592 bytes, which forces the map to
                // grow while earlier records are in use.
                std::string text = "record " + std::to_string(i) + std::string(static_cast<size_t>(i * 37), '#');
                // Growing may move the mapping: the root is found again afterwards.
                char *r = static_cast<char *>(m.alloc(static_cast<unsigned>(text.size() + 1), 1));
                if (!r)
                    _exit(2);
                memcpy(r, text.c_str(), text.size() + 1);
                root = static_cast<Root *>(m.getHeader());
                // Stores r as an offset within the mapping. The count is raised after that, so it
                // covers only records whose offset is already in place.
                m.putPtr(&root->records[i], r);
                root->count = i + 1;
            }
            rc = 0;
        } catch (const CException &) {
        }
        _exit(rc); // the map's destructor has written it back
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Python reads the file whole: 64 allocated blocks and free space, consistent.
    Seen s = readWithPython(p, sizeof(Root));
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    EXPECT_EQ(s.magic, static_cast<uint32_t>(kMagic));
    EXPECT_EQ(s.fileSize % kPage, 0);
    EXPECT_GT(s.fileSize, kPage); // it grew
    // Blocks that are not free must be exactly the 64 records.
    EXPECT_EQ(s.blocks.size() - static_cast<size_t>(s.freeBlocks()), 64u);

    CMemMap m(p.c_str(), sizeof(Root), 0, nullptr);
    ASSERT_EQ(m.isCorrupted(), 0);
    EXPECT_EQ(m.getTotalSize(), s.fileSize);
    EXPECT_EQ(m.getBlockCount(), 64);
    Root *root = static_cast<Root *>(m.getHeader());
    ASSERT_EQ(root->count, 64);
    for (int i = 0; i < 64; ++i) {
        std::string text = "record " + std::to_string(i) + std::string(static_cast<size_t>(i * 37), '#');
        // getPtr is used in both its forms, here with the address of a stored offset and in the
        // next check with the offset's value.
        EXPECT_EQ(std::string(static_cast<char *>(m.getPtr(&root->records[i]))), text);
        // Text, its final NUL and 8 header bytes, rounded up to 4: record 0 needs 8 + 1 + 8 = 17
        // and gets 20, record 1 needs 45 + 1 + 8 = 54 and gets 56.
        EXPECT_EQ(m.getBlkSize(m.getPtr(root->records[i])), std::max<int>(20, static_cast<int>((text.size() + 1 + 8 + 3) / 4 * 4)));
    }
    for (int i = 0; i < 64; ++i)
        m.free(m.getPtr(root->records[i]));
    m.sync();
    s = readWithPython(p, sizeof(Root));
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    // With all records released, one free block reaches from the user header to the end of the
    // file, whose size stays what it had grown to.
    EXPECT_EQ(s.blocks, (std::vector<Seen::Block>{{56 + int(sizeof(Root)), int(s.fileSize) - 56 - int(sizeof(Root)), true}}));
}

TEST_F(MemMaps, GrowingKeepsOffsetsAndUsesAFreeLastBlockThatIsNotTheListHead)
{
    CMemMap m(path().c_str(), 0, 0, nullptr);
    // Fill the first page without growing.
    std::vector<int> offsets;
    // alloc returns null once the page is full, as the 0 forbids growing, and this ends the loop.
    // A page of 4096 holds 37 blocks of 108 bytes, so the index used as fill fits in a byte.
    while (void *a = m.alloc(100, 0)) {
        memset(a, static_cast<int>(offsets.size()), 100);
        offsets.push_back(m.offset(a));
    }
    EXPECT_EQ(m.getTotalSize(), kPage);
    void *grown = m.alloc(100, 1);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(m.getTotalSize(), kPage + 16384); // at least 16384, whole pages
    // Growing may move the mapping but must not change offsets, so each block is looked up again
    // from its offset, and its first byte must still be its index.
    for (size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(*static_cast<unsigned char *>(m.getPtr(offsets[i])), i);

    // Free an early block: it becomes the head of the list, and the free last block
    // second. A request larger than both grows the last block, which must then be
    // found although it is not the head.
    m.free(m.getPtr(offsets[0]));
    m.sync();
    // The offset of the free last block before it grows; the large block must later be found right
    // there.
    const int tail = readWithPython(path(), 0).last;
    const int total = m.getTotalSize();
    // The free size covers both free blocks together, so a request 4096 above it fits in neither
    // and has to make the map grow.
    void *big = m.alloc(static_cast<unsigned>(m.getFreeSize() + 4096), 1);
    ASSERT_NE(big, nullptr);
    EXPECT_GT(m.getTotalSize(), total);
    EXPECT_EQ(m.check(), 0);
    m.sync();
    Seen s = readWithPython(path(), 0);
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    EXPECT_EQ(s.fileSize, m.getTotalSize());
    EXPECT_EQ(m.offset(big), tail + 8); // taken from the grown last block

    // Without permission to grow nothing more fits.
    EXPECT_EQ(m.alloc(static_cast<unsigned>(m.getTotalSize()), 0), nullptr);
}

TEST_F(MemMaps, OneAndAHalfPagesAreMappedAsOnePage)
{
    { CMemMap m(path().c_str(), 0, 0, nullptr); }
    std::string b = fileBytes(path());
    // The header still describes one page, and the half page behind it is foreign to the map. A
    // file of 6144 bytes is thus mapped as 4096.
    writeBytes(path(), b + std::string(static_cast<size_t>(kPage / 2), 'z'));
    CMemMap m(path().c_str(), 0, 0, nullptr);
    EXPECT_EQ(m.getTotalSize(), kPage);
    EXPECT_EQ(m.isCorrupted(), 0);
    // A request for 5000 cannot fit in a page of 4096, so the map must grow over the stray bytes,
    // and the checks that follow show that they did not end up in the block chain.
    ASSERT_NE(m.alloc(5000, 1), nullptr); // grows from the mapped end
    EXPECT_EQ(m.check(), 0);
    m.sync();
    EXPECT_TRUE(readWithPython(path(), 0).errors.empty());
}

TEST_F(MemMaps, AFileThatIsNotAMapIsRefusedUnlessANewMapIsAskedFor)
{
    // The same bytes that a new map has behind its headers: each holds its offset modulo 256.
    std::string pattern;
    for (int i = 0; i < kPage; ++i)
        pattern += static_cast<char>(i & 0xFF);
    const struct {
        const char *what;
        std::string bytes;
        // True for content that must not be overwritten unasked. The two cut-short files may be
        // completed without asking, since they hold nothing but the fill pattern.
        bool refused;
    } cases[] = {
        {"a short text", "not a map\n", true},
        {"two pages of zeros", std::string(static_cast<size_t>(2 * kPage), '\0'), true},
        {"a page of text", std::string(static_cast<size_t>(kPage), 'a'), true},
        {"a creation cut short: part of the fill pattern", pattern.substr(0, 1000), false},
        {"a creation cut short: a page of the fill pattern", pattern, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path(), c.bytes);
        if (c.refused) {
            try {
                CMemMap m(path().c_str(), 0, 0, nullptr);
                ADD_FAILURE() << "opened";
            } catch (const COpenError &e) {
                EXPECT_EQ(e.getErrorCode(), EINVAL);
            }
            EXPECT_EQ(fileBytes(path()), c.bytes); // untouched
        }
        {
            // The last argument asks for a new map. It is 1 for the files that were just refused
            // and 0 for the others, which have to open by themselves.
            CMemMap m(path().c_str(), 0, 0, nullptr, c.refused ? 1 : 0);
            EXPECT_EQ(m.isCorrupted(), 0);
            EXPECT_EQ(m.getTotalSize(), kPage);
            EXPECT_NE(m.alloc(10, 0), nullptr);
        }
        Seen s = readWithPython(path(), 0);
        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(s.magic, static_cast<uint32_t>(kMagic));
    }
    // Asking for a new map replaces a sound one too.
    {
        // The loop's last map still holds its one allocated block, so there is something to lose
        // when the next open asks for a new map.
        CMemMap m(path().c_str(), 0, 0, nullptr);
        ASSERT_EQ(m.getBlockCount(), 1);
    }
    CMemMap m(path().c_str(), 0, 0, nullptr, 1);
    EXPECT_EQ(m.getBlockCount(), 0);
}

// A map of A (allocated), B (free), C (allocated) and the free tail, no user header:
// A at 56 (block 40), B at 96 (block 40), C at 136 (block 40), tail at 176.
struct Layout {
    // These are offsets of block headers; the matching user addresses lie 8 higher. Each of the
    // three requests for 32 bytes makes a block of 40.
    static constexpr int A = 56, B = 96, C = 136, T = 176;
};

void makeLayout(const std::string &p)
{
    // An existing map would be opened with its old blocks, and the fixed offsets would no longer
    // hold.
    unlink(p.c_str());
    CMemMap m(p.c_str(), 0, 0, nullptr);
    void *a = m.alloc(32, 0), *b = m.alloc(32, 0), *c = m.alloc(32, 0);
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(m.offset(c), Layout::C + 8);
    // B lies between two allocated blocks, so it cannot merge and remains a free block of 40 apart
    // from the tail.
    m.free(b);
}

TEST_F(MemMaps, ADamagedMapIsFoundAtOpenAndThenAllocatesNothing)
{
    using L = Layout;
    // The free mark is the top bit of a block's first word, which otherwise holds the offset of
    // the previous block.
    const int32_t F = INT32_MIN;
    // Each row overwrites one word. In a block, +0 is the previous block with the free bit and +4
    // the next block; a free block adds +8 for the previous and +12 for the next free block and
    // +16 for its size. In the map header, 4 is the head of the free list, 8 and 12 the first and
    // last block, and 16 the free size. For example, B + 12 set to B makes the free list point
    // back to itself.
    const struct {
        const char *what;
        long offset;
        int32_t value;
        unsigned int traceId; // the first inconsistency's record
    } cases[] = {
        {"the last block's next offset", L::T + 4, kPage - 4, 74},
        {"the last block's next offset beyond the file", L::T + 4, kPage + 4096, 74},
        {"a block's prev", L::C, L::A, 75},
        {"a block's next offset backwards", L::A + 4, L::A, 74},
        {"a next offset into a block", L::A + 4, L::A + 20, 75},
        {"the header's last block", 12, L::C, 76},
        {"the header's first block", 8, L::B, 74},
        {"the free list head on an allocated block", 4, L::A, 84},
        {"the free list head inside a block", 4, L::A + 10, 77},
        {"the free list head outside the map", 4, kPage * 3, 77},
        {"a free block's size", L::B + 16, 44, 79},
        {"a free-list cycle", L::B + 12, L::B, 78},
        {"a free block's previous free link", L::T + 8, L::A, 78},
        {"the free bit taken off a listed block", L::B, L::A, 84},
        {"the free bit on an allocated block", L::C, L::B | F, 80},
        {"the header's free size", 16, 12, 81},
    };
    std::vector<std::string> files;
    for (const auto &c : cases) {
        files.push_back(path("damaged" + std::to_string(files.size())));
        makeLayout(files.back());
        poke32(files.back(), c.offset, c.value);
    }
    // The damage is real: the independent reader sees it too.
    std::vector<Seen> seen = readAllWithPython(files, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const std::string &p = files[i];
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(seen[i].errors.empty());
        const std::string damaged = fileBytes(p);
        std::vector<kittest::Rec> rec;
        {
            std::unique_ptr<CMemMap> m;
            // The pointer lets the map be made inside the traced call and used after it. Opening a
            // damaged map does not throw, unlike opening a file that is no map; it yields an
            // object marked as corrupted.
            rec = TraceFile::get().added("_SDK", [&] { m.reset(new CMemMap(p.c_str(), 0, 0, nullptr)); });
            EXPECT_EQ(m->isCorrupted(), 1);
            EXPECT_EQ(m->alloc(8, 0), nullptr);
            EXPECT_EQ(m->alloc(8, 1), nullptr);
            // The address is A's real user area, which a sound map would release. Here the call
            // must do nothing.
            m->free(m->getPtr(L::A + 8));
            EXPECT_EQ(m->getTotalSize(), kPage);
        }
        // Neither the refused operations nor the destructor changed the file.
        EXPECT_EQ(fileBytes(p), damaged);
        bool found = false;
        // Opening may write other records as well, so a single one with the expected id is enough.
        for (const auto &r : rec)
            found |= r.trace_id == c.traceId;
        EXPECT_TRUE(found) << "no trace record " << c.traceId;
    }
}

TEST_F(MemMaps, ReleasingAnAddressThatIsNoAllocatedBlockIsRefused)
{
    makeLayout(path());
    CMemMap m(path().c_str(), 0, 0, nullptr);
    ASSERT_EQ(m.isCorrupted(), 0);
    ASSERT_EQ(m.getBlockCount(), 2);
    // Offset 0 is the start of the mapping, so this is a copy of the whole map, headers and free
    // links included.
    const std::string before(static_cast<char *>(m.getPtr(0)), static_cast<size_t>(m.getTotalSize()));
    int outside = 0;
    void *cases[] = {
        m.getPtr(Layout::B + 8),      // a free block: a second release
        m.getPtr(Layout::A + 12),     // inside a block
        m.getPtr(Layout::A),          // a block header rather than its user area
        m.getPtr(Layout::T + 8),      // the free tail
        m.getHeader(),                // the map header
        m.getPtr(kPage - 4),          // the map's last word
        &outside,                     // outside the map
        nullptr,
    };
    for (void *a : cases) {
        m.free(a);
        // Compared after each call, so that one wrong release cannot hide the effect of another.
        EXPECT_EQ(std::string(static_cast<char *>(m.getPtr(0)), static_cast<size_t>(m.getTotalSize())), before);
    }
    EXPECT_EQ(m.getBlockCount(), 2);
    // A wrong address is the caller's mistake and must not mark the map itself as corrupted.
    EXPECT_EQ(m.isCorrupted(), 0);
    // A release of A's true address, 56 + 8 = 64, must still work after all the refused ones.
    m.free(m.getPtr(Layout::A + 8));
    EXPECT_EQ(m.getBlockCount(), 1);
    EXPECT_EQ(m.check(), 0);
}

TEST_F(MemMaps, RandomAllocationsAgreeWithTheIndependentReader)
{
    // The fixed seed repeats the same sequence in each run, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    CMemMap m(path().c_str(), 24, 0, nullptr);
    // Keyed by offset, since growing may move the mapping and make stored addresses stale.
    std::map<int, std::pair<unsigned, unsigned char>> live; // offset -> size, fill byte
    for (int step = 0; step < 3000; ++step) {
        // About two steps in three allocate, so the number of live blocks rises and the map has to
        // grow again and again. With nothing live the step always allocates, which also keeps the
        // modulo in the other branch from dividing by zero.
        if (live.empty() || rng() % 3 != 0) {
            // Mostly sizes below 64, including 0, mixed with some up to 2999, so that small gaps
            // and large blocks come to lie side by side.
            unsigned size = rng() % 4 == 0 ? rng() % 3000 : rng() % 64;
            void *a = m.alloc(size, 1);
            ASSERT_NE(a, nullptr);
            unsigned char fill = static_cast<unsigned char>(rng());
            memset(a, fill, size);
            live[m.offset(a)] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            m.free(m.getPtr(it->first));
            live.erase(it);
        }
    }
    ASSERT_EQ(m.check(), 0);
    ASSERT_EQ(m.getBlockCount(), static_cast<int>(live.size()));
    for (const auto &[off, v] : live) {
        const unsigned char *p = static_cast<unsigned char *>(m.getPtr(off));
        // Blocks that overlap, or contents lost in growing or merging, would show up as a wrong
        // fill byte.
        ASSERT_TRUE(std::all_of(p, p + v.first, [&](unsigned char c) { return c == v.second; })) << off;
    }
    m.sync();
    Seen s = readWithPython(path(), 24);
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    std::vector<int> allocated;
    for (const auto &b : s.blocks)
        if (!b.free)
            allocated.push_back(b.offset + 8);
    std::vector<int> ours;
    for (const auto &kv : live)
        ours.push_back(kv.first);
    // The reader lists the blocks by rising offset and the map's keys are sorted too, so the lists
    // can be compared directly once 8 is added to each block's offset.
    EXPECT_EQ(allocated, ours);
    EXPECT_EQ(s.freeSize - 20, m.getFreeSize());
    // No two neighbours are both free: every release merged.
    for (size_t i = 1; i < s.blocks.size(); ++i)
        EXPECT_FALSE(s.blocks[i - 1].free && s.blocks[i].free) << s.blocks[i].offset;
}

TEST_F(MemMaps, ThreadsAllocateAndReleaseUnderTheLock)
{
    CMemMap m(path().c_str(), 0, 0, nullptr);
    {
        // Room first: addresses stay valid only while the map does not grow.
        void *a = m.alloc(1 << 20, 1);
        ASSERT_NE(a, nullptr);
        m.free(a);
    }
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<std::pair<unsigned char *, unsigned>> mine;
            for (int i = 0; i < 4000; ++i) {
                if (mine.size() < 50 && rng() % 2) {
                    unsigned size = 1 + rng() % 200;
                    auto *p = static_cast<unsigned char *>(m.alloc(size, 0));
                    if (!p) {
                        // Failures are counted in the threads and checked once, after they have
                        // been joined.
                        ++bad;
                        continue;
                    }
                    // Each thread fills its blocks with its own number, so a block given to two
                    // threads would show the other's byte when it is checked before release.
                    memset(p, t, size);
                    mine.emplace_back(p, size);
                } else if (!mine.empty()) {
                    // The binding copies the pair, so p and size remain valid after pop_back
                    // removes it from the list.
                    auto [p, size] = mine.back();
                    mine.pop_back();
                    if (!std::all_of(p, p + size, [&](unsigned char c) { return c == t; }))
                        ++bad;
                    m.free(p);
                }
            }
            for (auto [p, size] : mine)
                m.free(p);
        });
    // All threads must have ended before the map and the counter are judged.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(m.getBlockCount(), 0);
    EXPECT_EQ(m.check(), 0);
    // With everything released, the free size is again the whole map less the 56 header bytes and
    // the 20 held back, so no space was lost.
    EXPECT_EQ(m.getFreeSize(), m.getTotalSize() - 56 - 20);
}

TEST_F(MemMaps, UnsafeAndWrongPathsAreRefused)
{
    { CMemMap m(path("real").c_str(), 0, 0, nullptr); }
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    mkdir(path("dir").c_str(), 0700);
    // A shared directory with a file of another user in it.
    const std::string shared = path("shared");
    mkdir(shared.c_str(), 01777);
    // mkdir applies the process's umask to the mode, so it is set again to be sure that the
    // directory is open to all users and has the sticky bit.
    chmod(shared.c_str(), 01777);
    const std::string foreign = shared + "/map";
    kittest::make_file(foreign, 0);
    // Giving a file to another user needs root's rights, so the test stops here when run without
    // them.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);

    const struct {
        const char *what;
        std::string path;
        // Checks the type of the exception and, where the reason must be exact, its code too. A
        // FIFO has a type of its own, CNotRegFile, while the other paths give COpenError.
        std::function<bool(const CException &)> expected;
    } cases[] = {
        {"a symbolic link", path("link"),
         [](const CException &e) { return dynamic_cast<const COpenError *>(&e) && e.getErrorCode() == ELOOP; }},
        {"a FIFO", path("fifo"), [](const CException &e) { return dynamic_cast<const CNotRegFile *>(&e); }},
        {"a directory", path("dir"), [](const CException &e) { return dynamic_cast<const COpenError *>(&e); }},
        {"another user's file in a shared directory", foreign,
         [](const CException &e) { return dynamic_cast<const COpenError *>(&e) && e.getErrorCode() == EPERM; }},
        {"an empty path", "", [](const CException &e) { return dynamic_cast<const COpenError *>(&e); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            CMemMap m(c.path.c_str(), 0, 0, nullptr);
            ADD_FAILURE() << "opened";
        } catch (const CException &e) {
            EXPECT_TRUE(c.expected(e)) << e.what() << " " << e.getErrorCode();
        }
    }
    // A negative user header size is reported as a wrong parameter and not as a failure to open
    // the file.
    EXPECT_THROW(CMemMap(path("neg").c_str(), -1, 0, nullptr), CInvalidParameter);
    // A map of our own in the shared directory is fine.
    CMemMap mine((shared + "/mine").c_str(), 0, 0, nullptr);
    EXPECT_EQ(mine.isCorrupted(), 0);
}

} // namespace
