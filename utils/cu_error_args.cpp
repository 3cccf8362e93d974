// Builds an error's argument list from its printf-style default format and the
// caller's variable arguments. The format's own specifications say what to read, in
// argument-number order, and how much of each string to copy, so the error object
// can outlive every string it was given.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cu_fmtspec.h"
#include "cu_internal.h"

// Under the address sanitizer (GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature) its leak checker runs at exit.
#if defined(__SANITIZE_ADDRESS__)
#define CU_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CU_LEAK_CHECKED 1
#endif
#endif
#if defined(CU_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A string argument is reached only through the pointer at offset 4 of its packed
// record, which the leak checker does not scan; the record array itself is still
// checked, so a leaked error object is still reported.
void not_a_leak(const void *p)
{
#if defined(CU_LEAK_CHECKED)
    if (p != nullptr)
        __lsan_ignore_object(p);
#else
    (void)p;
#endif
}

struct Use {
    int kind = -1;
    bool used = false;
    // For strings: copied whole, or up to the largest precision that bounds them.
    bool whole = false;
    size_t literal_prec = 0;
    std::vector<int> star_precs; // argument numbers that give a precision
};

class Uses {
public:
    bool note(int number, int kind)
    {
        if (number < 1 || kind < 0)
            return false;
        if (static_cast<size_t>(number) > uses_.size())
            uses_.resize(static_cast<size_t>(number));
        Use &u = uses_[static_cast<size_t>(number) - 1];
        if (u.used && u.kind != kind)
            return false;
        u.used = true;
        u.kind = kind;
        return true;
    }
    Use &at(int number) { return uses_[static_cast<size_t>(number) - 1]; }
    size_t size() const { return uses_.size(); }
    bool all_used() const
    {
        for (const Use &u : uses_)
            if (!u.used)
                return false;
        return true;
    }

private:
    std::vector<Use> uses_;
};

// Walks the format and notes every use; false when the format is not acceptable.
bool collect_uses(const char *format, Uses &uses)
{
    cu_fmt::Spec s;
    const char *p = format;
    bool have_mode = false, positional = false;
    int next = 0;
    while (cu_fmt::next_spec(p, s)) {
        p = s.end;
        if (s.percent)
            continue;
        if (!have_mode) {
            have_mode = true;
            positional = s.pos != 0;
        }
        if (!s.positional_parts_agree(positional))
            return false;
        if (s.width == cu_fmt::Part::star &&
            !uses.note(positional ? s.width_value : ++next, CU_ERROR_ARG_INT))
            return false;
        int prec_arg = 0;
        if (s.prec == cu_fmt::Part::star) {
            prec_arg = positional ? s.prec_value : ++next;
            if (!uses.note(prec_arg, CU_ERROR_ARG_INT))
                return false;
        }
        int number = positional ? s.pos : ++next;
        int kind = cu_fmt::kind_of(s);
        if (!uses.note(number, kind))
            return false;
        if (kind == CU_ERROR_ARG_CHAR_STR) {
            Use &u = uses.at(number);
            if (s.prec == cu_fmt::Part::none)
                u.whole = true;
            else if (s.prec == cu_fmt::Part::digits)
                u.literal_prec = std::max(u.literal_prec, static_cast<size_t>(s.prec_value));
            else
                u.star_precs.push_back(prec_arg);
        }
    }
    return uses.all_used();
}

// How many bytes of string argument `number` to copy, given the values read.
bool string_bound(Uses &uses, int number, const cu_error_arg_t *args, size_t &bound)
{
    Use &u = uses.at(number);
    if (u.whole)
        return false;
    bound = u.literal_prec;
    for (int n : u.star_precs) {
        int v = args[n - 1].cu_arg_value.cu_arg_int;
        if (v < 0)
            return false;
        bound = std::max(bound, static_cast<size_t>(v));
    }
    return true;
}

} // namespace

extern "C" {

ZT_EXPORT int cu_set_error_args_1(const char *format, va_list ap, cu_error_arg_t **out,
                                  unsigned int *out_count)
{
    if (format == nullptr)
        return -1;
    Uses uses;
    try {
        if (!collect_uses(format, uses))
            return -1;
    } catch (...) {
        return -1;
    }
    if (uses.size() == 0) {
        *out = nullptr;
        *out_count = 0;
        return 0;
    }
    const size_t n = uses.size();
    auto args = static_cast<cu_error_arg_t *>(calloc(n, sizeof(cu_error_arg_t)));
    if (args == nullptr)
        return -1;

    va_list copy;
    va_copy(copy, ap);
    for (size_t i = 0; i < n; ++i) {
        cu_error_arg_t &a = args[i];
        a.cu_arg_type = static_cast<cu_error_arg_type_t>(uses.at(static_cast<int>(i) + 1).kind);
        switch (a.cu_arg_type) {
        case CU_ERROR_ARG_INT: a.cu_arg_value.cu_arg_int = va_arg(copy, int); break;
        case CU_ERROR_ARG_LONG: a.cu_arg_value.cu_arg_long = va_arg(copy, long); break;
        case CU_ERROR_ARG_LONG_LONG:
            a.cu_arg_value.cu_arg_long_long = va_arg(copy, long long);
            break;
        case CU_ERROR_ARG_DOUBLE: a.cu_arg_value.cu_arg_double = va_arg(copy, double); break;
        case CU_ERROR_ARG_CHAR_STR:
            a.cu_arg_value.cu_arg_char_str = va_arg(copy, char *);
            break;
        case CU_ERROR_ARG_VOID_PTR:
            a.cu_arg_value.cu_arg_void_ptr = va_arg(copy, void *);
            break;
        default: break;
        }
    }
    va_end(copy);

    // Copy the strings only now: a precision may come from a later argument.
    bool ok = true;
    for (size_t i = 0; i < n; ++i) {
        cu_error_arg_t &a = args[i];
        if (a.cu_arg_type != CU_ERROR_ARG_CHAR_STR)
            continue;
        const char *s = a.cu_arg_value.cu_arg_char_str;
        a.cu_arg_value.cu_arg_char_str = nullptr;
        if (!ok || s == nullptr)
            continue; // a null string stays null and prints as "(null)"
        size_t bound;
        char *c = string_bound(uses, static_cast<int>(i) + 1, args, bound) ? strndup(s, bound)
                                                                          : strdup(s);
        if (c == nullptr)
            ok = false;
        not_a_leak(c);
        a.cu_arg_value.cu_arg_char_str = c;
    }
    if (!ok) {
        cu_rel_error_args_1(args, static_cast<unsigned int>(n));
        return -1;
    }
    *out = args;
    *out_count = static_cast<unsigned int>(n);
    return 0;
}

ZT_EXPORT void cu_rel_error_args_1(cu_error_arg_t *args, unsigned int count)
{
    if (args == nullptr)
        return;
    for (unsigned int i = 0; i < count; ++i)
        if (args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR)
            free(args[i].cu_arg_value.cu_arg_char_str);
    free(args);
}

} // extern "C"
