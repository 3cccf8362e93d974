// Throughput of the message security library beside `openssl speed`, measured in one
// run on this machine: message encryption of every symmetric type from 64 bytes to a
// whole topology datagram (9564 bytes), RSA private and public operations per second,
// and signing a datagram as a 76-byte header and a body in place against copying the two
// into one buffer first. Each figure of ours is the best of three timed rounds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <ztmss.h>

namespace {

using Clock = std::chrono::steady_clock;

// Calls per second of op: the best of three rounds of about seconds / 3 each, the clock
// read once per batch of calls so that it costs nothing beside small operations.
template <class Op>
double rate(Op &&op, double seconds = 0.3)
{
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        long calls = 0, batch = 1;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            for (long i = 0; i < batch; ++i)
                op();
            calls += batch;
            batch = std::min(batch * 2, 4096L);
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds / 3);
        best = std::max(best, calls / elapsed);
    }
    return best;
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
    printf("\nEncryption, MB/s                   bytes   libmsgsec  openssl speed   ratio\n");
    std::vector<unsigned char> data(9564, 0x5a);
    for (const Symmetric &t : types) {
        sec_key_desc key = key_of(t.type);
        for (size_t size : kSizes) {
            sec_buffer_desc in = {static_cast<zt_int32_t>(size), data.data()};
            const double ours = rate([&] {
                sec_buffer_desc out = {};
                t.encrypt(&key, &in, &out);
                mss__release_buffer(&out);
            }) * double(size) / 1e6;
            const auto lines = openssl_speed(std::string(t.openssl) + " -bytes " + std::to_string(size));
            const double theirs = lines.empty() ? 0 : last_field(lines.back()) / 1e6;
            printf("%-32s %8zu %11.1f %14.1f %7.2f\n", t.name, size, ours, theirs,
                   theirs > 0 ? ours / theirs : 0.0);
        }
        sec_release_typed_key(&key);
    }
}

void rsa_rows()
{
    printf("\nRSA, operations/s                       libmsgsec  openssl speed   ratio\n");
    for (int bits : {512, 1024}) {
        sec_key_desc priv = {}, pub = {};
        if (sec_generate_asym_keys(bits == 512 ? SEC_KT_RSA512_SHA : SEC_KT_RSA1024_SHA, &priv, &pub) != 0) {
            fprintf(stderr, "RSA key generation failed\n");
            exit(1);
        }
        unsigned char message[36] = "a digest-sized message to sign";
        sec_buffer_desc in = {sizeof message, message}, sig = {};
        sec_sign_message(&priv, &in, &sig);
        const double sign = rate([&] {
            sec_buffer_desc s = {};
            sec_sign_message(&priv, &in, &s);
            mss__release_buffer(&s);
        });
        const double verify = rate([&] { sec_verify_message(&pub, &in, &sig); });
        const auto lines = openssl_speed("rsa" + std::to_string(bits));
        double their_sign = 0, their_verify = 0;
        if (!lines.empty()) {
            // +F2:<index>:<bits>:<sign/s>:<verify/s>
            const std::string &l = lines.back();
            size_t at = 0;
            for (int field = 0; field < 3; ++field)
                at = l.find(':', at) + 1;
            their_sign = atof(l.c_str() + at);
            their_verify = last_field(l);
        }
        printf("RSA-%-4d private (sign)             %12.0f %14.0f %7.2f\n", bits, sign, their_sign,
               their_sign > 0 ? sign / their_sign : 0.0);
        printf("RSA-%-4d public (verify)            %12.0f %14.0f %7.2f\n", bits, verify,
               their_verify, their_verify > 0 ? verify / their_verify : 0.0);
        mss__release_buffer(&sig);
        sec_release_typed_key(&priv);
        sec_release_typed_key(&pub);
    }
}

void list_rows()
{
    printf("\nSigning a 76-byte header and a body, signatures/s   list   one buffer   ratio\n");
    std::vector<unsigned char> header(76, 0x11), body(9488, 0x22);
    for (zt_uint32_t type : {SEC_KT_DES_CBC, SEC_KT_DES_MD5, SEC_KT_AES256_MD5}) {
        sec_key_desc key = key_of(type);
        for (size_t size : {100, 1024, 9488}) {
            sec_buffer_desc list[2] = {{76, header.data()}, {static_cast<zt_int32_t>(size), body.data()}};
            const double in_place = rate([&] {
                sec_buffer_desc s = {};
                sec_sign_message_v(&key, 2, list, &s);
                mss__release_buffer(&s);
            });
            std::vector<unsigned char> one(76 + size);
            const double copied = rate([&] {
                memcpy(one.data(), header.data(), 76);
                memcpy(one.data() + 76, body.data(), size);
                sec_buffer_desc in = {static_cast<zt_int32_t>(one.size()), one.data()}, s = {};
                sec_sign_message(&key, &in, &s);
                mss__release_buffer(&s);
            });
            printf("type 0x%08x, body %5zu bytes            %12.0f %12.0f %7.2f\n", type, size,
                   in_place, copied, in_place / copied);
        }
        sec_release_typed_key(&key);
    }
}

} // namespace

int main()
{
    printf("libmsgsec beside `openssl speed` (one run, this machine)\n");
    symmetric_rows();
    rsa_rows();
    list_rows();
    return 0;
}
