// The installed catalog "zt_tr.cat" and the built-in default texts of both message sets
// say the same, message by message, so a text reads the same with or without the catalog.
#include <gtest/gtest.h>
#include <tr_msgs.h>

#include <nl_types.h>

#include <string>

extern "C" {
extern const char *const cu_mesgtbl_traceview_set[69];
extern const char cu_badid_traceview_set[];
}

namespace {

void expect_catalog_matches(int set, const char *const *table, int count)
{
    nl_catd cat = catopen("/usr/share/locale/C/LC_MESSAGES/zt_tr.cat", 0);
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
    EXPECT_STREQ(table[0], "Reserved: DO NOT USE!");
    for (int n = 1; n < count; ++n)
        EXPECT_STREQ(catgets(cat, set, n, "<missing>"), table[n]) << "set " << set << " message " << n;
    EXPECT_STREQ(catgets(cat, set, count, "<missing>"), "<missing>");
    catclose(cat);
}

TEST(Messages, LibrarySetMatchesTheCatalog)
{
    expect_catalog_matches(1, cu_mesgtbl_trapi_set, TR_MSG_COUNT);
    EXPECT_STREQ(cu_badid_trapi_set, "Bad message id for message set trapi_set");
}

TEST(Messages, TraceviewSetMatchesTheCatalog)
{
    expect_catalog_matches(2, cu_mesgtbl_traceview_set, 69);
    EXPECT_STREQ(cu_badid_traceview_set, "Bad message id for message set traceview_set");
}

} // namespace
