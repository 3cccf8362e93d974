// Throughput of the cryptographic primitives beside OpenSSL's, measured in one run on
// the same buffers, the two sides in alternating rounds: hashes and ciphers in MB/s,
// modular power and the private RSA operation in operations per second. Each row gives
// min/median/max of the rounds for both sides and the ratio of the medians. The modular
// power rows pair our constant-time power with BN_mod_exp_mont_consttime and bn_power's
// sliding window with BN_mod_exp (see power_rows). The RSA rows
// compare like with like: our blinded key schedule (Chinese remainders, fixed window,
// constant time) against OpenSSL's RSA_private_decrypt without padding (Chinese
// remainders, blinded, constant time), and the same against `openssl speed rsaN`'s
// signatures (the private operation and PKCS #1 padding), run as a process per round.
//   kryv_bench [rounds [group...]]   (rounds at least 5; groups: hash aes des power rsa,
//                                     all of them when none is named)
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vantrel.h>
#include <zt_bench.h>

namespace {

using zt::bench::alternate;
using zt::bench::alternate_ops;
using zt::bench::print_row;

int rounds = 5;

constexpr size_t kBuf = 64 * 1024;

// Rates of 64 KiB calls as MB/s.
constexpr double kMB = 1e6 / double(kBuf);

template <class A, class B>
void mb_row(const char *name, A &&ours, B &&theirs)
{
    print_row(name, alternate_ops(ours, theirs, rounds), "MB/s", kMB);
}

// Operations per second of the two sides, once they were seen to give the same result.
template <class A, class B>
void ops_row(const char *name, bool agree, A &&ours, B &&theirs, double seconds)
{
    if (!agree)
        std::printf("%s: the two sides disagree\n", name);
    print_row(name, alternate_ops(ours, theirs, rounds, seconds), "ops/s");
}

void hash_rows(const std::vector<unsigned char> &buf)
{
    unsigned char d[64];
    unsigned int n = 0;
    Kryv_md5_ctx_t mc;
    Kryv_md5Init(&mc);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    mb_row("MD5", [&] { Kryv_md5(&mc, buf.data(), kBuf, nullptr); },
           [&] { EVP_DigestUpdate(ctx, buf.data(), kBuf); });
    EVP_DigestFinal_ex(ctx, d, &n);

    Kryv_sha_ctx_t sc;
    Kryv_shaInit(&sc);
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    mb_row("SHA-1", [&] { Kryv_sha(&sc, buf.data(), kBuf, nullptr); },
           [&] { EVP_DigestUpdate(ctx, buf.data(), kBuf); });
    EVP_DigestFinal_ex(ctx, d, &n);
    EVP_MD_CTX_free(ctx);
}

void aes_rows(std::vector<unsigned char> &buf)
{
    std::vector<unsigned char> out(kBuf + 64);
    const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int bits : {128, 256}) {
        uint32_t *ks = Kryv_aesKey(key, bits / 8, nullptr, 16);
        const EVP_CIPHER *c = bits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
        for (int decrypt : {0, 1}) {
            unsigned char iv[16] = {}, oiv[16] = {};
            EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
            EVP_CipherInit_ex(ctx, c, nullptr, key, oiv, decrypt ? 0 : 1);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            int n = 0;
            char name[40];
            std::snprintf(name, sizeof name, "AES-%d-CBC %s", bits, decrypt ? "decrypt" : "encrypt");
            mb_row(name, [&] { Kryv_aes(decrypt, ks, iv, buf.data(), out.data(), kBuf); },
                   [&] { EVP_CipherUpdate(ctx, out.data(), &n, buf.data(), int(kBuf)); });
            EVP_CIPHER_CTX_free(ctx);
        }
        std::free(ks);
    }
}

void des_rc4_rows(std::vector<unsigned char> &buf)
{
    std::vector<unsigned char> out(kBuf + 64);
    const unsigned char keys[24] = {1, 35, 69, 103, 137, 171, 205, 239, 2, 4, 6, 8, 10, 12, 14, 16,
                                    3, 5, 7, 9, 11, 13, 15, 17};
    uint32_t *ks = Kryv_desKey(keys, 3, nullptr);
    unsigned char iv[8] = {}, oiv[8] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, keys, oiv, 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    mb_row("Triple DES CBC encrypt", [&] { Kryv_des(0, ks, iv, buf.data(), out.data(), kBuf); },
           [&] { EVP_CipherUpdate(ctx, out.data(), &n, buf.data(), int(kBuf)); });
    EVP_CIPHER_CTX_free(ctx);
    std::free(ks);

    unsigned char *st = Kryv_rc4Key(keys, 16, nullptr);
    RC4_KEY rk;
    RC4_set_key(&rk, 16, keys);
    mb_row("RC4", [&] { Kryv_rc4(st, buf.data(), out.data(), kBuf); },
           [&] { RC4(&rk, kBuf, buf.data(), out.data()); });
    std::free(st);
}

// Modular power on a random odd modulus and a full-width exponent, in two pairs of like
// with like. Constant time: our fixed window over the whole exponent with masked table
// reads (Kryv_rsa on a type-17 key string holding the modulus and the exponent, which
// makes the modulus's Montgomery constants at each call) beside OpenSSL's
// BN_mod_exp_mont_consttime (also given no Montgomery context, so it makes one at each
// call). Variable time, for public numbers: bn_power's sliding window beside BN_mod_exp
// (a sliding window too for an exponent not flagged constant-time). Each pair is checked
// to give the same number before it is timed.
void power_rows()
{
    BN_CTX *bctx = BN_CTX_new();
    for (int bits : {1024, 2048, 4096}) {
        BIGNUM *b = BN_new(), *e = BN_new(), *m = BN_new(), *r = BN_new();
        BN_rand(m, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        BN_rand(e, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_rand_range(b, m);
        const size_t B = size_t(bits) / 8;
        std::vector<unsigned char> tb(B);
        auto to_kryv = [&](const BIGNUM *x) {
            BN_bn2binpad(x, tb.data(), int(tb.size()));
            return bn_fromData(1, tb.data(), int(tb.size()), nullptr);
        };
        // Type 17: the bit size, then n and d in B bytes each; the block is the base.
        std::vector<unsigned char> key(3 + 2 * B), base(B), block(B), check(B);
        key[0] = KRYV_RSA_PRIVATE_KEY;
        key[1] = uint8_t(bits >> 8);
        key[2] = uint8_t(bits);
        BN_bn2binpad(m, key.data() + 3, int(B));
        BN_bn2binpad(e, key.data() + 3 + B, int(B));
        BN_bn2binpad(b, base.data(), int(B));
        block = base;
        Kryv_rsa(key.data(), block.data());
        BN_mod_exp_mont_consttime(r, b, e, m, bctx, nullptr);
        BN_bn2binpad(r, check.data(), int(B));
        const double seconds = bits > 2048 ? 1.0 : 0.3;
        char name[48];
        std::snprintf(name, sizeof name, "modular power %d-bit, const", bits);
        ops_row(
            name, block == check,
            [&] {
                block = base;
                Kryv_rsa(key.data(), block.data());
            },
            [&] { BN_mod_exp_mont_consttime(r, b, e, m, bctx, nullptr); }, seconds);

        bn_t *kb = to_kryv(b), *ke = to_kryv(e), *km = to_kryv(m), *kr = nullptr;
        BN_mod_exp(r, b, e, m, bctx);
        bn_power(kb, ke, km, &kr);
        bn_t *theirs = to_kryv(r);
        std::snprintf(name, sizeof name, "modular power %d-bit, variable", bits);
        ops_row(
            name, kr != nullptr && bn_compare(kr, theirs) == 0, [&] { bn_power(kb, ke, km, &kr); },
            [&] { BN_mod_exp(r, b, e, m, bctx); }, seconds);
        bn_free(kb);
        bn_free(ke);
        bn_free(km);
        bn_free(kr);
        bn_free(theirs);
        BN_free(b);
        BN_free(e);
        BN_free(m);
        BN_free(r);
    }
    BN_CTX_free(bctx);
}

// `openssl speed -mr -seconds 1 rsaN`: the private operations (signatures) per second.
double openssl_speed_rsa(int bits)
{
    const std::string cmd = "openssl speed -mr -seconds 1 rsa" + std::to_string(bits) + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return 0;
    char line[512];
    double rate = 0;
    while (fgets(line, sizeof line, p) != nullptr) {
        // +F2:<n>:<bits>:<signs>:<verifies>, per second (OpenSSL 3; older ones gave the
        // seconds per operation, always below 1).
        if (std::strncmp(line, "+F2:", 4) == 0) {
            const char *f = line + 4;
            for (int skip = 0; skip < 2 && f; ++skip)
                f = std::strchr(f, ':') ? std::strchr(f, ':') + 1 : nullptr;
            const double v = f ? std::atof(f) : 0;
            rate = v >= 1 ? v : v > 0 ? 1 / v : 0;
        }
    }
    pclose(p);
    return rate;
}

// A type-16 key string of OpenSSL's key (p > q, as the format wants).
std::vector<unsigned char> kryv_key(RSA *rsa, int bits)
{
    const BIGNUM *p0, *q0, *dp0, *dq0, *qi0;
    RSA_get0_factors(rsa, &p0, &q0);
    RSA_get0_crt_params(rsa, &dp0, &dq0, &qi0);
    BIGNUM *p = BN_dup(p0), *q = BN_dup(q0), *dp = BN_dup(dp0), *dq = BN_dup(dq0), *qi = BN_new();
    if (BN_cmp(p, q) < 0) {
        std::swap(p, q);
        std::swap(dp, dq);
    }
    BN_CTX *c = BN_CTX_new();
    BN_mod_inverse(qi, q, p, c);
    BN_CTX_free(c);
    const size_t P = size_t(bits) / 16;
    std::vector<unsigned char> key(3 + 5 * P);
    key[0] = KRYV_RSA_CRT_KEY;
    key[1] = uint8_t(bits >> 8);
    key[2] = uint8_t(bits);
    const BIGNUM *fields[] = {p, q, dp, dq, qi};
    for (size_t i = 0; i < 5; ++i)
        BN_bn2binpad(fields[i], key.data() + 3 + i * P, int(P));
    for (BIGNUM *x : {p, q, dp, dq, qi})
        BN_clear_free(x);
    return key;
}

void rsa_rows()
{
    static const unsigned char f4[] = {3, 1, 0, 1};
    for (int bits : {1024, 2048, 4096}) {
        RSA *rsa = RSA_new();
        BIGNUM *e = BN_new();
        BN_set_word(e, 65537);
        RSA_generate_key_ex(rsa, bits, e, nullptr);
        std::vector<unsigned char> key = kryv_key(rsa, bits);
        Kryv_rsaSchedule_t *schedule = Kryv_rsaMakeSchedule(key.data(), f4);
        const size_t B = size_t(bits) / 8;
        std::vector<unsigned char> in(B), ours(B), theirs(B);
        std::mt19937 rng{uint32_t(bits)};
        for (auto &c : in)
            c = static_cast<unsigned char>(rng());
        in[0] = 0; // below n
        ours = in;
        Kryv_rsaPrivate(schedule, ours.data());
        RSA_private_decrypt(int(B), in.data(), theirs.data(), rsa, RSA_NO_PADDING);
        const double seconds = bits > 2048 ? 1.0 : 0.3;
        char name[48];
        std::snprintf(name, sizeof name, "RSA-%d private (raw)", bits);
        ops_row(
            name, ours == theirs,
            [&] {
                ours = in;
                Kryv_rsaPrivate(schedule, ours.data());
            },
            [&] { RSA_private_decrypt(int(B), in.data(), theirs.data(), rsa, RSA_NO_PADDING); }, seconds);
        std::snprintf(name, sizeof name, "RSA-%d vs openssl speed", bits);
        print_row(name,
                  alternate(
                      [&](int side, double) {
                          return side == 0 ? zt::bench::rate(
                                                 [&] {
                                                     ours = in;
                                                     Kryv_rsaPrivate(schedule, ours.data());
                                                 },
                                                 1.0)
                                           : openssl_speed_rsa(bits);
                      },
                      rounds),
                  "ops/s");
        Kryv_rsaFreeSchedule(schedule);
        BN_free(e);
        RSA_free(rsa);
    }
}

} // namespace

int main(int argc, char **argv)
{
    static const char *const kGroups[] = {"hash", "aes", "des", "power", "rsa"};
    const char *const kUsage = "usage: kryv_bench [rounds [group...]]   (rounds at least 5; groups: hash aes des "
                               "power rsa, all of them when none is named)\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Nothing runs on a command line it does not understand.
    bool understood = argc < 2 || (argv[1][0] != '\0' && std::strspn(argv[1], "0123456789") == std::strlen(argv[1]));
    for (int i = 2; understood && i < argc; ++i)
        understood = std::find_if(std::begin(kGroups), std::end(kGroups),
                                  [&](const char *g) { return std::strcmp(g, argv[i]) == 0; }) != std::end(kGroups);
    if (!understood) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc > 1)
        rounds = std::max(5, std::atoi(argv[1]));
    auto wanted = [&](const char *group) {
        if (argc <= 2)
            return true;
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], group) == 0)
                return true;
        return false;
    };
    std::vector<unsigned char> buf(kBuf);
    std::mt19937 rng(1);
    for (auto &c : buf)
        c = static_cast<unsigned char>(rng());
    std::printf("%s against %s\n", Kryv_RELEASE, OpenSSL_version(OPENSSL_VERSION));
    zt::bench::print_header("this library", "OpenSSL", rounds);
    if (wanted("hash"))
        hash_rows(buf);
    if (wanted("aes"))
        aes_rows(buf);
    if (wanted("des"))
        des_rc4_rows(buf);
    if (wanted("power"))
        power_rows();
    if (wanted("rsa"))
        rsa_rows();
    zt::bench::print_footer();
    return 0;
}
