// Client response records from responses that dizwire builds (mc_rsp_cases.py): each
// case names a builder, the response and the record it must become, written in a small
// notation from dizwire's own description; the test builds the record, writes it in the
// same notation, and releases it through the builder's twin (a leak or a second free
// shows under the sanitizers and valgrind). Then the block: its layout, mc_free_response_1
// on what is and is not a response, blocks whose list or free routine is broken, and
// allocations that fail or must not happen.
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>

#include <cu_error.h>

#include "mc_clnt_rsp.h"
#include "mc_objects_util.h"
#include "mc_test_util.h"
#include "mc_wire_util.h"

using namespace mctest;

namespace {

// One entry of the case list, filled by position in cases(). The offset `at` goes to the builder;
// `count` matters to the array builders, and `dtype` to the value and valid-value ones, while the
// others ignore them. `result` is the code the builder must return and `record` the text the built
// record must be written as; a build that fails is compared against "-", the text an Outcome
// starts with.
struct Case {
    std::string name, builder;
    zt_uint32_t at, count, dtype;
    std::string conv;
    Bytes rsp;
    int result;
    std::string record;
};

const std::map<std::string, Case> &cases()
{
    // Built on the first call and kept, so the tests share one parsed copy and may hold references
    // into it. The name is the key: a second entry with the same name would silently replace the
    // first.
    static const std::map<std::string, Case> all = [] {
        std::map<std::string, Case> m;
        // The nine fields are taken by position, f[0] to f[8]. std::stoul and std::stoi read
        // decimal and throw on text that is no number, so a malformed entry stops the test that
        // first asks for the cases.
        for (const std::vector<std::string> &f : case_lines("mc_rsp_cases.py", 9))
            m[f[0]] = Case{f[0],
                           f[1],
                           zt_uint32_t(std::stoul(f[2])),
                           zt_uint32_t(std::stoul(f[3])),
                           zt_uint32_t(std::stoul(f[4])),
                           f[5],
                           unhex_bytes(f[6]),
                           std::stoi(f[7]),
                           f[8]};
        return m;
    }();
    return all;
}

// The two converters of incoming text: unchanged UTF-8, and ISO-8859-1.
cu_iconv_t converter(const std::string &name)
{
    // Both converters are opened by the first call, whichever name it asks for, and then shared by
    // all cases. CU_ICONV_PASS_UTF8 is given here and not for ISO-8859-1.
    static cu_iconv_t utf8 = [] {
        cu_iconv_t c = nullptr;
        EXPECT_EQ(cu_iconv_open_1("UTF-8", CU_ICONV_FROM_UTF8 | CU_ICONV_PASS_UTF8, &c), 0);
        return c;
    }();
    static cu_iconv_t latin1 = [] {
        cu_iconv_t c = nullptr;
        EXPECT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_FROM_UTF8, &c), 0);
        return c;
    }();
    // Any name but "latin1" selects the UTF-8 converter, so a misspelt name in a case is not
    // reported.
    return name == "latin1" ? latin1 : utf8;
}

// A response in a buffer of exactly its length, as the reader hands it over.
struct Rsp {
    // The copy has no slack behind it, so a builder that reads one byte too far is seen by the
    // sanitizers or valgrind. It also leaves the case's own bytes untouched, which lets a test
    // compare the two afterwards.
    explicit Rsp(const Bytes &b) : p(static_cast<zt_uint8_t *>(malloc(b.size())))
    {
        memcpy(p, b.data(), b.size());
    }
    // The buffer has one owner, hence the deleted copies below: a copied Rsp would free it twice.
    // Records may point into the buffer, so they have to be released before the Rsp goes out of
    // scope.
    ~Rsp() { free(p); }
    Rsp(const Rsp &) = delete;
    Rsp &operator=(const Rsp &) = delete;
    zt_uint8_t *p;
};

// ---- The notation of mc_rsp_cases.py ------------------------------------------------------

std::string hexnum(unsigned long long v, int width)
{
    // The width is a minimum, padded with zeros: 10 gives "0a" at width 2 and "a" at width 0.
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llx", width, v);
    return buf;
}

// A null pointer is written as a bare - and an empty string as two quotes, so the two cannot be
// confused in a comparison. Bytes outside printable ASCII, and the quote and backslash themselves,
// become \x and two digits: a quote is \x22, the byte 0xE9 is \xe9. Text in UTF-8 therefore shows
// byte by byte.
std::string str(const char *p)
{
    if (p == nullptr)
        return "-";
    std::string out = "\"";
    // The bytes are read as unsigned char because a plain char may be signed: 0xE9 would then be
    // negative and hexnum() would write it sign-extended to sixteen digits.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(p); *c; ++c)
        out += *c >= 0x20 && *c < 0x7F && *c != '"' && *c != '\\' ? std::string(1, char(*c)) : "\\x" + hexnum(*c, 2);
    return out + "\"";
}

// The separator stands between items and not after the last. With n of 0 the items are not
// touched, so a null pointer is allowed then.
template <class T, class F> std::string joined(const T *items, zt_uint32_t n, const char *sep, F &&one)
{
    std::string out;
    for (zt_uint32_t i = 0; i < n; ++i)
        out += (i ? sep : "") + one(items[i]);
    return out;
}

// Looks at raw bytes rather than members, so a stray value in a field that the notation does not
// write is found too.
bool all_zero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// Writes a value by its type, calling itself for the elements of structured data and of arrays.
// Apart from strings and structured data, which may be null, pointer values are followed
// unchecked: the builder must have set them when it reported success.
std::string value(zt_data_type_t t, const zt_value_t &v)
{
    switch (t) {
    case ZT_UNKNOWN:
    case ZT_NONE:
        // A type without a value must leave the whole union zero. Anything else produces a text
        // meant to match no case, so leftover bytes fail the comparison.
        return all_zero(&v, sizeof v) ? "0" : "X(not zero)";
    case ZT_INT32:
        return "i32:" + std::to_string(v.val_int32);
    case ZT_UINT32:
        return "u32:" + std::to_string(v.val_uint32);
    case ZT_INT64:
        return "i64:" + std::to_string(v.val_int64);
    case ZT_UINT64:
        return "u64:" + std::to_string(v.val_uint64);
    case ZT_FLOAT32:
        // Floats are written as their bit pattern, read through the integer member of the same
        // size, so the comparison is exact and tells -0 from 0 and one NaN from another. 1.0 is
        // f32:3f800000 here and f64:3ff0000000000000 below.
        return "f32:" + hexnum(v.val_uint32, 8);
    case ZT_FLOAT64:
        return "f64:" + hexnum(v.val_uint64, 16);
    case ZT_CHAR_PTR:
        return "str:" + str(v.ptr_char);
    case ZT_BINARY_PTR: {
        // Two digits for each of the `length` bytes: 01 and ff give bin:01ff, and a length of 0
        // gives a bare "bin:".
        std::string h;
        for (zt_uint32_t i = 0; i < v.ptr_binary->length; ++i)
            h += hexnum(v.ptr_binary->data[i], 2);
        return "bin:" + h;
    }
    case ZT_RSRC_HANDLE_PTR: {
        const zt_resource_handle_t *h = v.ptr_rsrc_handle;
        return "rh:" + std::to_string(h->header) + "." + std::to_string(h->id.id1) + "." + std::to_string(h->id.id2) +
               "." + std::to_string(h->id.id3) + "." + std::to_string(h->id.id4);
    }
    case ZT_SD_PTR:
        if (v.ptr_sd == nullptr)
            return "-";
        return "sd(" +
               joined(v.ptr_sd->elements, v.ptr_sd->element_count, ",",
                      [](const zt_structured_data_element_t &e) {
                          // Elements carry their own types, so the type number is written before
                          // each value; an int32 element of 5 ends in "=i32:5".
                          return std::to_string(e.data_type) + "=" + value(e.data_type, e.value);
                      }) +
               ")";
    default: {
        // All types not named above are taken as arrays. The elements carry no type of their own,
        // so it comes from the base type table, indexed by the array type; `t` must be a valid
        // index there.
        const auto base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[t]);
        return "a" + std::to_string(t) + "(" +
               joined(v.ptr_array->elements, v.ptr_array->element_count, ",",
                      [base](const zt_value_t &e) { return value(base, e); }) +
               ")";
    }
    }
}

std::string arg(const cu_error_arg_t &a)
{
    cu_error_arg_value_t v;
    // The value is copied out by its offset into a local of the value type, which works whatever
    // alignment the member has inside the argument record.
    memcpy(&v, reinterpret_cast<const zt_uint8_t *>(&a) + offsetof(cu_error_arg_t, cu_arg_value), sizeof v);
    switch (a.cu_arg_type) {
    case CU_ERROR_ARG_INT:
        return "i:" + std::to_string(v.cu_arg_int);
    case CU_ERROR_ARG_LONG:
        return "l:" + std::to_string(v.cu_arg_long);
    case CU_ERROR_ARG_LONG_LONG:
        return "q:" + std::to_string(v.cu_arg_long_long);
    case CU_ERROR_ARG_DOUBLE: {
        // Written as bits for the same exactness as the floats in value(): -0.0 is
        // d:8000000000000000.
        zt_uint64_t bits;
        memcpy(&bits, &v.cu_arg_double, 8);
        return "d:" + hexnum(bits, 16);
    }
    case CU_ERROR_ARG_CHAR_STR:
        return "s:" + str(v.cu_arg_char_str);
    case CU_ERROR_ARG_VOID_PTR:
        // Width 0 drops leading zeros, so the text does not depend on the pointer size; a null
        // pointer is "p:0".
        return "p:" + hexnum(reinterpret_cast<uintptr_t>(v.cu_arg_void_ptr), 0);
    default:
        return "?";
    }
}

// Error 0 means no error, and then the whole record has to be zero, not just its number. An
// argument-less error ends in an empty last field; one with the int 3 and the string n1 ends in
// |i:3,s:"n1"}.
std::string err(const mc_errnum_t &e)
{
    if (e.mc_errnum == 0)
        return all_zero(&e, sizeof e) ? "E{0}" : "E{0 with fields}";
    // Either both are empty or neither is. The check comes before joined(), which would otherwise
    // follow a null pointer when the count is not 0.
    if ((e.mc_arg_count == 0) != (e.mc_args == nullptr))
        return "E{arguments and count disagree}";
    return "E{" + std::to_string(e.mc_errnum) + "|" + str(e.mc_ffdc_id) + "|" + str(e.mc_error_msg) + "|" +
           joined(e.mc_args, e.mc_arg_count, ",", arg) + "}";
}

std::string varieties(const mc_variety_t *v, zt_uint32_t n)
{
    // No varieties must also mean a null pointer. Otherwise ranges are written first-last: 1 to 3
    // and a single 7 give V(1-3,7-7).
    if (n == 0)
        return v == nullptr ? "-" : "X(a pointer for none)";
    return "V(" +
           joined(v, n, ",",
                  [](const mc_variety_t &x) {
                      return std::to_string(x.mc_first_variety) + "-" + std::to_string(x.mc_last_variety);
                  }) +
           ")";
}

// Records are separated by semicolons because commas already occur inside them. An empty result
// must come with a null array, as with varieties().
template <class T, class F> std::string array(const T *a, zt_uint32_t n, F &&one)
{
    if (n == 0)
        return a == nullptr ? "[]" : "X(an array for none)";
    return "[" + joined(a, n, ";", one) + "]";
}

// The value type of a valid-value record, as the client decides it.
zt_data_type_t vv_type(zt_data_type_t def, zt_data_type_t element)
{
    // For structured data the record itself names the element type; otherwise the definition's
    // type counts. An array type is then reduced to its base, because a valid value describes one
    // element: a definition of structured data whose element is an array of int32 gives int32.
    zt_data_type_t t = def == ZT_SD_PTR || def == ZT_SD_PTR_ARRAY ? element : def;
    return cu_dtc_has(t, CU_DTC_ARRAY) ? static_cast<zt_data_type_t>(cu_dtc_base_types_1[t]) : t;
}

template <class T> std::string num(T v) { return std::to_string(v); }

// ---- Builders by name: build, write down, release ------------------------------------------

struct Outcome {
    // The starting values describe a build that failed: a record of "-" and nothing released,
    // which passes the release check with 0. The -1 stays only when no builder was run. A null
    // string built successfully is also written "-"; the result tells it from a failure.
    int result = -1;
    std::string record = "-";
    int released = 0;
};

// Builds an array of T, writes it down and releases it. T must be named by the caller, since no
// argument reveals it; the library functions or lambdas around them are deduced.
template <class T, class Build, class Twin, class Render>
Outcome run_array(const Case &c, zt_uint8_t *rsp, Build &&build, Twin &&twin, Render &&render)
{
    Outcome o;
    T *a = nullptr;
    // A count that no case expects, so a builder that reports success without setting it does not
    // pass as an empty array.
    zt_uint32_t n = 0xDEAD;
    o.result = build(converter(c.conv), rsp, c.at, c.count, &a, &n);
    if (o.result == 0) {
        // The text is made before the twin runs, as the twin frees what it is read from. After a
        // failed build neither step happens: the builder has to clean up after itself.
        o.record = array(a, n, render);
        o.released = twin(rsp, &a, n);
        EXPECT_EQ(a, nullptr) << "the twin clears the array";
    }
    return o;
}

// Chooses the builder by the case's name for it and always pairs it with its own release function.
// A build that succeeded is written down first and released after; a failed one returns just its
// code.
Outcome run(const Case &c, zt_uint8_t *rsp)
{
    const cu_iconv_t conv = converter(c.conv);
    const auto dtype = static_cast<zt_data_type_t>(c.dtype);
    Outcome o;
    if (c.builder == "error") {
        mc_errnum_t e{};
        o.result = imc_bld_clnt_rsp_error(conv, rsp, c.at, &e);
        if (o.result == 0) {
            o.record = err(e);
            o.released = imc_free_clnt_rsp_error(rsp, &e);
        }
    } else if (c.builder == "string") {
        zt_char_t *s = nullptr;
        o.result = imc_bld_clnt_rsp_string(conv, rsp, c.at, &s);
        if (o.result == 0) {
            o.record = str(s);
            o.released = imc_free_clnt_rsp_string(rsp, &s);
        }
    } else if (c.builder == "value") {
        zt_value_t v;
        // Clears the bytes a narrower member would not cover, because value() inspects the whole
        // union for types that carry no value.
        memset(&v, 0, sizeof v);
        o.result = imc_bld_clnt_rsp_value(conv, rsp, dtype, c.at, &v);
        if (o.result == 0) {
            o.record = value(dtype, v);
            o.released = imc_free_clnt_rsp_value(rsp, dtype, &v);
        }
    } else if (c.builder == "attrs") {
        // The value is written by the type in the attribute itself; the case's dtype plays no
        // part.
        o = run_array<mc_attribute_t>(c, rsp, imc_bld_clnt_rsp_attrs, imc_free_clnt_rsp_attrs, [](const mc_attribute_t &a) {
            return str(a.mc_at_name) + "|" + num(a.mc_at_id) + "|" + num(a.mc_at_dtype) + "|" + value(a.mc_at_dtype, a.mc_at_value);
        });
    } else if (c.builder == "mgrs") {
        o = run_array<mc_rsrc_mgr_t>(c, rsp, imc_bld_clnt_rsp_rsrc_mgrs, imc_free_clnt_rsp_rsrc_mgrs, [](const mc_rsrc_mgr_t &m) {
            return str(m.mc_mgr_name) + "|" + num(m.mc_first_key) + "|" + num(m.mc_last_key);
        });
    } else if (c.builder == "sbs") {
        o = run_array<mc_sbs_field_t>(c, rsp, imc_bld_clnt_rsp_def_sbs_fields, imc_free_clnt_rsp_def_sbs_fields,
                                      [](const mc_sbs_field_t &f) {
                                          // Field types have their own numbering, so they are
                                          // mapped to the value types that value() knows. Any
                                          // other field type becomes ZT_UNKNOWN, which demands
                                          // that minimum and maximum be all zero.
                                          const zt_data_type_t t = f.mc_field_data_type == ZT_SF_INT32 ? ZT_INT32
                                                                   : f.mc_field_data_type == ZT_SF_FLOAT32 ? ZT_FLOAT32
                                                                                                             : ZT_UNKNOWN;
                                          return str(f.mc_field_name) + "|" + str(f.mc_display_name) + "|" +
                                                 str(f.mc_description) + "|" + num(f.mc_field_data_type) + "|" +
                                                 value(t, f.mc_min_value) + "|" + value(t, f.mc_max_value) + "|" +
                                                 num(int(f.mc_SBS_serial_number));
                                      });
    } else if (c.builder == "elems") {
        o = run_array<mc_sd_element_t>(c, rsp, imc_bld_clnt_rsp_def_sd_elems, imc_free_clnt_rsp_def_sd_elems,
                                       [](const mc_sd_element_t &e) {
                                           return str(e.mc_element_name) + "|" + str(e.mc_display_name) + "|" +
                                                  str(e.mc_description) + "|" + num(e.mc_element_data_type) + "|" +
                                                  num(e.mc_element_index);
                                       });
    } else if (c.builder == "vvals") {
        // The valid-value functions need the definition's data type as an extra argument, so
        // lambdas bring them into the shape that run_array() calls.
        o = run_array<mc_valid_value_t>(
            c, rsp,
            [dtype](cu_iconv_t cv, zt_uint8_t *r, zt_uint32_t at, zt_uint32_t n, mc_valid_value_t **a, zt_uint32_t *k) {
                return imc_bld_clnt_rsp_valid_values(cv, r, at, n, dtype, a, k);
            },
            [dtype](zt_uint8_t *r, mc_valid_value_t **a, zt_uint32_t k) {
                return imc_free_clnt_rsp_valid_values(r, dtype, a, k);
            },
            [dtype](const mc_valid_value_t &v) {
                const zt_data_type_t t = vv_type(dtype, v.mc_sd_element_data_type);
                // A high value exists for numeric types alone; for others it must be zero. A range
                // of 1 to 5 starts i32:1|i32:5, while the string a starts str:"a"|0.
                return value(t, v.mc_low_value) + "|" +
                       (cu_dtc_has(t, CU_DTC_NUMERIC) ? value(t, v.mc_high_value) : value(ZT_UNKNOWN, v.mc_high_value)) +
                       "|" + str(v.mc_label) + "|" + num(v.mc_sd_element_index) + "|" + num(v.mc_sd_element_data_type);
            });
    } else if (c.builder == "actions") {
        o = run_array<mc_action_t>(c, rsp, imc_bld_clnt_rsp_def_actions, imc_free_clnt_rsp_def_actions, [](const mc_action_t &a) {
            return num(a.mc_properties) + "|" + str(a.mc_action_name) + "|" + str(a.mc_display_name) + "|" +
                   str(a.mc_description) + "|" + str(a.mc_confirm_prompt) + "|" + num(a.mc_action_id) + "|" +
                   varieties(a.mc_variety_list, a.mc_variety_count) + "|" + num(a.mc_timeout) + "|" + num(a.mc_permissions);
        });
    } else if (c.builder == "injections") {
        o = run_array<mc_error_injection_t>(c, rsp, imc_bld_clnt_rsp_def_error_injections,
                                            imc_free_clnt_rsp_def_error_injections, [](const mc_error_injection_t &e) {
                                                return num(e.mc_properties) + "|" + str(e.mc_error_name) + "|" +
                                                       str(e.mc_display_name) + "|" + str(e.mc_description) + "|" +
                                                       num(e.mc_error_id) + "|" +
                                                       varieties(e.mc_variety_list, e.mc_variety_count) + "|" +
                                                       num(e.mc_permissions);
                                            });
    } else if (c.builder == "eattrs") {
        o = run_array<mc_error_attr_t>(c, rsp, imc_bld_clnt_rsp_error_attrs, imc_free_clnt_rsp_error_attrs,
                                       [](const mc_error_attr_t &a) { return err(a.mc_error) + "|" + str(a.mc_at_name); });
    } else if (c.builder == "ctrllog") {
        o = run_array<mc_control_log_entry_t>(c, rsp, imc_bld_clnt_rsp_ctrl_log_entries,
                                              imc_free_clnt_rsp_ctrl_log_entries, [](const mc_control_log_entry_t &e) {
                                                  return err(e.mc_log_error) + "|" + num(e.mc_log_entry_type) + "|" +
                                                         num(e.mc_log_timestamp);
                                              });
    } else if (c.builder == "sdlist") {
        // T is itself a pointer here, so the built array holds pointers. Each is put into a
        // zt_value_t to reuse value(), which writes a null one as "-".
        o = run_array<zt_structured_data_t *>(c, rsp, imc_bld_clnt_rsp_sd_pointer_array,
                                              imc_free_clnt_rsp_sd_pointer_array, [](zt_structured_data_t *const &sd) {
                                                  zt_value_t v;
                                                  v.ptr_sd = sd;
                                                  return value(ZT_SD_PTR, v);
                                              });
    } else if (c.builder == "varieties") {
        // Handled apart from run_array() because this builder takes no converter and its result
        // has its own notation.
        mc_variety_t *v = nullptr;
        zt_uint32_t n = 0;
        o.result = imc_bld_clnt_rsp_variety_list(rsp, c.at, c.count, &v, &n);
        if (o.result == 0) {
            o.record = varieties(v, n);
            o.released = imc_free_clnt_rsp_variety_list(rsp, &v, n);
        }
    } else {
        // Reached by a misspelt builder name; the outcome keeps its result of -1.
        ADD_FAILURE() << "no builder " << c.builder;
    }
    return o;
}

TEST(Records, EveryCaseAsDizwireDescribesIt)
{
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases().empty());
    for (const auto &[name, c] : cases()) {
        SCOPED_TRACE(name);
        Rsp rsp(c.rsp);
        // The current error outlasts a case, so it is cleared first: a success must leave 0, not
        // inherit the number of the case before.
        cu_set_no_error_1();
        const Outcome o = run(c, rsp.p);
        EXPECT_EQ(o.result, c.result);
        // Read after the twin has run, so this also shows that a release that succeeds does not
        // disturb the error.
        EXPECT_EQ(current_error().number, c.result) << "the result is the current error";
        EXPECT_EQ(o.record, c.record);
        EXPECT_EQ(o.released, 0) << "the twin released it";
    }
}

// Checks where the built data lies, which the notation cannot show. Cases are fetched with at(),
// which throws on an unknown name, so renaming one of them in the case list means renaming it
// here.
TEST(Records, WhatTheNamedCasesShareWithTheResponse)
{
    // A message that needs no conversion and has no arguments stays in the response.
    {
        const Case &c = cases().at("a message without arguments in place");
        Rsp rsp(c.rsp);
        mc_errnum_t e{};
        ASSERT_EQ(imc_bld_clnt_rsp_error(converter(c.conv), rsp.p, 32, &e), 0);
        EXPECT_TRUE(imc_rsp_inside(rsp.p, e.mc_error_msg));
        EXPECT_TRUE(imc_rsp_inside(rsp.p, e.mc_ffdc_id));
        // Released while `rsp` still lives: the message and the id point into its buffer, which
        // the end of the scope frees.
        imc_free_clnt_rsp_error(rsp.p, &e);
    }
    // With an argument the text is made anew, outside.
    {
        const Case &c = cases().at("one string argument");
        Rsp rsp(c.rsp);
        mc_errnum_t e{};
        ASSERT_EQ(imc_bld_clnt_rsp_error(converter(c.conv), rsp.p, 32, &e), 0);
        EXPECT_FALSE(imc_rsp_inside(rsp.p, e.mc_error_msg));
        EXPECT_FALSE(imc_rsp_inside(rsp.p, e.mc_args));
        imc_free_clnt_rsp_error(rsp.p, &e);
    }
    // Converted text is new; text the converter leaves as it is stays where it lies. The
    // response itself is never written.
    {
        const Case &c = cases().at("a string the client's code set lacks a character of");
        Rsp rsp(c.rsp);
        zt_char_t *t = nullptr;
        // The converter is named here instead of taken from the case, so that the conversion to
        // ISO-8859-1 is certain to take place.
        ASSERT_EQ(imc_bld_clnt_rsp_string(converter("latin1"), rsp.p, c.at, &t), 0);
        EXPECT_FALSE(imc_rsp_inside(rsp.p, t));
        EXPECT_EQ(memcmp(rsp.p, c.rsp.data(), c.rsp.size()), 0) << "the response as it came";
        imc_free_clnt_rsp_string(rsp.p, &t);
        const Case &ascii = cases().at("a string");
        Rsp plain(ascii.rsp);
        ASSERT_EQ(imc_bld_clnt_rsp_string(converter("latin1"), plain.p, ascii.at, &t), 0);
        EXPECT_TRUE(imc_rsp_inside(plain.p, t)) << "7-bit text in ISO-8859-1";
    }
    // The varieties are where they lie (compat 1); the arrays of every other sub-record
    // are allocated (compat 0).
    EXPECT_EQ(imc_pmsg_clnt_variety_compat, 1u);
    // The opposite rule to the varieties: any of these words turning 1 would mean that its array
    // is used in place.
    for (zt_uint32_t w : {imc_pmsg_clnt_error_args_compat, imc_pmsg_clnt_attrs_compat, imc_pmsg_clnt_mgrs_compat,
                          imc_pmsg_clnt_def_sbs_field_compat, imc_pmsg_clnt_def_sd_elems_compat,
                          imc_pmsg_clnt_valid_values_compat, imc_pmsg_clnt_def_actions_compat,
                          imc_pmsg_clnt_def_error_injections_compat, imc_pmsg_clnt_error_attrs_compat,
                          imc_pmsg_clnt_ctrl_log_entries_compat})
        EXPECT_EQ(w, 0u);
    {
        const Case &c = cases().at("action definitions");
        Rsp rsp(c.rsp);
        mc_action_t *a = nullptr;
        zt_uint32_t n = 0;
        ASSERT_EQ(imc_bld_clnt_rsp_def_actions(converter(c.conv), rsp.p, c.at, c.count, &a, &n), 0);
        EXPECT_FALSE(imc_rsp_inside(rsp.p, a));
        // Reads the first action, so the case has to hold at least one, with varieties. The array
        // is allocated while the list it refers to still lies in the response.
        EXPECT_TRUE(imc_rsp_inside(rsp.p, a[0].mc_variety_list));
        EXPECT_TRUE(imc_rsp_inside(rsp.p, a[0].mc_action_name)) << "UTF-8 text stays where it is";
        imc_free_clnt_rsp_def_actions(rsp.p, &a, n);
    }
}

// ---- Allocations ------------------------------------------------------------------------

int allocations = 0;
int fail_at = -1; // the allocation that fails, counting from 0; -1 none
// Stands in for calloc and numbers the calls from 0. With fail_at of 2, calls 0 and 1 succeed,
// call 2 gives null and later ones succeed again. The count starts at 0 and rises, so it never
// meets -1.
void *counting_calloc(size_t n, size_t size)
{
    return allocations++ == fail_at ? nullptr : calloc(n, size);
}

// Routes the library's record allocations through counting_calloc for one scope and puts calloc
// back at its end, even when an ASSERT leaves the test early. The counters are globals reset by
// the constructor, so two of these must not be alive at once.
struct CountAllocations {
    explicit CountAllocations(int fail = -1)
    {
        allocations = 0;
        fail_at = fail;
        imc_clnt_rsp_calloc = counting_calloc;
    }
    ~CountAllocations() { imc_clnt_rsp_calloc = calloc; }
};

TEST(Allocations, ABrokenCountIsRefusedBeforeAnything)
{
    // A product in 32 bits can wrap to something small: 24 x 178956971 is 8 more than 2^32 and
    // would come out as 8. The count must be refused before any such size reaches an allocation,
    // which the 0 allocations show.
    for (const char *name : {"0x10000001 arguments at offset 60 of a 120-byte response",
                             "attributes whose count wraps 24 x count",
                             "resource managers whose count wraps 12 x count"}) {
        const Case &c = cases().at(name);
        Rsp rsp(c.rsp);
        CountAllocations count;
        EXPECT_EQ(run(c, rsp.p).result, 1) << name;
        EXPECT_EQ(allocations, 0) << name;
    }
}

TEST(Allocations, WithoutMemoryEveryBuilderGives25AndLeavesNothing)
{
    // Each allocation of a build in turn fails; the build then reports 25 and has freed
    // what it had made (the sanitizers and valgrind see any leak).
    for (const char *name : {"every argument type", "attributes", "field definitions", "action definitions",
                             "error attributes", "control log entries", "a structured-data list",
                             "valid values of structured data by element"}) {
        const Case &c = cases().at(name);
        // A first run without failures counts the allocations of a full build. With 3 of them the
        // loop then runs for k = 0, 1 and 2, so each one fails once.
        int needed;
        {
            Rsp rsp(c.rsp);
            CountAllocations count;
            ASSERT_EQ(run(c, rsp.p).result, 0) << name;
            needed = allocations;
        }
        // With no allocation to fail, the loop would pass without testing anything.
        ASSERT_GT(needed, 0) << name;
        for (int k = 0; k < needed; ++k) {
            Rsp rsp(c.rsp);
            CountAllocations count(k);
            // Cleared so that the 25 checked below stems from this run and not from the one
            // before.
            cu_set_no_error_1();
            EXPECT_EQ(run(c, rsp.p).result, 25) << name << ", allocation " << k;
            EXPECT_EQ(current_error().number, 25) << name << ", allocation " << k;
        }
    }
}

// ---- Blocks -----------------------------------------------------------------------------

imc_pmsg_rsp_link_t *response_link(const Bytes &b)
{
    // Puts a case's bytes into a received response, overwriting the message from its first byte.
    // The link then passes to the block created from it, which frees it.
    imc_pmsg_rsp_link_t *l = received(0, 0, zt_uint32_t(b.size()));
    memcpy(l->prl_msg, b.data(), b.size());
    return l;
}

// The message of a block's first response; the block must hold at least one.
zt_uint8_t *rsp_of(imc_clnt_rsp_t *b) { return imc_clnt_rsp_first(b)->prl_msg; }

TEST(Blocks, TheArrayFollowsTheFewestRecordSlotsThatHoldTheHeader)
{
    // The offset of the array is a multiple of the record size, with room before it for the header
    // and the back pointer. These need 72 bytes: one slot of 48 is too small, so the array starts
    // at 96; slots of 20 take four, 80; a record of 112 needs one.
    struct Layout {
        zt_uint32_t record, array;
    } layouts[] = {{48, 96}, {64, 128}, {40, 80}, {72, 72}, {20, 80}, {8, 72}, {112, 112}};
    for (const Layout &l : layouts) {
        imc_clnt_rsp_t *b = nullptr;
        ASSERT_EQ(imc_create_clnt_rsp(&b, l.record, received(0)), 0);
        auto *raw = reinterpret_cast<zt_uint8_t *>(b);
        EXPECT_EQ(static_cast<zt_uint8_t *>(b->crb_array) - raw, ptrdiff_t(l.array)) << l.record;
        imc_clnt_rsp_t *back;
        memcpy(&back, static_cast<zt_uint8_t *>(b->crb_array) - 8, 8);
        EXPECT_EQ(back, b) << "the back pointer right before the array";
        EXPECT_EQ(b->crb_magic, IMC_CLNT_RSP_MAGIC);
        EXPECT_EQ(b->crb_rsp_cnt, 1u);
        EXPECT_TRUE(all_zero(b->crb_array, l.record)) << "the record starts zeroed";
        // Freed by the address of the array, not of the block: the array is what a client holds.
        EXPECT_EQ(mc_free_response_1(b->crb_array), 0);
    }
}

TEST(Blocks, FreeResponseRecognisesOnlyLiveResponses)
{
    cu_set_no_error_1();
    EXPECT_EQ(mc_free_response_1(nullptr), 12);
    EXPECT_EQ(current_error().number, 12);
    EXPECT_EQ(current_error().msgnum, 12);

    // A list of three responses, one record each.
    imc_link_t list;
    imc_list_init(&list);
    // The responses are numbered 0, 1 and 2 so that the walk over the block can check their order.
    for (int i = 0; i < 3; ++i)
        imc_list_append(&list, &received(zt_uint32_t(i))->prl_prime_link);
    imc_clnt_rsp_t *b = nullptr;
    ASSERT_EQ(imc_create_clnt_rsp_list(&b, sizeof(mc_rsrc_hndl_rsp_t), 3, &list), 0);
    EXPECT_TRUE(imc_list_empty(&list)) << "the responses moved to the block";
    // Kept apart because `b` may not be read once the block is freed, while the address is needed
    // again for the second free.
    void *records = b->crb_array;
    zt_uint32_t k = 0;
    for (imc_pmsg_rsp_link_t *r = imc_clnt_rsp_first(b); r != nullptr; r = imc_clnt_rsp_next(b, r))
        EXPECT_EQ(imc_prl_id(r), k++) << "in arrival order";
    // Catches a list that ends early, which the comparisons in the loop would not notice.
    EXPECT_EQ(k, 3u);

    int on_stack = 0;
    // A foreign address, the second record of a live block, and the block's own header: only the
    // start of the record array counts as a response.
    for (void *p : {static_cast<void *>(&on_stack), static_cast<void *>(static_cast<zt_uint8_t *>(records) + sizeof(mc_rsrc_hndl_rsp_t)),
                    static_cast<void *>(b)}) {
        EXPECT_EQ(mc_free_response_1(p), 12) << "not a record array the library handed out";
        EXPECT_EQ(current_error().number, 12);
    }
    // An old error is planted so that the 0 after the free shows it being cleared, not merely
    // absent.
    cu_set_error_1(99, nullptr, "x", 1, 1, "old");
    EXPECT_EQ(mc_free_response_1(records), 0);
    EXPECT_EQ(current_error().number, 0) << "no error left";
    EXPECT_EQ(mc_free_response_1(records), 12) << "a second free is refused without touching the memory";
}

// A family of one error record per response: its free routine releases each record's
// error and response, as the families' routines do.
int errnum_free_routine(imc_clnt_rsp_t *b)
{
    // Pairs records with responses by position: the first record belongs to the first response on
    // the list. `n` grows only when a response was taken, so at the end it is the number released.
    auto *records = imc_clnt_rsp_records<mc_errnum_t>(b);
    zt_uint32_t n = 0;
    int rc = 0;
    while (n < b->crb_rsp_cnt) {
        imc_link_t *l = imc_list_take_first(&b->crb_rsp_list);
        // The list ran out before the count. With a count of 2 and one response, n stays 1 and the
        // routine returns 12.
        if (l == nullptr)
            break;
        imc_pmsg_rsp_link_t *r = IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link);
        // The error goes before its response because its texts may lie inside the message.
        imc_free_clnt_rsp_error(r->prl_msg, &records[n++]);
        imc_free_pmsg_rsp(r);
    }
    // Responses beyond the count stay on the list and still give 0 here; that case is left to the
    // caller of the routine, and the test of broken blocks expects 12 for it.
    return n == b->crb_rsp_cnt ? rc : IMC_SET_ERROR(12);
}

TEST(Blocks, AFormattedMessageGoesWithItsBlock)
{
    const Case &c = cases().at("one string argument");
    imc_clnt_rsp_t *b = nullptr;
    ASSERT_EQ(imc_create_clnt_rsp(&b, sizeof(mc_errnum_t), response_link(c.rsp)), 0);
    // The block knows nothing of what its records point to; this routine releases the text and the
    // arguments allocated outside the response.
    b->crb_free_routine = errnum_free_routine;
    auto *e = imc_clnt_rsp_records<mc_errnum_t>(b);
    // The response now belongs to the block, so its message is reached through the block.
    ASSERT_EQ(imc_bld_clnt_rsp_error(converter(c.conv), rsp_of(b), 32, e), 0);
    EXPECT_STREQ(e->mc_error_msg, "node n1 is down");
    EXPECT_EQ(mc_free_response_1(e), 0); // the text, the arguments, the response, the block
}

TEST(Blocks, ABrokenBlockIsStillFreedWhole)
{
    // Each entry damages a sound block of two responses in one way. The free must report 12 and
    // yet release everything; what it left behind would show as a leak.
    struct Broken {
        const char *why;
        std::function<void(imc_clnt_rsp_t *)> spoil;
    } broken[] = {
        {"a free routine that fails", [](imc_clnt_rsp_t *b) { b->crb_free_routine = [](imc_clnt_rsp_t *) { return 12; }; }},
        {"a list shorter than the count", [](imc_clnt_rsp_t *b) {
             // Takes one response off the list and frees it here, since the block can no longer do
             // so; the count stays 2.
             imc_pmsg_rsp_link_t *r = imc_clnt_rsp_first(b);
             imc_list_remove(&r->prl_prime_link);
             imc_free_pmsg_rsp(r);
         }},
        {"a list longer than the count", [](imc_clnt_rsp_t *b) { --b->crb_rsp_cnt; }},
    };
    for (const Broken &x : broken) {
        imc_link_t list;
        imc_list_init(&list);
        for (int i = 0; i < 2; ++i)
            imc_list_append(&list, &received(0)->prl_prime_link);
        imc_clnt_rsp_t *b = nullptr;
        ASSERT_EQ(imc_create_clnt_rsp_list(&b, sizeof(mc_errnum_t), 2, &list), 0);
        b->crb_free_routine = errnum_free_routine;
        // Saved before the free, as the check after it may not read the block.
        void *records = b->crb_array;
        x.spoil(b);
        EXPECT_EQ(mc_free_response_1(records), 12) << x.why;
        EXPECT_EQ(current_error().number, 12) << x.why;
        // A block kept after a failed free would be found again and not give 12 for an unknown
        // address; the leak checkers cover the memory itself.
        EXPECT_EQ(mc_free_response_1(records), 12) << x.why << ": gone, not kept for ever";
    }
}

TEST(Blocks, TheLibrarysOwnEntryPoints)
{
    // Plants an error to see that creating and freeing a block inside the library leave it alone,
    // in contrast to mc_free_response_1, which clears it on success.
    cu_set_error_1(37, nullptr, "x", 1, 37, "the error being reported");
    imc_clnt_rsp_t *b = nullptr;
    ASSERT_EQ(imc_create_clnt_rsp(&b, 64, received(0)), 0);
    EXPECT_EQ(current_error().number, 37);
    EXPECT_EQ(imc_free_clnt_rsp(b), 0);
    EXPECT_EQ(current_error().number, 37) << "a failure path's free keeps the error";
    // Null is accepted here as nothing to free, whereas mc_free_response_1 gives 12 for it and
    // imc_free_internal_response 1.
    EXPECT_EQ(imc_free_clnt_rsp(nullptr), 0);

    // Takes the record array, like mc_free_response_1, but reports an address it does not know as
    // 1.
    EXPECT_EQ(imc_free_internal_response(nullptr), 1);
    int x = 0;
    EXPECT_EQ(imc_free_internal_response(&x), 1);
    ASSERT_EQ(imc_create_clnt_rsp(&b, 64, received(0)), 0);
    EXPECT_EQ(imc_free_internal_response(b->crb_array), 0);

    // A block needs a record size and a count above 0; either being 0 is refused with 1.
    struct Refused {
        const char *why;
        zt_uint32_t size, count;
    } refused[] = {{"a record size of 0", 0, 1}, {"a count of 0", 48, 0}};
    for (const Refused &r : refused) {
        imc_link_t list;
        imc_list_init(&list);
        EXPECT_EQ(imc_create_clnt_rsp_list(&b, r.size, r.count, &list), 1) << r.why;
    }
    EXPECT_EQ(imc_create_clnt_rsp(&b, 48, nullptr), 1);
    {
        // The first allocation, that of the block, fails. The response then still belongs to the
        // caller, who has to free it; after a success the block would own it.
        CountAllocations count(0);
        imc_pmsg_rsp_link_t *l = received(0);
        EXPECT_EQ(imc_create_clnt_rsp(&b, 48, l), 25);
        imc_free_pmsg_rsp(l);
    }
}

} // namespace
