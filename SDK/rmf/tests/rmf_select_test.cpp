// Selection parameters: the marker table worked out by hand, strings that hold quotes
// and backslashes selecting exactly their row in a real table, texts without markers
// passed through as the caller's own pointer, and texts the registry would read as
// conversions refused before they reach it.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <RMTables.h>
#include <RMTree.h>

#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::thrown;

namespace {

// expandSelectParms over the variable arguments; the result as a string.
std::string expand(const char *selection, ...)
{
    va_list args;
    va_start(args, selection);
    char *out = nullptr;
    expandSelectParms(selection, &args, &out);
    va_end(args);
    std::string s = out ? out : "(null)";
    if (out != selection)
        free(out);
    return s;
}

TEST(RMSelect, MarkersByHand)
{
    zt_resource_handle_t h{};
    h.header = 0x40022001u;
    h.id = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    struct {
        unsigned char length[4];
        unsigned char bytes[3];
    } binary = {{3, 0, 0, 0}, {0x00, 0xab, 0x7f}};
    EXPECT_EQ(expand("V == $UI", 255u), "V == 0x000000ff");
    EXPECT_EQ(expand("$UI", 255u).size(), 10u);
    EXPECT_EQ(expand("$RH", &h), "\"0x2001 0x4002 0x11111111 0x22222222 0x33333333 0x44444444\"");
    EXPECT_EQ(expand("$RH", &h).size(), 59u);
    EXPECT_EQ(expand("$S", "a b"), "\"a b\"");
    EXPECT_EQ(expand("$S", "x\"y"), "\"x\\\"y\"");
    EXPECT_EQ(expand("$S", "a\\b"), "\"a\\\\b\"");
    EXPECT_EQ(expand("$I $L", -5, -6LL), "-5 -6");
    EXPECT_EQ(expand("$UL", 0x1234ULL), "0x0000000000001234");
    EXPECT_EQ(expand("$D/$F", 1.5, 2.0), "1.500000/2.000000");
    EXPECT_EQ(expand("$B", reinterpret_cast<zt_binary_t *>(&binary)), "\"0x00ab7f\"");
    // Left as written, each consuming no argument: the next marker takes the first.
    EXPECT_EQ(expand("$$ $X $R $U $I", 7), "$$ $X $R $U 7");
    EXPECT_EQ(expand("a $I $", 3), "a 3 $");
    // Longer than the first buffer: it grows.
    std::string longText(3000, 'n');
    EXPECT_EQ(expand("$S", longText.c_str()), "\"" + longText + "\"");
}

TEST(RMSelect, WithoutMarkersTheCallersOwnPointer)
{
    const char *text = "Name == \"a\" && $$";
    va_list *none = nullptr;
    char *out = nullptr;
    expandSelectParms(text, none, &out);
    EXPECT_EQ(out, text);
}

TEST(RMSelect, QuotedValuesSelectTheirRowOnly)
{
    rmftest::TempDir dir;
    RMTree tree((dir.path + "/t").c_str());
    RMColumn cols[] = {
        {const_cast<char *>("Name"), ZT_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
        {const_cast<char *>("V"), ZT_UINT32, SR_STANDARD, nullptr, 0, nullptr}};
    RMCachedTable *t = tree.createCachedTable("/S/T", cols, 2, nullptr);
    const char *names[] = {"x\"y", "x", "y", "x\\\"y", "a b", "\" || Name == \"x"};
    for (unsigned int i = 0; i < sizeof names / sizeof *names; ++i) {
        zt_value_t n{}, v{};
        n.ptr_char = const_cast<char *>(names[i]);
        v.val_uint32 = i;
        t->addRowV(2, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "V", &v,
                   static_cast<int>(ZT_UINT32));
    }
    char *select[] = {const_cast<char *>("V")};
    for (unsigned int i = 0; i < sizeof names / sizeof *names; ++i) {
        RMTable *r = t->select(select, 1, "Name == $S", names[i]);
        RMTableMetadata *m = r->getMetadata(0);
        EXPECT_EQ(m->number_of_rows, 1) << names[i];
        zt_value_t v{};
        r->getFieldByIndex(0, "V", &v);
        EXPECT_EQ(v.val_uint32, i) << names[i];
        r->freeMetadata(m);
        tree.closeTable(r);
    }
    RMTable *r = t->select(select, 1, "V == $UI", 4u);
    zt_value_t v{};
    r->getFieldByIndex(0, "V", &v);
    EXPECT_EQ(v.val_uint32, 4u);
    tree.closeTable(r);

    // What the registry would read as a conversion without its argument is refused.
    for (const char *s : {"V == $$", "V == $X", "V == 1 $", "Name == $s"})
        EXPECT_EQ(thrown<RMOperError>([&] { t->select(select, 1, s); }),
                  "2645-000 Operation failed due to error 552 returned from sr_select.")
            << s;
    EXPECT_NE(thrown<RMOperError>([&] { t->select(select, 1, "Name == $S", "a$Ib"); }), "");
    t->deleteRows("Name == $S", "x\"y");
    RMTableMetadata *m = t->getMetadata(0);
    EXPECT_EQ(m->number_of_rows, 5);
    t->freeMetadata(m);
    tree.closeTable(t);
}

} // namespace
