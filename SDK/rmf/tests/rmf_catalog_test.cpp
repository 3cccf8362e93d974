// The message set as a client is shown it: the installed catalog "zt_rmf.cat" says what
// the built-in default texts say, message by message; the framework's texts read the
// same with the catalog on its path and without it; a catalog of our own found through
// NLSPATH proves the catalog is what is read while it is there. Runs in the harness,
// whose /usr is an overlay: removing the installed catalog there touches nothing else.
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <rmf.h>

#include "rmf_internal.h"
#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::line_of;

namespace {

const char *const kInstalled[] = {"/usr/share/locale/C/LC_MESSAGES/zt_rmf.cat",
                                  "/usr/lib/nls/msg/C/zt_rmf.cat"};

TEST(RmfCatalog, InstalledCatalogMatchesTheDefaultTexts)
{
    for (const char *path : kInstalled) {
        SCOPED_TRACE(path);
        nl_catd cat = catopen(path, 0);
        ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
        EXPECT_STREQ(cu_mesgtbl_zt_rmf_set[0], "Reserved: DO NOT USE!");
        for (int n = 1; n < 50; ++n)
            EXPECT_STREQ(catgets(cat, 1, n, "<missing>"), cu_mesgtbl_zt_rmf_set[n]) << "message " << n;
        EXPECT_STREQ(catgets(cat, 1, 50, "<missing>"), "<missing>");
        catclose(cat);
    }
    EXPECT_STREQ(cu_badid_zt_rmf_set, "Bad message id for message set zt_rmf_set");
}

// The texts a client sees, from records the framework makes.
std::string textOf(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (const std::exception &e) {
        cu_error_t *r = RMMapExceptionToError(e);
        std::string s = line_of(r);
        cu_rel_error_1(r);
        return s;
    }
    return "<nothing thrown>";
}

std::string mapped(const char *function, const std::function<void()> &raise)
{
    return textOf([&] {
        try {
            raise();
        } catch (const std::exception &e) {
            RMMapException(function, 1, "x", "op", e);
        }
    });
}

const struct {
    const char *name;
    std::function<std::string()> text;
    const char *want;
} kTexts[] = {
    {"form 1", [] { return textOf([] { throw RMOperError("f", 1, "x", "sr_open_table", 30); }); },
     "2645-000 Operation failed due to error 30 returned from sr_open_table."},
    {"standard", [] { return textOf([] { throw std::runtime_error("x"); }); },
     "2645-010 An unexpected exception x was caught."},
    {"text-only", [] { return textOf([] { throw RMNoTrace(); }); },
     "2645-009 An unexpected exception RMNoTrace was caught with error code 0."},
    {"mapped", [] { return mapped("f", [] { throw RMNoGlobalScope("f", 1, "x"); }); },
     "2645-006 Operation failed due to exception RMGlobalScope from op with error code 98320."},
    {"internal", [] { return textOf([] { throw RMInternalError("f", 12, "a.cpp", 45); }); },
     "2645-044 Internal error was encounted at line 12 of file a.cpp, the resource manager will be be restarted."},
    {"common", [] {
         cu_error_t *e = nullptr;
         RMPkgCommonError(0x10009, nullptr, &e);
         std::string s = line_of(e);
         cu_rel_error_1(e);
         return s;
     },
     "2610-809 The resource class name specified is not a valid class name."},
};

void expectTexts(const char *when)
{
    for (const auto &t : kTexts)
        EXPECT_EQ(t.text(), t.want) << t.name << ", " << when;
}

TEST(RmfCatalog, TextsReadTheSameWithAndWithoutTheCatalog)
{
    for (const char *path : kInstalled)
        ASSERT_EQ(access(path, R_OK), 0) << path;
    expectTexts("with the installed catalog");

    // A catalog of our own first on the path: its text is the one shown.
    const std::string dir = "/tmp/rmf_catalog_test." + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::ofstream(dir + "/zt_rmf.msg") << "$set 1\n1 OWN %2$s failed with %1$d.\\n\n";
    ASSERT_EQ(system(("gencat " + dir + "/zt_rmf.cat " + dir + "/zt_rmf.msg").c_str()), 0);
    setenv("NLSPATH", (dir + "/%N").c_str(), 1);
    EXPECT_EQ(kTexts[0].text(), "OWN sr_open_table failed with 30.");
    unsetenv("NLSPATH");
    system(("rm -rf " + dir).c_str());

    for (const char *path : kInstalled)
        ASSERT_EQ(unlink(path), 0) << path;
    expectTexts("without the catalog");
}

} // namespace
