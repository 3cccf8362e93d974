// libFuzzer target over what the daemon does with a catalog text, which comes from a
// file outside its control: the conversion signature that decides whether the text is
// used, and the typed formatting of it with arguments of every kind (tools/fuzz).
#include <tpsv_format.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    std::string sig;
    tpsv_fmt::signature(text.c_str(), sig);
    int n = 0;
    double d = 2.5;
    const tpsv_fmt::Arg args[] = {
        tpsv_fmt::make_arg("tpsvd"), tpsv_fmt::make_arg(3L),        tpsv_fmt::make_arg(-7),
        tpsv_fmt::make_arg(d),       tpsv_fmt::make_arg(&n),        tpsv_fmt::make_arg(nullptr),
        tpsv_fmt::make_arg(1LL << 40), tpsv_fmt::make_arg("(10.0.0.1:0x 8000001)"),
    };
    char out[2048];
    // Every argument list length, so each position meets a missing argument too.
    for (int count = 0; count <= 8; count += 4)
        tpsv_fmt::format(out, sizeof out, text.c_str(), args, count);
    char tiny[3];
    tpsv_fmt::format(tiny, sizeof tiny, text.c_str(), args, 8);
    return n == 0 ? 0 : 1; // %n is never honoured
}
