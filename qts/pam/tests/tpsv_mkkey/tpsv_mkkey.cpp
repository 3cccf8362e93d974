// tpsv_mkkey: makes the typed key files of the tests, which the system has no command
// for. "tpsv_mkkey [-t des_cbc|des_md5|3des_md5|aes256_md5] [-v version] file" adds a new
// random key of the type (aes256_md5 by default) to the file, creating it with mode 0600,
// and makes it the active version (the next one when -v is not given, 1 in a new file);
// it prints the version written. Versions start at 1: the daemon reads a key of version
// 0 as no key at all. Exit 1 for a bad command line, 2 when the key cannot be made or
// written (the library's code on standard error).
#include <ztmss.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: tpsv_mkkey [-t des_cbc|des_md5|3des_md5|aes256_md5] [-v version] file\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    struct Type {
        const char *name;
        zt_uint32_t code;
    };
    static const Type types[] = {{"des_cbc", SEC_KT_DES_CBC},
                                 {"des_md5", SEC_KT_DES_MD5},
                                 {"3des_md5", SEC_KT_3DES_MD5},
                                 {"aes256_md5", SEC_KT_AES256_MD5}};
    zt_uint32_t type = SEC_KT_AES256_MD5;
    long version = -1;
    for (int c; (c = getopt(argc, argv, "t:v:")) != -1;) {
        if (c == 't') {
            const Type *found = nullptr;
            for (const Type &t : types)
                if (strcmp(optarg, t.name) == 0)
                    found = &t;
            if (found == nullptr)
                return usage();
            type = found->code;
        } else if (c == 'v') {
            char *end = nullptr;
            version = strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || version < 1 || version > 0x7fffffff)
                return usage();
        } else {
            return usage();
        }
    }
    if (optind != argc - 1)
        return usage();
    sec_key_desc key;
    memset(&key, 0, sizeof key);
    if (version == -1) {
        // The library numbers a new file's first key 0; ours starts at 1. A file with
        // keys gets the next after its active one.
        const int found = sec_read_typed_key(argv[optind], -1, &key);
        if (found == 0)
            sec_release_typed_key(&key);
        else if (found == 37)
            version = 1;
        memset(&key, 0, sizeof key);
    }
    int rc = sec_generate_sym_key(type, &key);
    if (rc == 0) {
        key.version = static_cast<int>(version);
        rc = sec_write_typed_key(argv[optind], &key);
    }
    if (rc != 0) {
        fprintf(stderr, "tpsv_mkkey: %s: error %d\n", argv[optind], rc);
        sec_release_typed_key(&key);
        return 2;
    }
    printf("%d\n", key.version);
    sec_release_typed_key(&key);
    return 0;
}
