// What mcprobe shares with libresclient's rmacprobe, whose output is compared with
// mcprobe's line by line: how it reads its arguments (name lists, attribute lists, action
// input, handles) and how it prints the client library's records, one "record=" line per
// record with its error number and main fields, its attributes, results or definitions on
// lines of their own, and "rmsg=" with the message of a record that carries an error.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <mc_api.h>

namespace mcprint {

// The returned pointer borrows the text of the string passed in, so that string must outlive every
// use of it. Only "-" gives null; an empty argument gives a pointer to an empty string, which is a
// different input for the call under probe.
inline const char *arg(const std::string &a) { return a == "-" ? nullptr : a.c_str(); }

// "-" none (a null array), else the comma-separated names.
struct Names {
    // "A,B" is cut at the comma at index 1 into "A", then the search goes on from index 2, finds
    // no comma and takes the rest, "B". An empty list is not the same as "-": it makes one empty
    // name, so count() is 1 and array() is not null.
    explicit Names(const std::string &list)
    {
        if (list == "-")
            return;
        size_t at = 0;
        for (;;) {
            const size_t comma = list.find(',', at);
            text.push_back(list.substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        // The pointers are gathered only when text has its final size. A push_back can move the
        // strings to new storage, and a short string keeps its characters inside itself, so a
        // pointer taken in the loop above could be left dangling.
        for (std::string &t : text)
            ptrs.push_back(reinterpret_cast<zt_char_t *>(t.data()));
    }
    // Gives null rather than the data() of an empty vector, so that "-" reaches the library as a
    // null array with a count of 0.
    zt_char_t **array() { return ptrs.empty() ? nullptr : ptrs.data(); }
    zt_uint32_t count() const { return zt_uint32_t(ptrs.size()); }
    // Owns the characters that ptrs points into. Adding, removing or reallocating a string here
    // after construction would leave ptrs stale.
    std::vector<std::string> text;
    std::vector<zt_char_t *> ptrs;
};

// NAME=VALUE,... ("-" none): a decimal VALUE is a ZT_INT32, any other a ZT_CHAR_PTR.
struct Attrs {
    // Names splits the list first, so a value cannot hold a comma. The attributes then point into
    // the strings that names owns, and the Attrs object has to stay alive and in place while a
    // call uses array().
    explicit Attrs(const std::string &list) : names(list)
    {
        for (std::string &t : names.text) {
            const size_t eq = t.find('=');
            mc_attribute_t a{};
            a.mc_at_dtype = ZT_CHAR_PTR;
            if (eq != std::string::npos) {
                // The string is split in place: the '=' becomes a terminator, so one buffer holds
                // the name and, right behind it, the value. With "Size=12", eq is 4, the name
                // reads "Size" and v points at "12". Only the first '=' counts; a later one stays
                // in the value.
                t[eq] = '\0';
                const char *v = t.c_str() + eq + 1;
                char *end = nullptr;
                const long n = strtol(v, &end, 10);
                // A number must use up the whole value: "12" and "-5" become ZT_INT32, while "12x"
                // stops at the x and stays a string. The test on *v keeps "Size=" an empty string,
                // since strtol reports the end at once there too.
                if (*v != '\0' && *end == '\0') {
                    a.mc_at_dtype = ZT_INT32;
                    a.mc_at_value.val_int32 = zt_int32_t(n);
                } else {
                    a.mc_at_value.ptr_char = (zt_char_t *)v;
                }
            }
            // Set after the split, so that the name ends where the '=' was. An item without '='
            // uses its whole text as the name and keeps the type ZT_CHAR_PTR.
            a.mc_at_name = (zt_char_t *)t.c_str();
            attrs.push_back(a);
        }
    }
    mc_attribute_t *array() { return attrs.empty() ? nullptr : attrs.data(); }
    zt_uint32_t count() const { return zt_uint32_t(attrs.size()); }
    // The storage behind the name and string value pointers in attrs; it must not change once
    // attrs is filled.
    Names names;
    std::vector<mc_attribute_t> attrs;
};

// "-" none, else structured data of one ZT_CHAR_PTR element.
struct Input {
    explicit Input(const std::string &t) : text(t) { sd.element_count = 1; }
    // The element is filled on each call and not in the constructor, so its pointer refers to the
    // text where it is now, even if the object was copied or moved in between. The result points
    // into this object and lives no longer than it does.
    zt_structured_data_t *get()
    {
        if (text == "-")
            return nullptr;
        sd.elements[0].data_type = ZT_CHAR_PTR;
        sd.elements[0].value.ptr_char = (zt_char_t *)text.c_str();
        return &sd;
    }
    std::string text;
    zt_structured_data_t sd{};
};


// The handles of the session's last enumerate, in the order they came (the calls of an
// enumerate verb start it afresh).
inline std::vector<zt_resource_handle_t> &enumerated()
{
    // An inline function's static is one object for the whole program, so the enumerate printer
    // that fills the list and handle(), which reads it, share it across source files. Nothing in
    // this header empties it; that is left to the caller before a new enumerate.
    static std::vector<zt_resource_handle_t> handles;
    return handles;
}

// The handle {1, ID1, 0, 0, 0} of a command line's id; "@K" the K-th handle of the last
// enumerate (the null handle when it had fewer).
inline zt_resource_handle_t handle(const std::string &id1)
{
    zt_resource_handle_t h{};
    if (!id1.empty() && id1[0] == '@') {
        const size_t k = strtoul(id1.c_str() + 1, nullptr, 10);
        // K counts from 1: with three handles stored, "@2" gives enumerated()[1], while "@0" and
        // "@4" leave h all zero.
        if (k >= 1 && k <= enumerated().size())
            h = enumerated()[k - 1];
        return h;
    }
    h.header = 1;
    // Base 0 lets the id be written in decimal, in hex with 0x or in octal with a leading 0, so
    // "0x10" gives 16 and "010" gives 8. The K of "@K" is read as decimal.
    h.id.id1 = zt_uint32_t(strtoul(id1.c_str(), nullptr, 0));
    return h;
}

// Keeps null away from printf's %s, whose result for null is not defined, and makes a null string
// visible in the compared output.
inline const char *str(const zt_char_t *s) { return s != nullptr ? reinterpret_cast<const char *>(s) : "(null)"; }

inline void print_attrs(const mc_attribute_t *a, zt_uint32_t n)
{
    for (zt_uint32_t i = 0; i < n; ++i) {
        printf("attr=%s:%d:", str(a[i].mc_at_name), int(a[i].mc_at_dtype));
        const zt_value_t &v = a[i].mc_at_value;
        // The type selects which member of the value union is read, so a new type needs its own
        // case here before its value can be printed. The casts match the printf formats, whatever
        // the width of the library's own integer types.
        switch (a[i].mc_at_dtype) {
        case ZT_INT32: printf("%d", v.val_int32); break;
        case ZT_UINT32: printf("%u", v.val_uint32); break;
        case ZT_INT64: printf("%lld", (long long)v.val_int64); break;
        case ZT_UINT64: printf("%llu", (unsigned long long)v.val_uint64); break;
        case ZT_FLOAT32: printf("%g", double(v.val_float32)); break;
        case ZT_FLOAT64: printf("%g", v.val_float64); break;
        case ZT_CHAR_PTR: printf("%s", str(v.ptr_char)); break;
        case ZT_RSRC_HANDLE_PTR:
            // A null handle pointer prints nothing after the last colon, unlike a null string,
            // which prints "(null)".
            if (v.ptr_rsrc_handle != nullptr)
                printf("%x.%x", v.ptr_rsrc_handle->header, v.ptr_rsrc_handle->id.id1);
            break;
        // For the remaining types the output says only whether the value's pointer is set; the
        // data behind it is not followed.
        default: printf("%s", v.ptr_char != nullptr ? "set" : "(null)"); break;
        }
        printf("\n");
    }
}
inline void print(const mc_enumerate_rsp_t &r)
{
    // Appends, so "@K" counts across all records of one enumerate: after records with 2 and 3
    // handles, "@3" is the first handle of the second record. The handles are copied and stay
    // usable once the response is freed.
    for (zt_uint32_t i = 0; r.mc_rsrc_handles != nullptr && i < r.mc_rsrc_handle_count; ++i)
        enumerated().push_back(r.mc_rsrc_handles[i]);
    printf("record=errnum:%u class:%s handles:%u", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_rsrc_handle_count);
    // The temporary string from to_string lives until the end of the whole printf statement, so
    // its c_str() is still valid when it is printed.
    printf(" first:%s\n", r.mc_rsrc_handles != nullptr ? std::to_string(r.mc_rsrc_handles[0].id.id1).c_str() : "(null)");
}
inline void print(const mc_query_rsp_t &r)
{
    printf("record=errnum:%u handle:%u attrs:%u\n", r.mc_error.mc_errnum, r.mc_rsrc_hndl.id.id1, r.mc_attr_count);
    print_attrs(r.mc_attrs, r.mc_attr_count);
}
inline void print(const mc_class_query_rsp_t &r)
{
    printf("record=errnum:%u class:%s attrs:%u\n", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_attr_count);
    print_attrs(r.mc_attrs, r.mc_attr_count);
}
inline void print(const mc_rsrc_hndl_rsp_t &r)
{
    printf("record=errnum:%u handle:%u\n", r.mc_error.mc_errnum, r.mc_rsrc_hndl.id.id1);
}

// ---- Records of handle validation, define, undefine, refresh, set and the actions ----
inline void print(const mc_define_rsrc_rsp_t &r)
{
    printf("record=errnum:%u class:%s handle:%u\n", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_rsrc_hndl.id.id1);
}
inline void print(const mc_undefine_rsrc_rsp_t &r)
{
    printf("record=errnum:%u class:%s handle:%u\n", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_rsrc_hndl.id.id1);
}
inline void print(const mc_class_name_rsp_t &r) { printf("record=errnum:%u class:%s\n", r.mc_error.mc_errnum, str(r.mc_class_name)); }
inline void print(const mc_integrity_chk_rsp_t &r) { printf("record=errnum:%u\n", r.mc_error.mc_errnum); }
// Each attribute in the list has an error number of its own, printed here beside its name and
// apart from the number of the record as a whole.
inline void print_failed(const mc_error_attr_t *a, zt_uint32_t n)
{
    for (zt_uint32_t i = 0; i < n; ++i)
        printf("failed=%s:%u\n", str(a[i].mc_at_name), a[i].mc_error.mc_errnum);
}
inline void print(const mc_set_rsp_t &r)
{
    printf("record=errnum:%u handle:%u failed:%u\n", r.mc_error.mc_errnum, r.mc_rsrc_hndl.id.id1, r.mc_attr_count);
    print_failed(r.mc_error_attrs, r.mc_attr_count);
}
inline void print(const mc_class_set_rsp_t &r)
{
    printf("record=errnum:%u class:%s failed:%u\n", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_attr_count);
    print_failed(r.mc_error_attrs, r.mc_attr_count);
}
// One line per result: its elements, or (null).
inline void print_results(zt_structured_data_t *const *d, zt_uint32_t n)
{
    // The array holds pointers, and a null entry still gets its line, so the number of result
    // lines equals the count in the record line.
    for (zt_uint32_t i = 0; i < n; ++i) {
        if (d[i] == nullptr) {
            printf("result=(null)\n");
            continue;
        }
        printf("result=");
        for (zt_uint32_t e = 0; e < d[i]->element_count; ++e) {
            const zt_structured_data_element_t &x = d[i]->elements[e];
            // The comma goes before each element but the first: an integer 3 and a string "done"
            // print as "result=3,done". A result without elements prints just "result=".
            printf(e ? "," : "");
            if (x.data_type == ZT_INT32)
                printf("%d", x.value.val_int32);
            else if (x.data_type == ZT_CHAR_PTR)
                printf("%s", str(x.value.ptr_char));
            else
                printf("type%d", int(x.data_type));
        }
        printf("\n");
    }
}
inline void print(const mc_action_rsp_t &r)
{
    printf("record=errnum:%u handle:%u results:%u\n", r.mc_error.mc_errnum, r.mc_rsrc_hndl.id.id1, r.mc_count);
    print_results(r.mc_data, r.mc_count);
}
inline void print(const mc_class_action_rsp_1_t &r)
{
    printf("record=errnum:%u class:%s results:%u\n", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_count);
    print_results(r.mc_data, r.mc_count);
}
inline void print(const mc_class_action_rsp_2_t &r)
{
    printf("record=errnum:%u class:%s results:%u node:%s\n", r.mc_error.mc_errnum, str(r.mc_class_name), r.mc_count,
           str(r.mc_node_name));
    print_results(r.mc_data, r.mc_count);
}

// ---- Definition queries ----

inline void print(const mc_qdef_rsrc_class_rsp_t &r)
{
    printf("record=errnum:%u class:%s id:%u props:%u mgrs:%u\n", r.mc_error.mc_errnum, str(r.mc_class_name),
           unsigned(r.mc_class_id), r.mc_properties, r.mc_rsrc_mgr_count);
    // Each manager line gives its name, then the first and last key of its range.
    for (zt_uint32_t i = 0; i < r.mc_rsrc_mgr_count; ++i)
        printf("mgr=%s:%u:%u\n", str(r.mc_rsrc_mgrs[i].mc_mgr_name), r.mc_rsrc_mgrs[i].mc_first_key,
               r.mc_rsrc_mgrs[i].mc_last_key);
}
inline void print(const mc_qdef_pattr_rsp_t &r)
{
    // Of the varieties only the count is printed, so a difference in the ranges themselves does
    // not show in this output.
    printf("record=errnum:%u program:%s type:%d varieties:%u\n", r.mc_error.mc_errnum, str(r.mc_program_name),
           int(r.mc_data_type), r.mc_variety_count);
}
inline void print(const mc_qdef_dattr_rsp_t &r)
{
    printf("record=errnum:%u program:%s type:%d variable:%u varieties:%u\n", r.mc_error.mc_errnum,
           str(r.mc_program_name), int(r.mc_data_type), r.mc_variable_type, r.mc_variety_count);
}
inline void print(const mc_qdef_sd_rsp_t &r)
{
    printf("record=errnum:%u id:%u usage:%u program:%s elements:%u\n", r.mc_error.mc_errnum, r.mc_id, r.mc_usage,
           str(r.mc_program_name), r.mc_element_count);
    for (zt_uint32_t i = 0; i < r.mc_element_count; ++i)
        printf("element=%s:%d:%u\n", str(r.mc_sd_elements[i].mc_element_name),
               int(r.mc_sd_elements[i].mc_element_data_type), r.mc_sd_elements[i].mc_element_index);
}
inline void print(const mc_qdef_valid_vals_rsp_t &r)
{
    printf("record=errnum:%u id:%u usage:%u type:%d values:%u action:%s\n", r.mc_error.mc_errnum, r.mc_id,
           r.mc_usage, int(r.mc_data_type), r.mc_count, str(r.mc_action_name));
}
inline void print(const mc_qdef_actions_rsp_t &r)
{
    printf("record=errnum:%u class_id:%u actions:%u\n", r.mc_error.mc_errnum, unsigned(r.mc_class_id),
           r.mc_action_count);
    for (zt_uint32_t i = 0; i < r.mc_action_count; ++i)
        printf("action=%s:%d\n", str(r.mc_actions[i].mc_action_name), int(r.mc_actions[i].mc_action_id));
}

// After a record with an error, its message as the library gave it (in the client's
// locale), without its final newline.
inline void rmsg(const mc_errnum_t &e)
{
    if (e.mc_errnum == 0)
        return;
    // A record can have an error number without a message; it still prints an empty "rmsg=", which
    // keeps the lines of both programs in step.
    std::string text = e.mc_error_msg != nullptr ? reinterpret_cast<const char *>(e.mc_error_msg) : "";
    // Strips every newline at the end, so the printf adds exactly one. Newlines inside the message
    // stay.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    printf("rmsg=%s\n", text.c_str());
}

// Works for a record type that has an mc_error member and a print overload. A new overload must be
// declared above this template: the record types are outside this namespace, so the call would not
// find one declared further down.
template <class Rec> inline void show(const Rec &r)
{
    print(r);
    rmsg(r.mc_error);
}

} // namespace mcprint
