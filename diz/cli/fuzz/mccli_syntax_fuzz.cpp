// libFuzzer target over the command line's value syntax (tools/fuzz): byte 0 picks a data
// type 0 to 22 (the structured ones against a three-element structured-data definition) or
// a list parser (attribute names, name-value with and without a second list, node names,
// handle text); the rest is the text. What a conversion builds is formatted and released.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "mccli_utils.h"

namespace {

FILE *sink = nullptr;

mc_sd_element_t elements[] = {
    {const_cast<char *>("n"), nullptr, nullptr, ZT_INT32, 0},
    {const_cast<char *>("s"), nullptr, nullptr, ZT_CHAR_PTR, 1},
    {const_cast<char *>("l"), nullptr, nullptr, ZT_CHAR_PTR_ARRAY, 2},
};
mc_qdef_sd_rsp_t three = [] {
    mc_qdef_sd_rsp_t r{};
    r.mc_sd_elements = elements;
    r.mc_element_count = 3;
    return r;
}();

enum { kNames = ZT_DATA_TYPE_COUNT, kPairs, kPairsSecond, kNodes, kHandle, kChoices };

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The ERROR lines and messages of bad texts go nowhere: the layer's stream is swapped,
    // descriptor 2 stays the fuzzer's and the sanitizers' own.
    sink = fopen("/dev/null", "w");
    stderr = sink;
    mccli_set_progname("fuzz");
    mccli_set_output_delimiter("::");
    mccli_set_phase(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int choice = data[0] % kChoices;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *t = text.c_str(); // stops at the first NUL, as a command-line word does
    if (choice < ZT_DATA_TYPE_COUNT) {
        const auto type = static_cast<zt_data_type_t>(choice);
        zt_value_t v{};
        const char *cursor = t;
        const char *terms = (data[0] / kChoices) % 2 ? ",]" : nullptr;
        if (mccli_string_to_value(&v, &cursor, type, terms, &three) == 0) {
            mccli_format_value(v, type, sink);
            mc_attribute_t a{const_cast<char *>("NodeList"), 0, type, v};
            mccli_format_attr_value(&a, sink);
            mccli_free_value(&v, type);
        }
        return 0;
    }
    switch (choice) {
    case kNames: {
        char **names = nullptr;
        zt_uint32_t n = 0;
        int wild = 0;
        if (mccli_parse_name_list(t, "::", &names, &n, &wild) == 0) {
            for (zt_uint32_t i = 0; i < n; ++i)
                mccli_output_string(sink, names[i]);
            free(names);
        }
        break;
    }
    case kPairs:
    case kPairsSecond: {
        char **a = nullptr, **b = nullptr;
        zt_uint32_t na = 0, nb = 0;
        if (mccli_parse_name_value_list(t, "::", &a, &na, choice == kPairsSecond ? &b : nullptr, &nb) == 0) {
            for (zt_uint32_t i = 0; i < na; ++i)
                mccli_output_string(sink, a[i]);
            for (zt_uint32_t i = 0; i < nb; ++i)
                mccli_output_string(sink, b[i]);
            free(a);
            free(b);
        }
        break;
    }
    case kNodes: {
        char **list = nullptr;
        zt_uint32_t n = 0;
        if (mccli_parse_nodename_list(t, &list, &n) == 0) {
            for (zt_uint32_t i = 0; i < n; ++i)
                mccli_output_string(sink, list[i]);
            mccli_free_nodename_list(list, n);
        }
        break;
    }
    default: {
        zt_resource_handle_t h;
        if (mccli_parse_rh(t, &h) == 0)
            mccli_format_rh(&h, sink);
        break;
    }
    }
    return 0;
}
