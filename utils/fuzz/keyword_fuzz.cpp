// Keyword files from outside: the fuzzer's bytes are the file; the first byte chooses
// one of several sets of line specifications, of every supported type, by keyword and
// by line number. Any file must be read or refused without a crash or a read beyond it.
#include <cu_keyword.h>

#include <cstdint>
#include <cstring>

#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    FuzzFile file(data + 1, size - 1);
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
    char word[8], longer[64];
    switch (data[0] % 4) {
    case 0:
        cu_get_keyword_info_1(file.path(), 2, "Uid:", 2, 1, ZT_UINT32, &u32, 2, ZT_UINT32, &u32, "Tgid:", 1, 1,
                              ZT_INT32, &i32);
        break;
    case 1:
        cu_get_keyword_info_1(file.path(), 3, CU_KW_LINE(1), 3, 1, ZT_INT64, &i64, 2, ZT_UINT64, &u64, 4, ZT_CHAR_PTR,
                              static_cast<int>(sizeof word), word,
                              CU_KW_LINE(1), 1, 2, ZT_FLOAT64, &f64, CU_KW_LINE(3), 1, 1, ZT_FLOAT32, &f32);
        break;
    case 2:
        cu_get_keyword_info_1(file.path(), 3, "name", 1, 1, ZT_CHAR_PTR, static_cast<int>(sizeof longer), longer,
                              CU_KW_LINE(49), 1, 3, ZT_INT32, &i32, "name", 2, 1, ZT_CHAR_PTR, 1, word, 9, ZT_FLOAT64,
                              &f64);
        break;
    default:
        cu_get_keyword_info_1(file.path(), 4, CU_KW_LINE(2), 1, 7, ZT_UINT32, &u32, "x", 0, CU_KW_LINE(2), 1, 1,
                              ZT_INT64, &i64, CU_KW_END, 0);
        break;
    }
    return 0;
}
