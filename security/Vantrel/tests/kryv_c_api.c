/* The public headers of the primitives used from C: a few calls through them, checked
 * by the C++ test that links this file. */
#include <stdlib.h>
#include <string.h>

#include <cu_trn.h>
#include <vantrel.h>

int kryv_c_api_check(void)
{
    static const unsigned char abc_md5[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                              0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    unsigned char digest[16], random[8];
    Kryv_md5_ctx_t ctx;
    bn_t *n = NULL;
    char *text;
    int ok;

    Kryv_md5Init(&ctx);
    Kryv_md5(&ctx, "abc", 3, digest);
    if (memcmp(digest, abc_md5, 16) != 0)
        return 1;
    if (!bn_fromString("-123456789abcdef0123", 16, &n))
        return 2;
    text = bn_toString(n, 16, NULL);
    ok = text && strcmp(text, "-123456789ABCDEF0123") == 0;
    free(text);
    bn_free(n);
    if (!ok)
        return 3;
    if (sec_generate_trn(8, random) != 0 || sec_generate_trn(0, random) != -1)
        return 4;
    return 0;
}
