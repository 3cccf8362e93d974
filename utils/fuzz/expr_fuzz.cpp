// Selection strings from outside: compiled with a fixed set of variables of every kind.
// Any input must compile or be refused without a crash, leak or overlong loop.
#include <cu_expr.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Var {
    const char *name;
    zt_data_type_t type;
};

const Var kVars[] = {
    {"i", ZT_INT32}, {"u", ZT_UINT32}, {"l", ZT_INT64}, {"f", ZT_FLOAT64},
    {"s", ZT_CHAR_PTR}, {"b", ZT_BINARY_PTR}, {"h", ZT_RSRC_HANDLE_PTR},
    {"ai", ZT_INT32_ARRAY}, {"as", ZT_CHAR_PTR_ARRAY}, {"sd", ZT_SD_PTR},
};

int validate(void *, char *name, unsigned int, unsigned int struct_id, cu_validate_data_t *out)
{
    if (struct_id != 0xFFFFFFFFu) {
        out->type = ZT_INT32;
        out->id = 100;
        return 0;
    }
    for (unsigned i = 0; i < sizeof kVars / sizeof kVars[0]; ++i) {
        if (strcmp(name, kVars[i].name) == 0) {
            out->type = kVars[i].type;
            out->id = i;
            return 0;
        }
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    void *compiled = nullptr;
    if (cu_comp_expr_1(text.c_str(), 0, validate, nullptr, &compiled) == 0)
        cu_free_expr_1(compiled, 0);
    return 0;
}
