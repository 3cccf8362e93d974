// authd.cfg: the input as a whole configuration file; every setting must stay within its
// bounds (paths fit their buffers, at most 32 services) whatever the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "casd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    using namespace zt::casd;
    casd__default_settings();
    casd__read_cfg_file(reinterpret_cast<const char *>(data), size);
    if (cas__no_of_services < 0 || cas__no_of_services > kMaxServices ||
        strnlen(cas__hba_private_key_fname, kPathBuf) == size_t(kPathBuf) ||
        strnlen(cas__hba_trusted_host_list_fname, kPathBuf) == size_t(kPathBuf))
        abort();
    cu_set_no_error_1();
    return 0;
}
