// The host resource manager's classes in process, for the hosted tests: the node (the
// standalone cluster IW with a node id, the class database assembled from the installed
// definition files), the daemon's control point over a real rm_init, and response objects
// that keep every answer they get, with each value in a printed form, so that a test
// compares whole answers. Hosted tests only: these are the system's paths.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <cu_locale.h>
#include <rmf.h>

#include "rmf_test_node.h"

namespace hostrmtest {

using rmftest::shell;

// The node, the class database and the trace file ("_HOD" Errors and Info at 1); 0 when
// done.
inline int node_setup(const std::string &trace)
{
    setenv("ZT_TR_FILENAME", trace.c_str(), 1);
    setenv("ZT_TR_SIZE", "8388608", 1);
    setenv("ZT_TR_TRACE_LEVELS", "_HOD:Errors=1,_HOD:Info=1,_RMF:Errors=1", 1);
    rmftest::node_setup();
    cu_assume_utf8_1();
    return shell("DIZ_CLASSDBGEN_INPUT_DIRECTORY=/usr/sbin/kestiv/cfg/rmdefs DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/var/zt/IW/cfg "
                 "DIZ_CLASSDBGEN_OUTPUT_FILENAME=mc.cdb /usr/sbin/kestiv/bin/classdbgen "
                 "/usr/sbin/kestiv/cfg/classids.map >/dev/null");
}

// The manager's registry tree made afresh.
inline int fresh_tree()
{
    return shell("rm -rf /var/zt/IW/registry/local_tree");
}

// An error's line: "0x18000 2634-000 Attribute identifier is not valid." (its text without
// the line end), or "ok".
inline std::string errorText(cu_error_t *e)
{
    if (!e)
        return "ok";
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    char code[16];
    snprintf(code, sizeof code, "0x%x ", static_cast<unsigned int>(e->cu_error_id));
    return code + s;
}

// A value in its printed form: numbers in decimal (doubles with 17 digits), strings as
// they are, arrays "a,b,c", structured data "{a;b}", binary in hexadecimal.
inline std::string printed(zt_data_type_t type, const zt_value_t &v)
{
    char b[64];
    switch (type) {
    case ZT_INT32: return std::to_string(v.val_int32);
    case ZT_UINT32: return std::to_string(v.val_uint32);
    case ZT_INT64: return std::to_string(static_cast<long long>(v.val_int64));
    case ZT_UINT64: return std::to_string(static_cast<unsigned long long>(v.val_uint64));
    case ZT_FLOAT64: snprintf(b, sizeof b, "%.17g", v.val_float64); return b;
    case ZT_CHAR_PTR: return v.ptr_char ? v.ptr_char : "(null)";
    case ZT_BINARY_PTR: {
        std::string s;
        for (zt_uint32_t i = 0; v.ptr_binary && i < v.ptr_binary->length; ++i) {
            snprintf(b, sizeof b, "%02x", v.ptr_binary->data[i]);
            s += b;
        }
        return s;
    }
    case ZT_SD_PTR: {
        std::string s = "{";
        for (zt_uint32_t i = 0; v.ptr_sd && i < v.ptr_sd->element_count; ++i)
            s += (i ? ";" : "") + printed(v.ptr_sd->elements[i].data_type, v.ptr_sd->elements[i].value);
        return s + "}";
    }
    case ZT_FLOAT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_INT64_ARRAY: {
        const zt_data_type_t base = type == ZT_FLOAT64_ARRAY ? ZT_FLOAT64 : type == ZT_UINT64_ARRAY ? ZT_UINT64 : ZT_INT64;
        std::string s;
        for (zt_uint32_t i = 0; v.ptr_array && i < v.ptr_array->element_count; ++i)
            s += (i ? "," : "") + printed(base, v.ptr_array->elements[i]);
        return s;
    }
    default: snprintf(b, sizeof b, "(type %d)", static_cast<int>(type)); return b;
    }
}

// Every answer of one request, in order: "value ID TEXT", "error ID ERROR", "id ID ERROR",
// "simple ERROR", "complete"; and the values by id.
struct Answers {
    std::vector<std::string> lines;
    std::vector<rm_attribute_value_t> raw; // types and scalar values (pointers not kept)
    std::vector<std::string> texts;        // the printed value of each raw entry
    bool complete = false;
    std::string text() const
    {
        std::string s;
        for (const std::string &l : lines)
            s += l + "\n";
        return s;
    }
    // The printed value of id (the last one answered), "" when none.
    std::string of(int id) const
    {
        for (size_t i = raw.size(); i-- > 0;)
            if (raw[i].rm_attribute_id == id)
                return texts[i];
        return "";
    }
    bool has(int id) const
    {
        for (const rm_attribute_value_t &v : raw)
            if (v.rm_attribute_id == id)
                return true;
        return false;
    }
    double f64(int id) const { return strtod(of(id).c_str(), nullptr); }
    long long i64(int id) const { return strtoll(of(id).c_str(), nullptr, 10); }
    int errors() const
    {
        int n = 0;
        for (const std::string &l : lines)
            n += l.rfind("error ", 0) == 0 || (l.rfind("id ", 0) == 0 && l.find(" ok") == std::string::npos);
        return n;
    }
};

// Response objects that write into an Answers the test holds; each deletes itself at its
// ending operation, as the library's do.
class Values final : public kestiv_rmf::RMAttributeValueResponse {
public:
    explicit Values(Answers *a) : RMAttributeValueResponse(nullptr), itsA(a) {}
    int attributeValueResponse(rm_attribute_value_t *values, unsigned int count) override
    {
        for (unsigned int i = 0; i < count; ++i) {
            const std::string t = printed(values[i].rm_data_type, values[i].rm_value);
            itsA->lines.push_back("value " + std::to_string(values[i].rm_attribute_id) + " " + t);
            itsA->raw.push_back(values[i]);
            itsA->texts.push_back(t);
        }
        return 0;
    }
    int attributeValueErrorResponse(int id, cu_error_t *e) override
    {
        itsA->lines.push_back("error " + std::to_string(id) + " " + errorText(e));
        return 0;
    }
    int responseComplete() override
    {
        itsA->lines.push_back("complete");
        itsA->complete = true;
        delete this;
        return 0;
    }
    int redirectResponse(zt_uint64_t) override { return 0; }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return -1; }

private:
    ~Values() = default;
    Answers *itsA;
};

class Ids final : public kestiv_rmf::RMAttributeIdResponse {
public:
    explicit Ids(Answers *a) : RMAttributeIdResponse(nullptr), itsA(a) {}
    int attributeIdResponse(int id, cu_error_t *e) override
    {
        itsA->lines.push_back("id " + std::to_string(id) + " " + errorText(e));
        return 0;
    }
    int responseComplete() override
    {
        itsA->lines.push_back("complete");
        itsA->complete = true;
        delete this;
        return 0;
    }
    int redirectResponse(zt_uint64_t) override { return 0; }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return -1; }

private:
    ~Ids() = default;
    Answers *itsA;
};

class Simple final : public kestiv_rmf::RMSimpleResponse {
public:
    explicit Simple(Answers *a) : RMSimpleResponse(nullptr), itsA(a) {}
    int simpleResponse(cu_error_t *e) override
    {
        itsA->lines.push_back("simple " + errorText(e));
        itsA->complete = true;
        delete this;
        return 0;
    }
    int redirectResponse(zt_uint64_t) override { return 0; }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return -1; }

private:
    ~Simple() = default;
    Answers *itsA;
};

class Handles final : public kestiv_rmf::RMEnumResourcesResponse {
public:
    explicit Handles(std::vector<zt_resource_handle_t> *out) : RMEnumResourcesResponse(nullptr), itsOut(out) {}
    int enumResourcesResponse(zt_resource_handle_t *h) override
    {
        itsOut->push_back(*h);
        return 0;
    }
    int responseComplete() override
    {
        delete this;
        return 0;
    }
    int responseCompleteError(cu_error_t *) override
    {
        delete this;
        return 0;
    }
    int redirectResponse(zt_uint64_t) override { return 0; }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return -1; }

private:
    ~Handles() = default;
    std::vector<zt_resource_handle_t> *itsOut;
};

// Monitoring entries of ids, each at interval seconds.
inline std::vector<rm_monitoring_data_t> monitored(const std::vector<int> &ids, int interval = 60)
{
    std::vector<rm_monitoring_data_t> m;
    for (int id : ids)
        m.push_back({id, interval});
    return m;
}

} // namespace hostrmtest
