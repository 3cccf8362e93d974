// The library's message set: the catalog path rule, the installed catalog against the
// built-in texts (in both places it is looked up), and error objects whose texts come
// from a catalog, from another catalog named by NLSPATH, or from the defaults.
#include <gtest/gtest.h>

#include <nl_types.h>
#include <stdio.h>

#include <ffdc.h>

#include "fc_lib_test_util.h"

namespace {

TEST(CatalogPath, FollowsLcMessagesThenLang)
{
    struct Case {
        const char *lc_messages, *lang, *path;
    } cases[] = {
        {nullptr, nullptr, "/usr/lib/nls/msg/C/ffdc.cat"},
        {"", "de_DE", "/usr/lib/nls/msg//ffdc.cat"}, // set but empty: an empty locale part
        {nullptr, "de_DE", "/usr/lib/nls/msg/de_DE/ffdc.cat"},
        {"fr_FR", "de_DE", "/usr/lib/nls/msg/fr_FR/ffdc.cat"},
        {"../../../tmp", nullptr, "/usr/lib/nls/msg/C/ffdc.cat"}, // never out of the tree
        {"..", nullptr, "/usr/lib/nls/msg/C/ffdc.cat"},
    };
    for (const Case &c : cases) {
        c.lc_messages ? setenv("LC_MESSAGES", c.lc_messages, 1) : unsetenv("LC_MESSAGES");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        char path[FC_PATH_BUF + 1];
        EXPECT_EQ(path, fc_get_msgcat_name(path, "ffdc.cat"));
        EXPECT_STREQ(c.path, path);
    }
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    EXPECT_STREQ("Reserved: DO NOT USE!", fc_mesgtbl_fc_lib[0]);
    EXPECT_STREQ("Bad message id for message set fc_lib", fc_badid_fc_lib);
}

TEST(Catalog, InstalledTextsAreTheBuiltInOnes)
{
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    unsetenv("NLSPATH");
    char path[FC_PATH_BUF + 1];
    nl_catd own = catopen(fc_get_msgcat_name(path, FC_MSG_CATALOG), 0);
    nl_catd nls = catopen(FC_MSG_CATALOG, NL_CAT_LOCALE);
    ASSERT_NE(reinterpret_cast<nl_catd>(-1), own) << path;
    ASSERT_NE(reinterpret_cast<nl_catd>(-1), nls) << "not found along the default NLSPATH";
    for (int n = 1; n < FC_LIB_MSG_COUNT; ++n) {
        EXPECT_STREQ(fc_mesgtbl_fc_lib[n], catgets(own, FC_MSG_SET, n, "missing")) << n;
        EXPECT_STREQ(fc_mesgtbl_fc_lib[n], catgets(nls, FC_MSG_SET, n, "missing")) << n;
    }
    catclose(own);
    catclose(nls);
}

class ErrorTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        dir_ = fctest::make_temp_dir();
    }
    void TearDown() override
    {
        unsetenv("NLSPATH");
        cu_set_no_error_1();
    }

    // A failure of the environment set-up whose message takes an argument: the stack
    // directory is missing.
    fctest::Error stack_dir_failure()
    {
        const std::string moved = std::string(FC_STACK_DIR) + ".away";
        rename(FC_STACK_DIR, moved.c_str());
        const int rc = fc_init_main_1(FC_STACK_CREAT, "texts", getpid(), 0);
        fctest::Error e = fctest::current_error();
        rename(moved.c_str(), FC_STACK_DIR);
        fctest::unset_ffdc_env();
        EXPECT_EQ(FC_DIR_ACCESS, rc);
        return e;
    }
    std::string dir_;
};

TEST_F(ErrorTexts, DefaultTextWithItsArgumentWithoutCatalog)
{
    setenv("NLSPATH", (dir_ + "/%N").c_str(), 1); // an empty directory
    fctest::Error e = stack_dir_failure();
    EXPECT_EQ(FC_DIR_ACCESS, e.id);
    EXPECT_EQ(29, e.msg_num);
    EXPECT_EQ("2615-010 libfaildata.a Error: The FFDC Error Stack directory\n\t "
              "/var/adm/ffdc/stacks cannot be accessed.  The directory may be missing, "
              "unmounted,\n\t or permissions may have been changed on the directory.  Contact "
              "the\n\t system administrator and report this problem.  This process cannot\n\t "
              "make recordings to the FFDC Error Stack at this time.\n",
              e.text);
}

TEST_F(ErrorTexts, CatalogTextGetsTheArgumentToo)
{
    // A translated catalog of set 1, compiled here and named by NLSPATH.
    fctest::write_file(dir_ + "/ffdc.msg", "$set 1\n29 UEBERSETZT %1$s\n13 FALSCH in %1$s\n");
    ASSERT_EQ(0, system(("gencat " + dir_ + "/ffdc.cat " + dir_ + "/ffdc.msg").c_str()));
    setenv("NLSPATH", (dir_ + "/%N").c_str(), 1);
    EXPECT_EQ("UEBERSETZT /var/adm/ffdc/stacks", stack_dir_failure().text);
    fc_display_fid_1("short");
    EXPECT_EQ("FALSCH in fc_display_fid", fctest::current_error().text);
}

} // namespace
