// libFuzzer target over what clients' bytes reach in the domain server; the first byte
// picks the reader:
//   0  an attribute value list of a set (ids, data types, values of every type) through
//      the common checks of each class's attribute tables (held in memory) and the
//      classes' own rules, in request order as a set makes them;
//   1  the selection builder over hostile names: a name and a method bound into
//      Name==$S && PowerMethod==$S (the framework's expansion), which must compile and
//      pick exactly the row of that name and method, and no other;
//   2  a PowerAction input (elements of any type and value) through its check, and a
//      power method through the plug-in path rule;
//   3  a node agent's SyncData answer (structured data of any elements) read as managed-node
//      data: ids 0 to 37 only, at most 30 entries, strings copied, what a node may set;
//   4  node-group member lists: the difference of two lists and the duplicate check;
//   5  an agent's "RequestNodeManagement", "setACL" or "clearACL" input (elements of any
//      type, strings and binaries of any bytes and length): the input checks, the
//      managed-node data taken from it, the signature check over its signed elements.
// Nothing may crash, leak or read past what was decoded.
#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <RMTables.h>
#include <cu_expr.h>

#include "DmsCtrlRccp.h"
#include "HwCtrlPointRccp.h"
#include "ManagedNodeRccp.h"
#include "NYL_COMMON.h"
#include "NodeAuthenticateRccp.h"
#include "NodeDIZIface.h"
#include "NodeGroupRccp.h"
#include "NodeHwCtrlRccp.h"
#include "PreManagedNodeRccp.h"
#include "hwctl_plugin.h"

namespace {

struct Bytes {
    const uint8_t *p;
    size_t n;
    uint8_t u8() { return n ? (--n, *p++) : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    std::string text(size_t max)
    {
        const size_t len = u8() % (max + 1);
        std::string s;
        for (size_t i = 0; i < len && n; ++i)
            s += static_cast<char>(u8());
        return s;
    }
};

// The blocks the decoded values point into.
struct Arena {
    std::vector<std::unique_ptr<void, void (*)(void *)>> blocks;
    void *alloc(size_t n)
    {
        blocks.emplace_back(calloc(1, n ? n : 1), free);
        return blocks.back().get();
    }
};

zt_value_t valueOf(Bytes &b, Arena &a, zt_data_type_t type)
{
    zt_value_t v{};
    if (!cu_dtc_has(type, CU_DTC_POINTER)) {
        v.val_uint64 = static_cast<uint64_t>(b.u32()) | static_cast<uint64_t>(b.u32()) << 32;
        return v;
    }
    if (b.u8() % 8 == 0)
        return v; // a null pointer
    if (type == ZT_CHAR_PTR) {
        const std::string s = b.text(40);
        char *t = static_cast<char *>(a.alloc(s.size() + 1));
        memcpy(t, s.data(), s.size());
        v.ptr_char = t;
    } else if (type == ZT_RSRC_HANDLE_PTR) {
        auto *h = static_cast<zt_resource_handle_t *>(a.alloc(sizeof(zt_resource_handle_t)));
        for (size_t i = 0; i < sizeof *h; ++i)
            reinterpret_cast<uint8_t *>(h)[i] = b.u8();
        v.ptr_rsrc_handle = h;
    } else if (cu_dtc_has(type, CU_DTC_ARRAY)) {
        const uint32_t count = b.u8() % 5;
        auto *arr = static_cast<zt_array_t *>(a.alloc(sizeof(zt_array_t) + count * sizeof(zt_value_t)));
        arr->element_count = count;
        const zt_data_type_t base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
        for (uint32_t i = 0; i < count; ++i)
            arr->elements[i] = cu_dtc_has(base, CU_DTC_POINTER) ? zt_value_t{} : valueOf(b, a, base);
        v.ptr_array = arr;
    } else {
        v.ptr_char = static_cast<char *>(a.alloc(16)); // binary or structured data of nothing
    }
    return v;
}

void checkSet(Bytes &b)
{
    Arena arena;
    std::vector<rm_attribute_value_t> values(b.u8() % 12);
    for (rm_attribute_value_t &v : values) {
        v.rm_attribute_id = static_cast<int32_t>(b.u32() % 48) - 4; // some below 0, some beyond
        v.rm_data_type = static_cast<zt_data_type_t>(b.u8() % 24);
        if (v.rm_data_type > ZT_SD_PTR_ARRAY)
            v.rm_data_type = ZT_UNKNOWN;
        v.rm_value = valueOf(b, arena, v.rm_data_type);
    }
    std::vector<const rmsk::ClassValues *> classes = {&dmsrm::dmsCtrlValues(), &dmsrm::hwCtrlPointValues(),
                                                      &dmsrm::nodeHwCtrlValues(), &dmsrm::managedNodeValues(),
                                                      &dmsrm::nodeGroupValues(), &dmsrm::nodeAuthenticateValues(),
                                                      &dmsrm::preManagedNodeValues()};
    for (const rmsk::ClassValues *cv : classes) {
        for (int level = 0; level < 2; ++level) {
            const kestiv_rmf::RMPersAttrDef *defs = level ? cv->persResAttrs : cv->persClassAttrs;
            const unsigned int count = level ? cv->persResCount : cv->persClassCount;
            std::vector<bool> seen;
            for (const rm_attribute_value_t &v : values) {
                const char *name = nullptr;
                const rmsk::ErrorCode *fault = rmsk::setFault(defs, count, cv->errors, v, seen, &name);
                if (fault) {
                    if (v.rm_attribute_id >= 0 && static_cast<unsigned int>(v.rm_attribute_id) < count &&
                        strcmp(name, defs[v.rm_attribute_id].pName) != 0)
                        abort();
                    continue;
                }
                // Accepted: a valid id of the definition's type that may be set.
                if (v.rm_attribute_id < 0 || static_cast<unsigned int>(v.rm_attribute_id) >= count ||
                    v.rm_data_type != defs[v.rm_attribute_id].dataType || (defs[v.rm_attribute_id].properties & 0x20))
                    abort();
                if (level == 1 && cv == classes[0]) {
                    cu_error_t *err = dmsrm::DmsCtrlRcp::checkValue(v);
                    const bool refused =
                        v.rm_attribute_id == dmsrm::DMSCTRL_ADD_UNRECOGNIZED_NODES && v.rm_value.val_uint32 > 1;
                    if ((err != nullptr) != refused)
                        abort();
                    if (err)
                        cu_rel_error_1(err);
                }
            }
        }
    }
}

void expand(char **out, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    kestiv_rmf::expandSelectParms(format, &ap, out);
    va_end(ap);
}

int resolve(void *, char *name, unsigned int, unsigned int structId, cu_validate_data_t *out)
{
    if (structId != 0xFFFFFFFFu)
        return 1;
    out->type = ZT_CHAR_PTR;
    if (strcmp(name, "Name") == 0)
        out->id = 0;
    else if (strcmp(name, "PowerMethod") == 0)
        out->id = 1;
    else
        return 1;
    return 0;
}

// Whether the compiled selection picks the row (name, method).
bool picks(void *compiled, const std::string &name, const std::string &method)
{
    zt_value_t row[2];
    row[0].ptr_char = const_cast<char *>(name.c_str());
    row[1].ptr_char = const_cast<char *>(method.c_str());
    int truth = -1;
    if (cu_exec_expr_1(compiled, CU_EXPR_CLIENT_FORM, row, 2, &truth) != 0)
        abort();
    return truth == 1;
}

void checkSelection(Bytes &b)
{
    const std::string name = b.text(60);
    const std::string method = b.text(60);
    if (name.find('\0') != std::string::npos || method.find('\0') != std::string::npos)
        return; // a C string ends there: not a name a client can send
    char *text = nullptr;
    const char kFormat[] = "Name==$S && PowerMethod==$S";
    try {
        expand(&text, kFormat, name.c_str(), method.c_str());
    } catch (...) {
        abort(); // only an allocation failure may throw
    }
    void *compiled = nullptr;
    if (cu_comp_expr_1(text, CU_EXPR_CLIENT_FORM, resolve, nullptr, &compiled) != 0)
        abort(); // a bound value never makes the selection unreadable
    if (!picks(compiled, name, method) || picks(compiled, name + "x", method) || picks(compiled, name, method + "x") ||
        picks(compiled, "", "") != (name.empty() && method.empty()))
        abort(); // nor changes what it asks
    cu_free_expr_1(compiled, 0);
    if (text != kFormat)
        free(text);
}

} // namespace

void checkPowerAction(Bytes &b)
{
    Arena arena;
    const unsigned int n = b.u8() % 5;
    auto *sd = static_cast<zt_structured_data_t *>(
        arena.alloc(sizeof(zt_structured_data_t) + n * sizeof(zt_structured_data_element_t)));
    sd->element_count = n;
    for (unsigned int i = 0; i < n; ++i) {
        zt_data_type_t t = static_cast<zt_data_type_t>(b.u8() % 24);
        if (t > ZT_SD_PTR_ARRAY)
            t = ZT_UNKNOWN;
        sd->elements[i].data_type = t;
        sd->elements[i].value = valueOf(b, arena, t);
    }
    int debug = -1;
    if (dmsrm::NodeHwCtrlRccp::validPowerActionInput(sd, &debug)) {
        if (n < 2 || n > 3 || sd->elements[0].data_type != ZT_CHAR_PTR || sd->elements[1].data_type != ZT_CHAR_PTR_ARRAY)
            abort();
        const char *code = sd->elements[0].value.ptr_char;
        for (const char *refused : {"connect", "disconnect", "set_logfile", "set_trace"})
            if (strcmp(code, refused) == 0)
                abort();
        // The action reads every host name of the list.
        size_t total = 0;
        if (const zt_array_t *hosts = sd->elements[1].value.ptr_array)
            for (unsigned int i = 0; i < hosts->element_count; ++i)
                total += hosts->elements[i].ptr_char ? strlen(hosts->elements[i].ptr_char) : 0;
        (void)total;
    }
    if (debug != 0 && debug != 1)
        abort();
    int unused;
    if (dmsrm::NodeHwCtrlRccp::validPowerActionInput(nullptr, &unused))
        abort();

    // A method names a library in the plug-in directory only, never a path elsewhere.
    const std::string method = b.text(80);
    const std::string path = dmsrm::pluginPath(method.c_str());
    if (path.empty() != !dmsrm::validPowerMethod(method.c_str()))
        abort();
    if (!path.empty() && (path != "/opt/nyl/lib/lib" + std::string(method.c_str()) + "_power.so" ||
                          strpbrk(method.c_str(), "/.") != nullptr))
        abort();
}

void checkSyncAnswer(Bytes &b)
{
    Arena arena;
    const unsigned int count = b.u8() % 4;
    std::vector<const zt_structured_data_t *> list;
    for (unsigned int k = 0; k < count; ++k) {
        const unsigned int n = b.u8() % 72;
        if (b.u8() % 8 == 0) {
            list.push_back(nullptr);
            continue;
        }
        auto *sd = static_cast<zt_structured_data_t *>(
            arena.alloc(sizeof(zt_structured_data_t) + n * sizeof(zt_structured_data_element_t)));
        sd->element_count = n;
        for (unsigned int i = 0; i < n; ++i) {
            zt_data_type_t t = static_cast<zt_data_type_t>(b.u8() % 24);
            if (t > ZT_SD_PTR_ARRAY)
                t = ZT_UNKNOWN;
            sd->elements[i].data_type = t;
            sd->elements[i].value = valueOf(b, arena, t);
        }
        list.push_back(sd);
    }
    std::vector<rm_attribute_value_t> got = dmsrm::NodeDIZIface::systemDataOf(list.data(), count);
    if (got.size() > dmsrm::kMaxSyncEntries)
        abort();
    for (const rm_attribute_value_t &v : got) {
        if (v.rm_attribute_id < 0 || v.rm_attribute_id > 37)
            abort();
        if (v.rm_data_type != ZT_CHAR_PTR && v.rm_data_type <= ZT_SD_PTR_ARRAY &&
            (cu_dtc_table_1[v.rm_data_type] & CU_DTC_POINTER) && v.rm_value.ptr_char)
            abort(); // no pointer into the answer survives it
        if (v.rm_data_type == ZT_CHAR_PTR && v.rm_value.ptr_char)
            (void)strlen(v.rm_value.ptr_char);
        const int id = v.rm_attribute_id;
        const bool never = id == 2 || (id >= 9 && id <= 12) || (id >= 21 && id <= 23) || id == 26 || id == 27 ||
                           id == 33 || id == 0 || id == 1 || id == 8 || id == 24;
        if (dmsrm::nodeMaySet(id) == never)
            abort();
    }
    dmsrm::NodeDIZIface::freeSyncData(got);
}

void checkMemberLists(Bytes &b)
{
    dmsrm::Names before, now;
    for (dmsrm::Names *l : {&before, &now}) {
        const unsigned int n = b.u8() % 12;
        for (unsigned int i = 0; i < n; ++i)
            l->push_back(b.text(3));
    }
    dmsrm::Names added, removed;
    const bool any = dmsrm::getDifference(before, now, &added, &removed);
    if (any != (!added.empty() || !removed.empty()))
        abort();
    // Every entry pairs once: what stays is the same many on both sides.
    if (now.size() - added.size() != before.size() - removed.size())
        abort();
    dmsrm::Names back, gone;
    dmsrm::getDifference(now, before, &back, &gone);
    if (back.size() != removed.size() || gone.size() != added.size())
        abort();
    dmsrm::Names uniq;
    for (const std::string &s : now)
        dmsrm::addUnique(uniq, s);
    if (dmsrm::hasDuplicates(now) != (uniq.size() != now.size()) || dmsrm::hasDuplicates(uniq))
        abort();
}

// A binary value of the bytes that follow, of a length up to 40, its length word right.
zt_binary_t *binaryOf(Bytes &b, Arena &a)
{
    const uint32_t len = b.u8() % 41;
    auto *bin = static_cast<zt_binary_t *>(a.alloc(sizeof(zt_binary_t) + len));
    bin->length = len;
    for (uint32_t i = 0; i < len; ++i)
        bin->data[i] = b.u8();
    return bin;
}

bool hostnameShape(const char *s)
{
    if (!s || !*s || strlen(s) > 255 || s[0] == '.' || s[strlen(s) - 1] == '.' || strstr(s, ".."))
        return false;
    for (const char *c = s; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '.')
            return false;
    return true;
}

void checkAuthInput(Bytes &b)
{
    Arena arena;
    const int action = b.u8() % 3;
    const unsigned int n = b.u8() % 16;
    const bool shaped = b.u8() % 4 != 0; // mostly the action's own types, so the checks pass
    static const zt_data_type_t kManage[6] = {ZT_UINT32, ZT_BINARY_PTR, ZT_CHAR_PTR,
                                              ZT_UINT64, ZT_CHAR_PTR,   ZT_BINARY_PTR};
    static const zt_data_type_t kSet[5] = {ZT_BINARY_PTR, ZT_CHAR_PTR, ZT_CHAR_PTR, ZT_BINARY_PTR, ZT_CHAR_PTR};
    static const zt_data_type_t kClear[4] = {ZT_BINARY_PTR, ZT_CHAR_PTR, ZT_CHAR_PTR, ZT_CHAR_PTR};
    auto *sd = static_cast<zt_structured_data_t *>(
        arena.alloc(sizeof(zt_structured_data_t) + n * sizeof(zt_structured_data_element_t)));
    sd->element_count = n;
    for (unsigned int i = 0; i < n; ++i) {
        zt_data_type_t t = static_cast<zt_data_type_t>(b.u8() % 24);
        if (shaped && action == dmsrm::NA_REQUEST_NODE_MANAGEMENT && i < 6)
            t = kManage[i];
        else if (shaped && action == dmsrm::NA_SET_ACL && i < 5)
            t = kSet[i];
        else if (shaped && action == dmsrm::NA_CLEAR_ACL && i < 4)
            t = kClear[i];
        else if (t > ZT_SD_PTR_ARRAY)
            t = ZT_UNKNOWN;
        sd->elements[i].data_type = t;
        if (t == ZT_BINARY_PTR)
            sd->elements[i].value.ptr_binary = b.u8() % 8 ? binaryOf(b, arena) : nullptr;
        else
            sd->elements[i].value = valueOf(b, arena, t);
    }
    unsigned char keyBytes[8];
    for (unsigned char &k : keyBytes)
        k = b.u8();
    sec_buffer_desc key = {8, keyBytes};
    const std::string server = "server.example";
    // The signature check reads every signed element, whatever the signature holds.
    auto verify = [&](int sig, int first, int count) {
        const zt_binary_t *s = sd->elements[sig].value.ptr_binary;
        sec_buffer_desc sb = {s ? static_cast<zt_int32_t>(s->length) : 0, s ? const_cast<zt_uint8_t *>(s->data) : nullptr};
        (void)NYL_COMMON::verifySD(&sd->elements[first], count, &key, &sb);
        cu_set_no_error_1();
    };
    if (action == dmsrm::NA_REQUEST_NODE_MANAGEMENT) {
        const int fault = dmsrm::manageInputFault(sd, server);
        if (fault != 0 && fault != 28 && fault != 29 && fault != 50)
            abort();
        if (fault)
            return;
        if (!hostnameShape(sd->elements[2].value.ptr_char) || sd->elements[3].value.val_uint64 == 0)
            abort();
        verify(1, 2, 4);
        std::vector<rm_attribute_value_t> got = dmsrm::NodeAuthenticateRccp::getNodeSystemData(sd);
        if (got.size() < 2 || got.size() > 2 + (n - 6) / 2 || got[0].rm_attribute_id != dmsrm::MN_HOSTNAME ||
            strcmp(got[0].rm_value.ptr_char, sd->elements[2].value.ptr_char) != 0 ||
            got[0].rm_value.ptr_char == sd->elements[2].value.ptr_char ||
            got[1].rm_attribute_id != dmsrm::MN_UNIVERSAL_ID)
            abort();
        bool seen[dmsrm::MN_LAST + 1] = {};
        for (size_t i = 0; i < got.size(); ++i) {
            const rm_attribute_value_t &v = got[i];
            if (v.rm_attribute_id < 0 || v.rm_attribute_id > dmsrm::MN_LAST || seen[v.rm_attribute_id])
                abort();
            seen[v.rm_attribute_id] = true;
            if (i >= 2 && !dmsrm::nodeMaySet(v.rm_attribute_id))
                abort();
            if (v.rm_data_type >= ZT_CHAR_PTR && (v.rm_data_type != ZT_CHAR_PTR || !v.rm_value.ptr_char))
                abort(); // only copied strings: nothing points into the request
            if (v.rm_data_type == ZT_CHAR_PTR)
                (void)strlen(v.rm_value.ptr_char);
        }
        dmsrm::NodeAuthenticateRccp::freeNodeSystemData(got);
        return;
    }
    const int fault = dmsrm::aclInputFault(sd, action, server);
    if (fault != 0 && fault != 59)
        abort();
    if (fault)
        return;
    const int hostAt = action == dmsrm::NA_SET_ACL ? 4 : 3;
    if (!hostnameShape(sd->elements[hostAt].value.ptr_char))
        abort();
    if (sd->elements[0].data_type == ZT_BINARY_PTR)
        verify(0, 1, static_cast<int>(n) - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes b{data, size};
    switch (b.u8() % 6) {
    case 0:
        checkSet(b);
        break;
    case 1:
        checkSelection(b);
        break;
    case 2:
        checkPowerAction(b);
        break;
    case 3:
        checkSyncAnswer(b);
        break;
    case 4:
        checkMemberLists(b);
        break;
    case 5:
        checkAuthInput(b);
        break;
    }
    return 0;
}
