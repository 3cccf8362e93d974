// Throughput of the message security library beside `openssl speed`, measured in one
// run on this machine: message encryption of every symmetric type from 64 bytes to a
// whole topology datagram (9564 bytes), RSA private and public operations per second,
// and signing a datagram as a 76-byte header and a body in place against copying the two
// into one buffer first. The two sides of each row run in alternating rounds (an
// `openssl speed -seconds 1` process per round of its side); each row gives min/median/max
// of both and the ratio of the medians, with the load average before and after.
//   mss_bench [rounds]   (at least 5)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <zt_bench.h>
#include <ztmss.h>

namespace {

using zt::bench::alternate;
using zt::bench::print_row;

int rounds = 5;
constexpr double kOurSeconds = 0.3;

template <class Op>
double rate(Op &&op)
{
    return zt::bench::rate(op, kOurSeconds);
}

// `openssl speed -mr` for the arguments: its +F (bytes per second) or +F2 (sign and
// verify per second) lines, by the first field after the tag.
std::vector<std::string> openssl_speed(const std::string &args)
{
    std::vector<std::string> lines;
    const std::string cmd = "openssl speed -mr -seconds 1 " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
        if (strncmp(buf, "+F", 2) == 0)
            lines.emplace_back(buf);
    pclose(p);
    return lines;
}

double last_field(const std::string &line)
{
    const size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : atof(line.c_str() + colon + 1);
}

sec_key_desc key_of(zt_uint32_t type)
{
    sec_key_desc key = {};
    if (sec_generate_sym_key(type, &key) != 0) {
        fprintf(stderr, "key generation failed\n");
        exit(1);
    }
    return key;
}

struct Symmetric {
    const char *name;
    zt_uint32_t type;
    const char *openssl; // arguments naming the cipher for openssl speed
    int (*encrypt)(sec_key_t, sec_buffer_t, sec_buffer_t);
};

const size_t kSizes[] = {64, 256, 1024, 9564};

void symmetric_rows()
{
    const Symmetric types[] = {
        {"des_md5 (DES-CBC)", SEC_KT_DES_MD5, "-provider legacy -provider default -evp des-cbc",
         mss_des_encrypt_message},
        {"3des_md5 (3DES-CBC)", SEC_KT_3DES_MD5, "-evp des-ede3-cbc", mss_des_encrypt_message},
        {"aes256_md5 (AES-256-CBC)", SEC_KT_AES256_MD5, "-evp aes-256-cbc",
         mss_aes256_encrypt_message},
    };
    printf("\nEncryption, MB/s (libmsgsec, openssl speed)\n");
    std::vector<unsigned char> data(9564, 0x5a);
    for (const Symmetric &t : types) {
        sec_key_desc key = key_of(t.type);
        for (size_t size : kSizes) {
            sec_buffer_desc in = {static_cast<zt_int32_t>(size), data.data()};
            const zt::bench::Pair p = alternate(
                [&](int side, double) {
                    if (side == 0)
                        return rate([&] {
                                   sec_buffer_desc out = {};
                                   t.encrypt(&key, &in, &out);
                                   mss__release_buffer(&out);
                               }) * double(size);
                    const auto lines = openssl_speed(std::string(t.openssl) + " -bytes " + std::to_string(size));
                    return lines.empty() ? 0 : last_field(lines.back());
                },
                rounds);
            char name[64];
            snprintf(name, sizeof name, "%s %zu B", t.name, size);
            print_row(name, p, "MB/s", 1e6);
        }
        sec_release_typed_key(&key);
    }
}

// `openssl speed rsaN`'s signatures (field 3) or verifications (field 4) per second.
double openssl_rsa(int bits, int field)
{
    const auto lines = openssl_speed("rsa" + std::to_string(bits));
    if (lines.empty())
        return 0;
    // +F2:<index>:<bits>:<sign/s>:<verify/s>
    const std::string &l = lines.back();
    size_t at = 0;
    for (int f = 0; f < field; ++f)
        at = l.find(':', at) + 1;
    return atof(l.c_str() + at);
}

void rsa_rows()
{
    printf("\nRSA, operations/s (libmsgsec, openssl speed)\n");
    for (int bits : {512, 1024}) {
        sec_key_desc priv = {}, pub = {};
        if (sec_generate_asym_keys(bits == 512 ? SEC_KT_RSA512_SHA : SEC_KT_RSA1024_SHA, &priv, &pub) != 0) {
            fprintf(stderr, "RSA key generation failed\n");
            exit(1);
        }
        unsigned char message[36] = "a digest-sized message to sign";
        sec_buffer_desc in = {sizeof message, message}, sig = {};
        sec_sign_message(&priv, &in, &sig);
        char name[64];
        snprintf(name, sizeof name, "RSA-%d private (sign)", bits);
        print_row(name,
                  alternate(
                      [&](int side, double) {
                          return side == 1 ? openssl_rsa(bits, 3) : rate([&] {
                              sec_buffer_desc s = {};
                              sec_sign_message(&priv, &in, &s);
                              mss__release_buffer(&s);
                          });
                      },
                      rounds),
                  "ops/s");
        snprintf(name, sizeof name, "RSA-%d public (verify)", bits);
        print_row(name,
                  alternate(
                      [&](int side, double) {
                          return side == 1 ? openssl_rsa(bits, 4)
                                           : rate([&] { sec_verify_message(&pub, &in, &sig); });
                      },
                      rounds),
                  "ops/s");
        mss__release_buffer(&sig);
        sec_release_typed_key(&priv);
        sec_release_typed_key(&pub);
    }
}

void list_rows()
{
    printf("\nSigning a 76-byte header and a body, signatures/s (in place as a list, copied into one buffer)\n");
    std::vector<unsigned char> header(76, 0x11), body(9488, 0x22);
    for (zt_uint32_t type : {SEC_KT_DES_CBC, SEC_KT_DES_MD5, SEC_KT_AES256_MD5}) {
        sec_key_desc key = key_of(type);
        for (size_t size : {100, 1024, 9488}) {
            sec_buffer_desc list[2] = {{76, header.data()}, {static_cast<zt_int32_t>(size), body.data()}};
            std::vector<unsigned char> one(76 + size);
            const zt::bench::Pair p = zt::bench::alternate_ops(
                [&] {
                    sec_buffer_desc s = {};
                    sec_sign_message_v(&key, 2, list, &s);
                    mss__release_buffer(&s);
                },
                [&] {
                    memcpy(one.data(), header.data(), 76);
                    memcpy(one.data() + 76, body.data(), size);
                    sec_buffer_desc in = {static_cast<zt_int32_t>(one.size()), one.data()}, s = {};
                    sec_sign_message(&key, &in, &s);
                    mss__release_buffer(&s);
                },
                rounds, kOurSeconds);
            char name[64];
            snprintf(name, sizeof name, "0x%08x, body %zu B", type, size);
            print_row(name, p, "signatures/s");
        }
        sec_release_typed_key(&key);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        rounds = std::max(5, atoi(argv[1]));
    printf("libmsgsec beside `openssl speed` (one run, this machine)\n");
    zt::bench::print_header("libmsgsec", "peer", rounds);
    symmetric_rows();
    rsa_rows();
    list_rows();
    zt::bench::print_footer();
    return 0;
}
