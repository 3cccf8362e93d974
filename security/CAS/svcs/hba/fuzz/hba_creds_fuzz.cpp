// Credentials and sealed session keys as a daemon receives them. Keys and a trusted host
// list of the fuzzer's own (a private directory, ZTSEC_TESTING_*) name this host "hostA".
// The first byte chooses: 0 the bytes as credentials, 1 the bytes laid over credentials
// made here (so the encrypted part opens and its decoding is reached), 2 a sealed key.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <ztsec_has.h>
#include <ztsec_has_int.h>

#include "hba_internal.h"

using namespace zt::casd::hba;

namespace {

std::string dir;
std::vector<unsigned char> made; // valid credentials of alice@hostA for bob@hostA
const User bob{1002, "bob", "hostA"};

void setup()
{
    char pattern[] = "/tmp/hbafuzzXXXXXX";
    if (mkdtemp(pattern) == nullptr)
        abort();
    dir = pattern;
    setenv("ZTSEC_TESTING_PVTK_FILE", (dir + "/key.qkf").c_str(), 1);
    setenv("ZTSEC_TESTING_PUBK_FILE", (dir + "/key.pkf").c_str(), 1);
    setenv("ZTSEC_TESTING_THL_FILE", (dir + "/hosts.thl").c_str(), 1);
    sec_host_token_t priv = nullptr, pub = nullptr;
    if (sec_generate_rsa_localhost_token(SEC_HOSTID_RSA512, &priv, &pub) != 0)
        abort();
    for (auto [token, name] : {std::pair{priv, "/key.qkf"}, {pub, "/key.pkf"}}) {
        const std::string path = dir + name;
        const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        sec__record_hostid_token(token, path.c_str(), fd);
        close(fd);
    }
    close(open((dir + "/hosts.thl").c_str(), O_CREAT | O_RDWR, 0600));
    sec_store_host_token("hostA", pub);
    sec_release_host_token(&priv);
    sec_release_host_token(&pub);
    const User alice{1001, "alice", "hostA"};
    Secret key, sealed;
    zt_uint32_t type = 0;
    hba__skey_create_new(&key);
    hba__skey_construct(bob, key, &type, &sealed);
    sec_buffer_desc creds = {0, nullptr};
    if (hba__acquire_creds(alice, bob, &sealed, type, 0, &creds) != 0)
        abort();
    const auto *b = static_cast<unsigned char *>(creds.value);
    made.assign(b, b + creds.length);
    cas__safe_free(creds.value, size_t(creds.length));
}

void cleanup()
{
    for (const char *f : {"/key.qkf", "/key.pkf", "/hosts.thl"})
        unlink((dir + f).c_str());
    rmdir(dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setup();
    atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0] % 3;
    const zt_uint32_t flags = (data[1] & 1 ? HBA_F_NO_USER_CHECK : 0) | (data[1] & 2 ? HBA_F_NO_SKEY : 0);
    data += 2;
    size -= 2;
    hba__forget_credentials();
    if (mode == 2) {
        Secret sealed(data, size), key;
        if (hba__skey_extract(sealed, &key) == 0 && key.size() != SKEY_BYTES)
            abort();
        cu_set_no_error_1();
        return 0;
    }
    std::vector<unsigned char> bytes(data, data + size);
    if (mode == 1) {
        bytes = made;
        for (size_t i = 0; i < size; ++i)
            bytes[i % bytes.size()] ^= data[i];
    }
    if (bytes.empty())
        return 0;
    sec_buffer_desc body = {zt_int32_t(bytes.size()), bytes.data()};
    Verified v;
    hba__creds_authentiate(bob, body, flags, time(nullptr), &v);
    cu_set_no_error_1(); // the failure's error object is the thread's, not a leak
    return 0;
}
