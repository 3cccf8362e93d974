// The message set as a client is shown it: the installed catalog "zt_rmac.cat" says what
// the built-in default texts say, message by message, and the library's texts read the
// same with the catalog and without it. Runs in the harness, whose /usr is an overlay:
// removing the installed catalog there touches nothing else.
#include <nl_types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <rmac.h>

#include "rmac_internal.h"
#include "rmf_test_util.h"

namespace {

const char *const kInstalled[] = {"/usr/share/locale/C/LC_MESSAGES/zt_rmac.cat",
                                  "/usr/lib/nls/msg/C/zt_rmac.cat"};

TEST(RmacCatalog, InstalledCatalogMatchesTheDefaultTexts)
{
    for (const char *path : kInstalled) {
        SCOPED_TRACE(path);
        nl_catd cat = catopen(path, 0);
        ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
        EXPECT_STREQ(cu_mesgtbl_zt_rmac_set[0], "Reserved: DO NOT USE!");
        for (int n = 1; n < 15; ++n)
            EXPECT_STREQ(catgets(cat, 1, n, "<missing>"), cu_mesgtbl_zt_rmac_set[n]) << n;
        EXPECT_STREQ(catgets(cat, 1, 15, "<missing>"), "<missing>");
        catclose(cat);
    }
    EXPECT_STREQ(cu_badid_zt_rmac_set, "Bad message id for message set zt_rmac_set");
    EXPECT_STREQ(cu_mesgtbl_zt_rmac_set[9], "2645-208 DIZ session is not active.");
}

std::string textOf(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (kestiv_base::CErrorException &e) {
        cu_error_t *r = e.getError();
        std::string s = rmftest::text_of(r);
        cu_rel_error_1(r);
        return s;
    }
    return "<nothing thrown>";
}

TEST(RmacCatalog, TextsWithAndWithoutTheCatalog)
{
    const std::function<void()> raises[] = {
        [] { throw RMACOperErrorV1(0, "f", 1, "x", "mc_dispatch", 3); },
        [] { throw RMACNoSessionV1("f", 1, "x"); },
        [] { throw RMACNoGroupV1("f", 1, "x"); },
        [] { throw RMACOperErrorV1(0, "f", 1, "x", "fid", "op", "name", 4); },
        [] { throw RMACInternalErrorV1(0, "f", 1, "x", 8); },
    };
    std::vector<std::string> with;
    for (const auto &raise : raises)
        with.push_back(textOf(raise));
    EXPECT_EQ(with[0], "2645-200 Operation failed due to error 3 returned from mc_dispatch.\n");
    EXPECT_EQ(with[1], "2645-208 DIZ session is not active.");
    EXPECT_EQ(with[2], "2645-205 Operation failed due to exception %1$s from $s with error code %2$d.\n");
    for (const char *path : kInstalled)
        ASSERT_EQ(unlink(path), 0) << path;
    for (size_t i = 0; i < std::size(raises); ++i)
        EXPECT_EQ(textOf(raises[i]), with[i]) << i;
}

} // namespace
