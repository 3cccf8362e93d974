// The locale-information block: sizes and progress counts worked out by hand, the layout
// of a built block read field by field, refused blocks, and the process's own locale
// snapshot carried through a block.
#include "pm_test_util.h"

#include <cu_locale.h>

#include <langinfo.h>
#include <locale.h>

using namespace pmtest;

namespace {

// Reads four bytes at byte offset `at` in host order. The copy avoids reading a uint32_t through a
// byte pointer, so `at` need not be aligned, but four bytes must exist from there on.
uint32_t word(const Bytes &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

TEST(LocaleBlock, SizesAndProgress)
{
    int ids[] = {LC_CTYPE, LC_TIME, LC_NUMERIC};
    char a[] = "C", b5[] = "de_DE", empty[] = "";
    // The third name is empty and comes into play only when the count passed in is 3; the first
    // call, with a count of 2, never gets as far as it.
    char *names[] = {a, b5, empty};
    int cats = 2, items = 0;
    uint32_t size = 0;
    // 36 + 2 + 6 = 44, rounded up.
    EXPECT_EQ(zt_pmsg_size_protocol_locale_info_1(&cats, ids, names, &items, nullptr, nullptr, &size), 0);
    // 44 is already a multiple of four, so a result of 48 shows that the rounding is coarser than
    // to whole words.
    EXPECT_EQ(size, 48u);
    EXPECT_EQ(cats, 2);

    // Both counts go in as the number of entries given and come back as the number accepted. The
    // empty name at index 2 therefore leaves 2. Categories come before items, so items drops to 0
    // and the null item arrays passed here do no harm.
    cats = 3, items = 1;
    EXPECT_EQ(zt_pmsg_size_protocol_locale_info_1(&cats, ids, names, &items, nullptr, nullptr, &size),
              ZT_PMSG_NO_LOCALE_NAME);
    EXPECT_EQ(cats, 2);
    EXPECT_EQ(items, 0);

    // The identifier is the same twice, so only the null value at index 1 can cause the failure.
    // The one category is accepted first and stays counted, and items comes back as 1.
    int item_ids[] = {RADIXCHAR, RADIXCHAR};
    char dot[] = ".";
    char *values[] = {dot, nullptr};
    cats = 1, items = 2;
    EXPECT_EQ(zt_pmsg_size_protocol_locale_info_1(&cats, ids, names, &items, item_ids, values, &size),
              ZT_PMSG_NO_ITEM_VALUE);
    EXPECT_EQ(cats, 1);
    EXPECT_EQ(items, 1);
}

// The six categories and the radix character: strings from 36 in the order given, each
// offset field pointing at its string, the length word the given size.
TEST(LocaleBlock, LayoutOfABuiltBlock)
{
    // This order differs from the order of the offset fields in the block, so a build that
    // confused the caller's order with the field order would fail the checks below.
    int ids[] = {LC_TIME, LC_COLLATE, LC_CTYPE, LC_MESSAGES, LC_MONETARY, LC_NUMERIC};
    const char *texts[] = {"fr_FR", "C", "en_US.UTF-8", "POSIX", "de_CH", "sv_SE"};
    char *names[6];
    // The calls take arrays of char *, so the literals are copied into writable strings. `names`
    // points into these strings, which must outlive it and must not be changed in number.
    std::vector<std::string> own(texts, texts + 6);
    for (int i = 0; i < 6; ++i)
        names[i] = own[i].data();
    int item_ids[] = {RADIXCHAR};
    char comma[] = ",";
    char *values[] = {comma};
    int cats = 6, items = 1;
    uint32_t size = 0;
    ASSERT_EQ(zt_pmsg_size_protocol_locale_info_1(&cats, ids, names, &items, item_ids, values, &size), 0);
    // 36 + 6 + 2 + 12 + 6 + 6 + 6 + 2 = 76, rounded up.
    ASSERT_EQ(size, 80u);
    // Filling with 0xEE means that the zeros expected later, in the version word and in the
    // padding, can only come from the build.
    Bytes block(size, 0xEE);
    ASSERT_EQ(zt_pmsg_build_protocol_locale_info_1(&cats, ids, names, &items, item_ids, values, block.data(),
                                                   size),
              0);
    EXPECT_EQ(cats, 6);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(word(block, 0), 80u);
    EXPECT_EQ(word(block, 4), 0u) << "version and spare";
    // Field offsets: collate 8, ctype 12, messages 16, monetary 20, numeric 24, time 28,
    // radix 32. Strings: fr_FR at 36, C at 42, en_US.UTF-8 at 44, POSIX at 56, de_CH at
    // 62, sv_SE at 68, "," at 74.
    EXPECT_EQ(word(block, 28), 36u);
    EXPECT_EQ(word(block, 8), 42u);
    EXPECT_EQ(word(block, 12), 44u);
    EXPECT_EQ(word(block, 16), 56u);
    EXPECT_EQ(word(block, 20), 62u);
    EXPECT_EQ(word(block, 24), 68u);
    EXPECT_EQ(word(block, 32), 74u);
    // The explicit length of 40 covers bytes 36 to 75, the NUL of the last string included.
    // Without it the literal would end at its first NUL and only "fr_FR" would be compared.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&block[36]), 40),
              std::string("fr_FR\0C\0en_US.UTF-8\0POSIX\0de_CH\0sv_SE\0,\0", 40));
    EXPECT_EQ(hex(&block[76], 4), "00000000") << "the padding is zeroed";

    const char *s = nullptr;
    EXPECT_EQ(zt_pmsg_get_locale_1(block.data(), LC_TIME, &s), 0);
    // The result is a pointer into the block and not a copy, so it is good only while the block
    // lives and is not rebuilt.
    EXPECT_EQ(s, reinterpret_cast<char *>(&block[word(block, 28)]));
    EXPECT_STREQ(s, "fr_FR");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(zt_pmsg_get_locale_1(block.data(), ids[i], &s), 0);
        EXPECT_STREQ(s, texts[i]);
    }
    EXPECT_EQ(zt_pmsg_get_langinfo_1(block.data(), RADIXCHAR, &s), 0);
    EXPECT_STREQ(s, ",");
    // LC_ALL is a real category that has no field of its own in the block, and INT32_MIN checks
    // that a negative identifier is refused as well.
    EXPECT_EQ(zt_pmsg_get_locale_1(block.data(), LC_ALL, &s), ZT_PMSG_BAD_CATEGORY);
    EXPECT_EQ(zt_pmsg_get_locale_1(block.data(), INT32_MIN, &s), ZT_PMSG_BAD_CATEGORY);
    EXPECT_EQ(zt_pmsg_get_langinfo_1(block.data(), CODESET, &s), ZT_PMSG_BAD_ITEM);

    // One byte less than the strings need: no room, counted at the string that failed.
    cats = 6, items = 1;
    EXPECT_EQ(zt_pmsg_build_protocol_locale_info_1(&cats, ids, names, &items, item_ids, values, block.data(),
                                                   75),
              ZT_PMSG_BLOCK_TOO_SMALL);
    // The six names end at 74, which leaves one byte of the 75 for the two that "," and its NUL
    // need. All the categories count as done and the item does not.
    EXPECT_EQ(cats, 6);
    EXPECT_EQ(items, 0);
    // The failed call has overwritten the counts, so they are set again. A size of 20 cannot even
    // hold the 36 bytes before the first string.
    cats = 6, items = 1;
    EXPECT_EQ(zt_pmsg_build_protocol_locale_info_1(&cats, ids, names, &items, item_ids, values, block.data(),
                                                   20),
              ZT_PMSG_BLOCK_TOO_SMALL);
}

TEST(LocaleBlock, UnknownIdentifiersAndMissingStrings)
{
    Bytes block(128);
    char c[] = "C", empty[] = "";
    char *names[] = {c, c, empty};
    // LC_ALL at index 1 fails before the empty name at index 2 is looked at, so cats comes back as
    // 1 and the bad category is the error reported.
    int ids[] = {LC_CTYPE, LC_ALL, LC_TIME};
    int cats = 3, items = 1;
    EXPECT_EQ(zt_pmsg_build_protocol_locale_info_1(&cats, ids, names, &items, nullptr, nullptr, block.data(),
                                                   128),
              ZT_PMSG_BAD_CATEGORY);
    EXPECT_EQ(cats, 1);
    EXPECT_EQ(items, 0);
    // With a valid category at index 1 the build moves on to the empty name at index 2. Only cats
    // is set again, since items was left at 0 by the failure before.
    ids[1] = LC_NUMERIC;
    cats = 3;
    EXPECT_EQ(zt_pmsg_build_protocol_locale_info_1(&cats, ids, names, &items, nullptr, nullptr, block.data(),
                                                   128),
              ZT_PMSG_NO_LOCALE_NAME);
    EXPECT_EQ(cats, 2);
    // THOUSEP is a valid langinfo item but not one that the block holds. RADIXCHAR before it is
    // accepted, hence a count of 1.
    int item_ids[] = {RADIXCHAR, THOUSEP};
    char dot[] = ".";
    char *values[] = {dot, dot};
    cats = 2, items = 2;
    EXPECT_EQ(zt_pmsg_build_protocol_locale_info_1(&cats, ids, names, &items, item_ids, values, block.data(),
                                                   128),
              ZT_PMSG_BAD_ITEM);
    EXPECT_EQ(cats, 2);
    EXPECT_EQ(items, 1);
}

// A received block is read only within the length it states.
TEST(LocaleBlock, RefusedReceivedBlocks)
{
    struct Case {
        const char *why;
        uint32_t length, offset;
        int code;
    };
    // Each block is faulty in one way only. With length 32, for instance, offset 36 still leads to
    // a terminated string inside the allocation, so the stated length alone must cause the
    // refusal.
    const Case cases[] = {
        {"stated length below the header", 32, 36, ZT_PMSG_BLOCK_TOO_SMALL},
        {"offset into the header", 48, 8, ZT_PMSG_NO_LOCALE_NAME},
        {"offset at the end", 48, 48, ZT_PMSG_NO_LOCALE_NAME},
        {"offset far beyond", 48, 0xFFFFFFF0, ZT_PMSG_NO_LOCALE_NAME},
        {"string without NUL before the end", 40, 36, ZT_PMSG_NO_LOCALE_NAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<unsigned char[]> block(new unsigned char[48]);
        memset(block.get(), 'x', 48);
        // The only NUL after the header is the last byte. In the case with length 40 the string at
        // 36 does reach this NUL, but only beyond the stated end, so it must not be accepted.
        block[47] = 0;
        memcpy(block.get(), &c.length, 4);
        memcpy(block.get() + 24, &c.offset, 4); // lc_numeric
        memcpy(block.get() + 32, &c.offset, 4); // nl_radixchar
        const char *s = nullptr;
        EXPECT_EQ(zt_pmsg_get_locale_1(block.get(), LC_NUMERIC, &s), c.code);
        // A bad offset is reported as a missing name or a missing value, depending on the function
        // called, while a block that is too short gives both functions the same code.
        int item_code = c.code == ZT_PMSG_NO_LOCALE_NAME ? ZT_PMSG_NO_ITEM_VALUE : c.code;
        EXPECT_EQ(zt_pmsg_get_langinfo_1(block.get(), RADIXCHAR, &s), item_code);
    }
}

// The process's locale snapshot travels whole through a block.
TEST(LocaleBlock, TheProcessLocale)
{
    int cats = 0, items = 0;
    int *cat_ids = nullptr, *item_ids = nullptr;
    char **names = nullptr, **values = nullptr, *codeset = nullptr;
    ASSERT_EQ(cu_get_locale_info_1(&cats, &cat_ids, &names, &items, &item_ids, &values, &codeset), 0);
    ASSERT_EQ(cats, 6);
    ASSERT_EQ(items, 1);
    uint32_t size = 0;
    // The size and build calls write to their counts, so they get copies, and `cats` keeps the
    // number that the loop below runs to.
    int c = cats, i = items;
    ASSERT_EQ(zt_pmsg_size_protocol_locale_info_1(&c, cat_ids, names, &i, item_ids, values, &size), 0);
    // The block has exactly the computed size, so a successful build also shows that the size call
    // asked for enough.
    Bytes block(size);
    ASSERT_EQ(zt_pmsg_build_protocol_locale_info_1(&c, cat_ids, names, &i, item_ids, values, block.data(), size),
              0);
    for (int k = 0; k < cats; ++k) {
        const char *s;
        ASSERT_EQ(zt_pmsg_get_locale_1(block.data(), cat_ids[k], &s), 0);
        EXPECT_STREQ(s, names[k]);
    }
    const char *radix;
    ASSERT_EQ(zt_pmsg_get_langinfo_1(block.data(), RADIXCHAR, &radix), 0);
    EXPECT_STREQ(radix, values[0]);
    // One call releases everything that the snapshot handed out. The code set is released with the
    // rest although it was never put into the block.
    cu_rel_locale_info_1(cat_ids, names, item_ids, values, codeset);
}

} // namespace
