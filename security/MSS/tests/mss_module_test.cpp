// On a harnessed host, where the stand-in crypto modules lie in /usr/lib and the catalogs
// are installed: sec_encrypt_message through the modules against OpenSSL, a module that
// is missing or writable by others, and the installed catalogs against the built-in
// default texts.
#include <nl_types.h>

#include "mss_cipher_cases.h"

using namespace mss_test;

namespace {

TEST(Modules, EncryptThroughTheModulesMatchesOpenSsl)
{
    for (zt_uint32_t type : {SEC_KT_DES_CBC, SEC_KT_DES_MD5, SEC_KT_3DES_MD5, SEC_KT_AES256_MD5,
                             SEC_KT_RSA512_SHA, SEC_KT_RSA1024_SHA}) {
        EXPECT_EQ(0, sec_check_typed_key(type)) << current_error().text;
        expect_no_error();
    }
    for (const SymCase &c : kSymCases)
        for (size_t length : kPlainLengths)
            check_against_openssl(c, length, sec_encrypt_message, sec_decrypt_message);
    const auto pair = openssl_rsa_pair(512);
    sec_key_desc priv = make_key(SEC_KT_RSA512_SHA, unhex(pair.first));
    sec_key_desc pub = make_key(SEC_KT_RSA512_SHA, unhex(pair.second));
    Bytes plain = sample_plaintext(100);
    sec_buffer_desc in = {100, plain.data()}, form = {}, back = {};
    ASSERT_EQ(0, sec_encrypt_message(&pub, &in, &form));
    EXPECT_EQ(133, form.length);
    ASSERT_EQ(0, sec_decrypt_message(&priv, &form, &back));
    ASSERT_EQ(100, back.length);
    EXPECT_EQ(0, memcmp(back.value, plain.data(), 100));
    mss__release_buffer(&form);
    mss__release_buffer(&back);
    sec_release_typed_key(&priv);
    sec_release_typed_key(&pub);
}

// Runs test Child.<name> in a new process of this program, whose library state starts
// fresh (a forked child would inherit the modules loaded here).
void in_fresh_process(const std::string &name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("MSS_MODULE_CHILD", "1", 1);
        const std::string filter = "--gtest_filter=Child." + name;
        execl("/proc/self/exe", "mss_module_test", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
}

#define CHILD_ONLY()                                                                       \
    if (getenv("MSS_MODULE_CHILD") == nullptr)                                             \
    GTEST_SKIP() << "runs in a fresh process of its parent test"

TEST(Child, MissingDesModule)
{
    CHILD_ONLY();
    EXPECT_MSS_FAIL(sec_check_typed_key(SEC_KT_DES_MD5), MSS_S_MODULE, "2650-507");
    EXPECT_MSS_FAIL(sec_check_typed_key(SEC_KT_DES_CBC), MSS_S_MODULE, "2650-505");
    sec_key_desc key = make_key(SEC_KT_DES_MD5, unhex("0123456789abcdef"));
    Bytes plain(8, 1);
    sec_buffer_desc in = {8, plain.data()}, out = {};
    EXPECT_MSS_FAIL(sec_encrypt_message(&key, &in, &out), MSS_S_MODULE, "2650-505");
    // The per-type routines do not need the module.
    EXPECT_EQ(0, mss_des_encrypt_message(&key, &in, &out));
    mss__release_buffer(&out);
    sec_release_typed_key(&key);
}

TEST(Child, DesModuleLoads)
{
    CHILD_ONLY();
    EXPECT_EQ(0, sec_check_typed_key(SEC_KT_DES_MD5));
}

TEST(Child, AesModuleRefused)
{
    CHILD_ONLY();
    EXPECT_MSS_FAIL(sec_check_typed_key(SEC_KT_AES256_MD5), MSS_S_MODULE, "2650-508");
}

TEST(Child, RsaModuleNotAnObject)
{
    CHILD_ONLY();
    EXPECT_MSS_FAIL(sec_check_typed_key(SEC_KT_RSA1024_SHA), MSS_S_MODULE, "2650-508");
}

TEST(Modules, MissingModuleFailsOnceForGood)
{
    const char *module = "/usr/lib/ztmss_des.cm";
    ASSERT_EQ(0, rename(module, "/usr/lib/ztmss_des.cm.away"));
    in_fresh_process("MissingDesModule");
    ASSERT_EQ(0, rename("/usr/lib/ztmss_des.cm.away", module));
    in_fresh_process("DesModuleLoads");
}

TEST(Modules, ModuleOthersCouldReplaceIsNotLoaded)
{
    const char *module = "/usr/lib/ztmss_aes256.cm";
    ASSERT_EQ(0, chmod(module, 0646));
    in_fresh_process("AesModuleRefused");
    ASSERT_EQ(0, chmod(module, 0644));
    ASSERT_EQ(0, chown(module, 1, 0));
    in_fresh_process("AesModuleRefused");
    ASSERT_EQ(0, chown(module, 0, 0));
    // A file that is no shared object at all.
    const char *rsa = "/usr/lib/ztmss_rsa1024.cm";
    ASSERT_EQ(0, rename(rsa, "/usr/lib/ztmss_rsa1024.cm.away"));
    write_file(rsa, Bytes(100, 'x'));
    in_fresh_process("RsaModuleNotAnObject");
    ASSERT_EQ(0, rename("/usr/lib/ztmss_rsa1024.cm.away", rsa));
}

extern "C" const char *const cu_mesgtbl_ztmss_msg[99];

TEST(Catalogs, InstalledTextsAreTheBuiltInOnes)
{
    unsetenv("NLSPATH");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    // zthas.cat against its table: has_catalog_test.
    for (const char *dir : {"/usr/lib/nls/msg/C/", "/usr/share/locale/C/LC_MESSAGES/"}) {
        nl_catd cat = catopen((std::string(dir) + "ztmss.cat").c_str(), 0);
        ASSERT_NE(reinterpret_cast<nl_catd>(-1), cat) << dir;
        for (int n = 1; n < 99; ++n)
            EXPECT_STREQ(cu_mesgtbl_ztmss_msg[n], catgets(cat, 1, n, "missing")) << n;
        catclose(cat);
    }
    // An error of the library formats through the installed catalog.
    EXPECT_MSS_FAIL(sec_check_typed_key(0x12345678), MSS_S_KEY_TYPE,
                    "2650-513 libmsgsec: The key type provided (0x12345678) is not");
}

} // namespace
