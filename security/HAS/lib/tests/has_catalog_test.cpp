// On a harnessed host: the installed "zthas.cat", in both places it is looked up, holds
// exactly the built-in default texts, and an error of the library formats through it.
#include <nl_types.h>

#include <ztsec_has.h>

#include "mss_test_util.h"

extern "C" {
extern const char *const cu_mesgtbl_zthas_msg[61];
}

namespace {

TEST(Catalog, InstalledTextsAreTheBuiltInOnes)
{
    unsetenv("NLSPATH");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    for (const char *dir : {"/usr/lib/nls/msg/C/", "/usr/share/locale/C/LC_MESSAGES/"}) {
        nl_catd cat = catopen((std::string(dir) + "zthas.cat").c_str(), 0);
        ASSERT_NE(reinterpret_cast<nl_catd>(-1), cat) << dir;
        for (int n = 1; n < 61; ++n)
            EXPECT_STREQ(cu_mesgtbl_zthas_msg[n], catgets(cat, 1, n, "missing")) << n;
        catclose(cat);
    }
    sec_host_token_t token = nullptr;
    EXPECT_MSS_FAIL(sec_set_host_token("abc", 0x2001, &token), SEC_S_INTERNAL_ERR,
                    "2650-953 libzt_has Internal failure detected in sec_set_host_token.");
}

} // namespace
