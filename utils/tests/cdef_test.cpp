// Class definition file check on files laid out here byte by byte: the class facts, the
// checksum, the section count, and files whose words point past their end.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <cu_cdef.h>
#include <cu_error.h>

#include "host_files.h"

namespace {

// Builds small class definition files in memory, writes them to a temporary directory and checks
// what cu_get_cdef_info_1 returns, reports and stores for them. An Image turns a list of Section
// entries into words and seals them with a length and a checksum; a test may then damage single
// words. Sealing again after the damage makes the checksum agree, so the refusal has to come from
// the damaged word itself. The fixture writes each case over the previous one at a single path.
struct Section {
    uint32_t type;
    uint32_t flags;
    int32_t value;
};

// A file image: 80-byte header, section table, then 224 bytes per section.
struct Image {
    std::vector<uint32_t> words;

    explicit Image(const std::vector<Section> &sections)
    {
        // Positions count 4-byte words. With one section the table starts at word 20, the section
        // at word 24, and the image ends at word 80, which is 320 bytes.
        size_t table = 20, first = table + 4 * sections.size();
        words.assign(first + 56 * sections.size(), 0);
        words[6] = static_cast<uint32_t>(sections.size());
        for (size_t i = 0; i < sections.size(); ++i) {
            size_t at = first + 56 * i;
            words[table + 4 * i] = sections[i].type;
            // The table holds byte offsets, hence the factor of 4: a lone section at word 24 is
            // entered as 96.
            words[table + 4 * i + 1] = static_cast<uint32_t>(4 * at);
            words[table + 4 * i + 2] = 224;
            words[at + 1] = sections[i].flags;
            words[at + 54] = static_cast<uint32_t>(sections[i].value);
        }
        seal();
    }
    void seal()
    {
        // The length leaves out its own 4 bytes, so a 320-byte image says 316. It must be set
        // before the sum is taken, because the sum covers it.
        words[0] = static_cast<uint32_t>(4 * words.size() - 4);
        uint32_t sum = words[0];
        // Starts at 2 to skip the checksum word itself; the XOR over all words of a sealed image
        // is then 0.
        for (size_t i = 2; i < words.size(); ++i)
            sum ^= words[i];
        words[1] = sum;
    }
    std::string bytes() const
    {
        return std::string(reinterpret_cast<const char *>(words.data()), 4 * words.size());
    }
};

class CdefFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cdef_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        hostfiles::sh("rm -rf '" + dir_ + "'");
        cu_set_no_error_1(); // the main thread's error would outlive the test
    }
    std::string put(const std::string &bytes)
    {
        std::string path = dir_ + "/class.cdef";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    std::string dir_;
};

struct GoodCase {
    const char *why;
    std::vector<Section> sections;
    int32_t value, kind;
};

const GoodCase kGood[] = {
    {"flag 0x2000 wins over 0x4000", {{5, 0x6000, 1234}}, 1234, 0},
    {"flag 0x2000", {{5, 0x2001, -1}}, -1, 0},
    {"flag 0x4000", {{5, 0x4000, 7}}, 7, 1},
    {"neither flag", {{5, 0x1, 8}}, 8, 2},
    {"other sections beside the class", {{1, 0x2000, 0}, {5, 0x4000, 99}, {3, 0, 0}}, 99, 1},
};

TEST_F(CdefFiles, ClassFacts)
{
    for (const GoodCase &c : kGood) {
        std::string path = put(Image(c.sections).bytes());
        // No case expects -5, so an output that the call leaves alone shows up.
        int32_t value = -5, kind = -5;
        EXPECT_EQ(cu_get_cdef_info_1(path.c_str(), &value, &kind), 0) << c.why;
        EXPECT_EQ(hostfiles::current_error().id, 0);
        EXPECT_EQ(value, c.value) << c.why;
        EXPECT_EQ(kind, c.kind) << c.why;
    }
}

TEST_F(CdefFiles, Failures)
{
    const std::string path = dir_ + "/class.cdef";
    auto corrupt = "2641-043 The class definition file \"" + path + "\" has been corrupted or is invalid.\n";

    Image bad_sum({{5, 0, 1}});
    // Not sealed again, since that would repair the sum.
    bad_sum.words[1] ^= 1;
    Image long_length({{5, 0, 1}});
    long_length.words[0] += 4; // one word more than the file holds
    Image many_entries({{5, 0, 1}});
    // At 16 bytes an entry the table would take 2^32 bytes, a size that wraps to 0 in 32 bits.
    many_entries.words[6] = 0x10000000;
    many_entries.seal();
    Image far_section({{5, 0, 1}});
    // Adding the section size of 224 to this offset wraps in 32 bits to 208, which lies inside the
    // 320-byte file.
    far_section.words[21] = 0xFFFFFFF0;
    far_section.seal();
    Image short_section({{5, 0, 1}});
    // The section's value is word 24 + 54 = 78, and words 0 to 77 remain, so it is the first word
    // cut off.
    short_section.words.resize(short_section.words.size() - 2);
    short_section.seal();

    struct {
        const char *why;
        std::string bytes;
        int rc;
        std::string message;
    } cases[] = {
        {"checksum off by one bit", bad_sum.bytes(), 32, corrupt},
        {"length word past the end", long_length.bytes(), 32, corrupt},
        {"entry count past the end", many_entries.bytes(), 32, corrupt},
        {"section offset past the end", far_section.bytes(), 32, corrupt},
        {"class section cut short", short_section.bytes(), 32, corrupt},
        {"no class section", Image({{1, 0, 0}, {2, 0, 0}}).bytes(), 32, corrupt},
        {"shorter than the header", std::string(40, '\0'), 32, corrupt},
        {"empty file", "", 32, corrupt},
        {"two classes", Image({{5, 0, 1}, {5, 0, 2}}).bytes(), 33,
         "2641-044 The class definition file \"" + path +
             "\" contains more than one class definition and is therefore invalid to be used with "
             "cu_get_cdef_info().\n"},
    };
    for (const auto &c : cases) {
        put(c.bytes);
        int32_t value = -5, kind = -5;
        EXPECT_EQ(cu_get_cdef_info_1(path.c_str(), &value, &kind), c.rc) << c.why;
        EXPECT_EQ(hostfiles::current_error().id, c.rc) << c.why;
        EXPECT_EQ(hostfiles::current_message(), c.message) << c.why;
        // A failed call must leave both outputs as the caller set them.
        EXPECT_EQ(value, -5) << c.why;
        EXPECT_EQ(kind, -5) << c.why;
    }
}

TEST_F(CdefFiles, FileErrors)
{
    int32_t value = -5, kind = -5;
    std::string missing = dir_ + "/none.cdef";
    EXPECT_EQ(cu_get_cdef_info_1(missing.c_str(), &value, &kind), 30);
    EXPECT_EQ(hostfiles::current_message(),
              "2641-042 The class definition file \"" + missing + "\" does not exist.\n");
    // A directory opens but cannot be read.
    EXPECT_EQ(cu_get_cdef_info_1(dir_.c_str(), &value, &kind), 31);
    EXPECT_EQ(hostfiles::current_message(), "2641-041 An unexpected error occurred calling read() on class "
                                            "definition file " + dir_ + "; error code: 21.\n");
    EXPECT_EQ(value, -5);
    EXPECT_EQ(kind, -5);
}

} // namespace
