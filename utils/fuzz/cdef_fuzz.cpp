// Class definition files from outside: the fuzzer's bytes are the file. The first byte
// may ask for the length word and the checksum to be made right, so that the section
// table behind them is reached too. Any file must be judged without a crash or a read
// beyond it.
#include <cu_cdef.h>
#include <cu_error.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) && file.size() >= 8) {
        uint32_t length = static_cast<uint32_t>(file.size() - 4);
        memcpy(&file[0], &length, 4);
        uint32_t sum = length;
        for (size_t at = 8; at + 4 <= file.size(); at += 4) {
            uint32_t w;
            memcpy(&w, &file[at], 4);
            sum ^= w;
        }
        memcpy(&file[4], &sum, 4);
    }
    FuzzFile f(file.data(), file.size());
    zt_int32_t value = 0, kind = 0;
    cu_get_cdef_info_1(f.path(), &value, &kind);
    // The error left current would outlive the run, its path copied into a record where
    // the leak checker sees no pointer (at byte 4): released after each input.
    cu_set_no_error_1();
    return 0;
}
