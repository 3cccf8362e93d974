// Message formats and arguments from outside (catalog texts, error records of other
// processes): the first byte gives the number of arguments, each then a kind byte and
// eight value bytes; the rest is the format and, after NULs, the strings that string
// arguments point to. Formatted both as an argument list and as typed values: every
// text must come out bounded and terminated, in little time. The strings also become the
// arguments of the thread's current error, left current: the copies an error object
// keeps of its strings are no leak while it is current, up to the exit.
#include <cu_error.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    size_t count = data[0] % 16, at = 1;
    if (size < at + 9 * count)
        return 0;
    std::vector<uint8_t> kinds(count);
    std::vector<uint64_t> values(count);
    for (size_t i = 0; i < count; ++i, at += 9) {
        kinds[i] = data[at];
        memcpy(&values[i], data + at + 1, 8);
    }
    // The format, then the strings, separated by NULs.
    std::vector<std::string> pieces(1);
    for (; at < size; ++at) {
        if (data[at] == '\0')
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[at]);
    }
    const std::string &format = pieces[0];
    auto string_of = [&](uint64_t v) -> char * {
        if (pieces.size() < 2 || (v & 0xFF) == 0)
            return nullptr;
        return pieces[1 + v % (pieces.size() - 1)].data();
    };

    std::vector<cu_error_arg_t> args(count);
    std::vector<zt_structured_data_element_t> typed(count);
    for (size_t i = 0; i < count; ++i) {
        cu_error_arg_t &a = args[i];
        a.cu_arg_type = static_cast<cu_error_arg_type_t>(kinds[i] % 7);
        if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR) {
            a.cu_arg_value.cu_arg_char_str = string_of(values[i]);
        } else {
            memcpy(&a.cu_arg_value, &values[i], 8);
        }
        zt_structured_data_element_t &t = typed[i];
        t.data_type = static_cast<zt_data_type_t>(kinds[i] % 23);
        memcpy(&t.value, &values[i], 8);
        if (t.data_type == ZT_CHAR_PTR)
            t.value.ptr_char = string_of(values[i]);
    }
    char *msg = nullptr;
    cu_fmt_errmsg_1(format.c_str(), args.data(), static_cast<unsigned>(count), &msg);
    if (strlen(msg) > 8191)
        abort();
    cu_rel_errmsg_1(msg);
    cu_fmt_msg_1(format.c_str(), typed.data(), static_cast<unsigned>(count), &msg);
    if (strlen(msg) > 8191)
        abort();
    cu_rel_errmsg_1(msg);

    // Formats of our own: the variable arguments must match them.
    static const char *const error_formats[] = {"%1$s\n", "%1$s %2$.3s\n", "%3$d %2$.*3$s %1$s\n"};
    const char *first = pieces.size() > 1 ? pieces[1].c_str() : "";
    const char *second = pieces.size() > 2 ? pieces[2].c_str() : "";
    const int precision = count > 0 ? static_cast<int>(values[0] % 64) : 0;
    cu_set_error_1(1, nullptr, "zt_cu.cat", 1, 1, error_formats[data[0] % 3], first, second, precision);
    return 0;
}
