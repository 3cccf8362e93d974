// Throughput of the cryptographic primitives beside OpenSSL's, measured in one run on
// the same buffers: hashes and ciphers in MB/s, modular power in operations per second,
// with the ratio ours / OpenSSL's. Each figure is the best of a few timed rounds.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <vantrel.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `op` repeatedly for about `seconds`, three rounds, and returns the best rate of
// calls per second.
double rate(const std::function<void()> &op, double seconds = 0.3)
{
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        long calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            op();
            ++calls;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds / 3);
        best = std::max(best, calls / elapsed);
    }
    return best;
}

void row(const char *name, double ours, double theirs, const char *unit)
{
    std::printf("%-26s %12.1f %12.1f %8.2f  %s\n", name, ours, theirs, ours / theirs, unit);
}

constexpr size_t kBuf = 64 * 1024;

double mbps(double calls_per_second)
{
    return calls_per_second * kBuf / 1e6;
}

void hash_rows(const std::vector<unsigned char> &buf)
{
    unsigned char d[64];
    unsigned int n = 0;
    Kryv_md5_ctx_t mc;
    Kryv_md5Init(&mc);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    row("MD5", mbps(rate([&] { Kryv_md5(&mc, buf.data(), kBuf, nullptr); })),
        mbps(rate([&] { EVP_DigestUpdate(ctx, buf.data(), kBuf); })), "MB/s");
    EVP_DigestFinal_ex(ctx, d, &n);

    Kryv_sha_ctx_t sc;
    Kryv_shaInit(&sc);
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    row("SHA-1", mbps(rate([&] { Kryv_sha(&sc, buf.data(), kBuf, nullptr); })),
        mbps(rate([&] { EVP_DigestUpdate(ctx, buf.data(), kBuf); })), "MB/s");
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
            row(name, mbps(rate([&] { Kryv_aes(decrypt, ks, iv, buf.data(), out.data(), kBuf); })),
                mbps(rate([&] { EVP_CipherUpdate(ctx, out.data(), &n, buf.data(), int(kBuf)); })), "MB/s");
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
    row("Triple DES CBC encrypt", mbps(rate([&] { Kryv_des(0, ks, iv, buf.data(), out.data(), kBuf); })),
        mbps(rate([&] { EVP_CipherUpdate(ctx, out.data(), &n, buf.data(), int(kBuf)); })), "MB/s");
    EVP_CIPHER_CTX_free(ctx);
    std::free(ks);

    unsigned char *st = Kryv_rc4Key(keys, 16, nullptr);
    RC4_KEY rk;
    RC4_set_key(&rk, 16, keys);
    row("RC4", mbps(rate([&] { Kryv_rc4(st, buf.data(), out.data(), kBuf); })),
        mbps(rate([&] { RC4(&rk, kBuf, buf.data(), out.data()); })), "MB/s");
    std::free(st);
}

void power_rows()
{
    BN_CTX *bctx = BN_CTX_new();
    for (int bits : {1024, 2048}) {
        BIGNUM *b = BN_new(), *e = BN_new(), *m = BN_new(), *r = BN_new();
        BN_rand(m, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        BN_rand(e, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_rand_range(b, m);
        std::vector<unsigned char> tb(size_t(bits) / 8);
        auto to_kryv = [&](const BIGNUM *x) {
            BN_bn2binpad(x, tb.data(), int(tb.size()));
            return bn_fromData(1, tb.data(), int(tb.size()), nullptr);
        };
        bn_t *kb = to_kryv(b), *ke = to_kryv(e), *km = to_kryv(m), *kr = nullptr;
        char name[40];
        std::snprintf(name, sizeof name, "modular power %d-bit", bits);
        row(name, rate([&] { bn_power(kb, ke, km, &kr); }, 1.0),
            rate([&] { BN_mod_exp(r, b, e, m, bctx); }, 1.0), "ops/s");
        bn_free(kb);
        bn_free(ke);
        bn_free(km);
        bn_free(kr);
        BN_free(b);
        BN_free(e);
        BN_free(m);
        BN_free(r);
    }
    BN_CTX_free(bctx);
}

} // namespace

int main()
{
    std::vector<unsigned char> buf(kBuf);
    std::mt19937 rng(1);
    for (auto &c : buf)
        c = static_cast<unsigned char>(rng());
    std::printf("%s against %s\n", Kryv_RELEASE, OpenSSL_version(OPENSSL_VERSION));
    std::printf("%-26s %12s %12s %8s\n", "", "this library", "OpenSSL", "ratio");
    hash_rows(buf);
    aes_rows(buf);
    des_rc4_rows(buf);
    power_rows();
    return 0;
}
