// Requests of the DIZ daemon through the method-table stubs of a Test.Widget class over a
// temporary tree, answered on records that only count: the bytes become a sequence of
// requests (define, undefine, class attribute reads and changes, enumerate, select,
// validate, bind, unbind, resource reads and changes, match sets) with ids, values of
// any type and count, handles (made up, or answered by an earlier define), selections
// and match-set ids. The node is the framework's seam (a root directory of our own, the
// class id of Test.Widget), so nothing of the system's paths is touched. Nothing may
// crash, hang or leak; every request must end its response exactly once.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <rmf.h>

#include "rmf_node_seam.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;

namespace {

// ---- the node ----

std::string &root()
{
    // Built on the first call, which prepareOnce makes before it registers its exit handler.
    // Handlers and static destructors run in reverse order, so the string still exists when the
    // handler removes the tree.
    static std::string r;
    return r;
}

// Knows a single class: Test.Widget is id 7, and any other name, or null, gives 0x10009 and leaves
// *id untouched.
int classIdOf(const char *name, unsigned short *id)
{
    if (!name || strcmp(name, "Test.Widget") != 0)
        return 0x10009;
    *id = 7;
    return 0;
}
int classNameOf(unsigned short id, char *buffer, unsigned int size)
{
    // Test.Widget has 11 characters, so the buffer needs 12 with the terminator.
    if (id != 7 || size < 12)
        return 0x10009;
    strcpy(buffer, "Test.Widget");
    return 0;
}

void prepareOnce()
{
    // The initialiser of a local static runs once per process, so later inputs reuse the same root
    // directory and seam.
    static bool done = [] {
        // A memory file system when there is one: every input writes a tree afresh.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated
        // buffer.
        std::vector<char> dir(base.begin(), base.end());
        const std::string tail = "/rmf_request_fuzz.XXXXXX";
        dir.insert(dir.end(), tail.begin(), tail.end());
        dir.push_back('\0');
        if (!mkdtemp(dir.data()))
            abort();
        root() = dir.data();
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root(), ec);
        });
        setenv("ZT_TR_FILENAME", (root() + "/trace").c_str(), 1);
        setenv("ZT_TR_SIZE", "65536", 1);
        // Static because setNodeSeam is given its address, and the framework still uses the seam
        // after this function has returned. Its root points into the string of root(), which is
        // not changed afterwards.
        static rmfi::NodeSeam seam{nullptr, "IW", "IW", 1, 0x0123456789abcdefULL, classIdOf, classNameOf};
        seam.root = root().c_str();
        rmfi::setNodeSeam(&seam);
        return true;
    }();
    (void)done;
}

// ---- the bytes ----

class Bytes {
public:
    // Keeps a pointer to the input and copies nothing, so the data must outlive the object.
    Bytes(const uint8_t *d, size_t n) : d_(d), n_(n) {}
    bool empty() const { return at_ >= n_; }
    // Past the end it yields 0 instead of failing. A request that runs out of bytes is thus still
    // built completely, with zeros for the rest.
    uint8_t u8() { return at_ < n_ ? d_[at_++] : 0; }
    uint32_t u32()
    {
        // The first byte becomes the highest: 01 02 03 04 gives 0x01020304, whatever the byte
        // order of the machine.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | u8();
        return v;
    }
    uint64_t u64() { return static_cast<uint64_t>(u32()) << 32 | u32(); }
    std::string text(size_t most)
    {
        // The length is between 0 and most, but the text stops early when the input ends.
        const size_t n = u8() % (most + 1);
        std::string s;
        for (size_t i = 0; i < n && !empty(); ++i) {
            const char c = static_cast<char>(u8());
            // A zero byte becomes a space, since the text is later passed on as a C string and
            // would end there.
            s += c ? c : ' ';
        }
        return s;
    }

private:
    const uint8_t *d_;
    size_t n_;
    size_t at_ = 0;
};

// Every allocation of one request, freed after it.
struct Arena {
    std::vector<std::unique_ptr<uint64_t[]>> blocks;
    void *take(size_t bytes)
    {
        // Counted in 64-bit words to keep 8-byte alignment, zeroed, with one spare word: 12 bytes
        // give 3 words. Callers rely on the zeros, for instance as the terminator in text.
        blocks.emplace_back(new uint64_t[(bytes + 7) / 8 + 1]());
        return blocks.back().get();
    }
    char *text(const std::string &s)
    {
        char *p = static_cast<char *>(take(s.size() + 1));
        memcpy(p, s.data(), s.size());
        return p;
    }
};

// What carries over from one request to the next within an input. It lets later requests hit
// resources that exist, not just made-up ones.
struct State {
    std::vector<zt_resource_handle_t> handles; // answered by defines
    std::vector<RMRcp *> bound;
};
// Global because the response callbacks are plain function pointers and cannot capture anything.
// It is valid only while LLVMFuzzerTestOneInput runs.
State *state = nullptr;

zt_resource_handle_t handleFrom(Bytes &b)
{
    const uint8_t how = b.u8();
    // An even byte reuses a handle answered by a define, if there is one. Otherwise a handle is
    // made up below.
    if (how % 2 == 0 && !state->handles.empty())
        return state->handles[b.u8() % state->handles.size()];
    zt_resource_handle_t h{};
    // When the byte is divisible by 3, the low 13 bits are replaced by 7, the id of Test.Widget:
    // 0x12345678 becomes 0x12344007. Other headers are left as the input gives them, so many name
    // another class.
    h.header = (how % 3 == 0) ? (b.u32() & 0xffffe000u) | 7u : b.u32();
    // Braces evaluate their items from left to right, so the same input gives the same four ids
    // with every compiler.
    h.id = zt_resource_id_t{b.u32(), b.u32(), b.u32(), b.u32()};
    return h;
}

// Pointer types take their memory from the arena, so a value is valid only as long as the request
// it was made for.
zt_value_t scalar(Bytes &b, Arena &a, zt_data_type_t t)
{
    zt_value_t v{};
    switch (t) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        // Written as raw bits, so a 32-bit float can also be an infinity or a NaN.
        v.val_uint32 = b.u32();
        break;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        v.val_uint64 = b.u64();
        break;
    case ZT_CHAR_PTR:
        // One byte value in eight gives a null string, so that null is tried as well as short
        // texts.
        v.ptr_char = b.u8() % 8 == 0 ? nullptr : a.text(b.text(12));
        break;
    case ZT_BINARY_PTR: {
        const uint32_t n = b.u8() % 9;
        // The data follows the header in the same block, hence the n extra bytes, from 0 to 8.
        auto *bin = static_cast<zt_binary_t *>(a.take(sizeof(zt_binary_t) + n));
        bin->length = n;
        for (uint32_t i = 0; i < n; ++i)
            bin->data[i] = b.u8();
        v.ptr_binary = bin;
        break;
    }
    case ZT_RSRC_HANDLE_PTR: {
        auto *h = static_cast<zt_resource_handle_t *>(a.take(sizeof(zt_resource_handle_t)));
        *h = handleFrom(b);
        v.ptr_rsrc_handle = h;
        break;
    }
    case ZT_SD_PTR: {
        const uint32_t n = b.u8() % 4;
        auto *sd = static_cast<zt_structured_data_t *>(a.take(sizeof(zt_structured_data_t) + n * 16));
        sd->element_count = n;
        for (uint32_t i = 0; i < n; ++i) {
            // Structured data is not among the inner types, so the recursion goes only one level
            // deep.
            static const zt_data_type_t inner[] = {ZT_INT32, ZT_UINT64, ZT_FLOAT64, ZT_CHAR_PTR, ZT_RSRC_HANDLE_PTR};
            const zt_data_type_t e = inner[b.u8() % 5];
            sd->elements[i].data_type = e;
            sd->elements[i].value = scalar(b, a, e);
        }
        v.ptr_sd = sd;
        break;
    }
    case ZT_SBS_PTR: {
        auto *sbs = static_cast<zt_sbs_t *>(a.take(sizeof(zt_sbs_t)));
        sbs->length = 0;
        v.ptr_sbs = sbs;
        break;
    }
    default:
        // Types not listed, array types among them, keep the zeroed value and consume no input.
        break;
    }
    return v;
}

zt_value_t valueOf(Bytes &b, Arena &a, zt_data_type_t t)
{
    if (t < ZT_INT32_ARRAY)
        return scalar(b, a, t);
    // Relies on the array types following the same order as the element types, starting at
    // ZT_INT32_ARRAY and ZT_INT32.
    const zt_data_type_t element = static_cast<zt_data_type_t>(t - ZT_INT32_ARRAY + ZT_INT32);
    const uint32_t n = b.u8() % 5;
    // 8 bytes for the count and 8 for each element, with one to spare: 4 elements take 48 bytes.
    auto *arr = static_cast<zt_array_t *>(a.take(8 + 8 * (n + 1)));
    arr->element_count = n;
    for (uint32_t i = 0; i < n; ++i)
        arr->elements[i] = scalar(b, a, element);
    zt_value_t v{};
    // Null for one byte value in sixteen; the array has been built by then, and the arena frees it
    // all the same.
    v.ptr_array = b.u8() % 16 == 0 ? nullptr : arr;
    return v;
}

// Attribute values: mostly of the attribute's own type, sometimes of any.
std::vector<rm_attribute_value_t> valuesFrom(Bytes &b, Arena &a, const RMPersAttrDefs *defs, unsigned int defCount)
{
    std::vector<rm_attribute_value_t> out(b.u8() % 6);
    for (rm_attribute_value_t &v : out) {
        // Runs from -1 to defCount, so one id below and one above the valid range occur. With 10
        // definitions the ids are -1 to 10.
        v.rm_attribute_id = static_cast<int>(b.u8() % (defCount + 2)) - 1;
        // An id in range takes its declared type for three byte values in four. The range test
        // comes first, so defs is never indexed out of bounds on the next line.
        const bool own = v.rm_attribute_id >= 0 && static_cast<unsigned>(v.rm_attribute_id) < defCount && b.u8() % 4;
        v.rm_data_type = own ? defs[v.rm_attribute_id].dataType : static_cast<zt_data_type_t>(b.u8() % 23);
        v.rm_value = valueOf(b, a, v.rm_data_type);
    }
    return out;
}

// Up to five ids from -2 to 9, repeats included, which tries negative and duplicate ids as well.
std::vector<int> idsFrom(Bytes &b)
{
    std::vector<int> ids(b.u8() % 6);
    for (int &id : ids)
        id = static_cast<int>(b.u8() % 12) - 2;
    return ids;
}

// ---- the records: every answer counted, the ending ones checked ----

int ends = 0;
template <class R> int complete(R *)
{
    ++ends;
    return 0;
}
// A redirect also ends a response, so it counts like a completion.
template <class R> int redirect(R *, zt_uint64_t)
{
    ++ends;
    return 0;
}
template <class R> int locale(R *, rm_get_locale_type_t, int, char **)
{
    // Reports failure and leaves the output untouched, so no client locale is supplied.
    return -1;
}

// Fills the method tables that stand for the client. Only callbacks that end a response raise
// ends; those for a single value, id or handle just return 0. The lambdas capture nothing, which
// is what lets them convert to C function pointers.
struct Records {
    rm_define_resource_response_t define{};
    rm_undefine_resources_response_t undefine{};
    rm_attribute_value_response_t value{};
    rm_attribute_id_response_t id{};
    rm_enum_resources_response_t enumRes{};
    rm_validate_handles_response_t validate{};
    rm_bind_RCP_response_t bind{};
    rm_unbind_RCP_response_t unbind{};
    rm_simple_response_t simple{};
    Records()
    {
        define.DefineResourceResponse = [](rm_define_resource_response_t *, zt_resource_handle_t *h, cu_error_t *e) {
            // Keeps at most 16 handles, and only from defines that succeeded.
            if (!e && h && state->handles.size() < 16)
                state->handles.push_back(*h);
            // A define has one answer, and that answer ends the response, so it counts even when
            // it carries an error.
            ++ends;
            return 0;
        };
        define.RedirectResponse = redirect<rm_define_resource_response_t>;
        define.GetClientLocale = locale<rm_define_resource_response_t>;
        undefine.UndefineResourcesResponse = [](rm_undefine_resources_response_t *, zt_resource_handle_t *,
                                                cu_error_t *) { return 0; };
        undefine.ResponseComplete = complete<rm_undefine_resources_response_t>;
        undefine.RedirectResponse = redirect<rm_undefine_resources_response_t>;
        undefine.GetClientLocale = locale<rm_undefine_resources_response_t>;
        value.AttributeValueResponse = [](rm_attribute_value_response_t *, rm_attribute_value_t *) { return 0; };
        value.AttributeValueErrorResponse = [](rm_attribute_value_response_t *, zt_int32_t, cu_error_t *) {
            return 0;
        };
        value.ResponseComplete = complete<rm_attribute_value_response_t>;
        value.RedirectResponse = redirect<rm_attribute_value_response_t>;
        value.GetClientLocale = locale<rm_attribute_value_response_t>;
        id.AttributeIdResponse = [](rm_attribute_id_response_t *, zt_int32_t, cu_error_t *) { return 0; };
        id.ResponseComplete = complete<rm_attribute_id_response_t>;
        id.RedirectResponse = redirect<rm_attribute_id_response_t>;
        id.GetClientLocale = locale<rm_attribute_id_response_t>;
        enumRes.EnumerateResourcesResponse = [](rm_enum_resources_response_t *, zt_resource_handle_t *) { return 0; };
        // An enumeration can end with an error or through ResponseComplete; either one counts as
        // the end.
        enumRes.ResponseCompleteError = [](rm_enum_resources_response_t *, cu_error_t *) {
            ++ends;
            return 0;
        };
        enumRes.ResponseComplete = complete<rm_enum_resources_response_t>;
        enumRes.RedirectResponse = redirect<rm_enum_resources_response_t>;
        enumRes.GetClientLocale = locale<rm_enum_resources_response_t>;
        validate.ValidateResourceHandlesResponse = [](rm_validate_handles_response_t *, zt_resource_handle_t *,
                                                      cu_error_t *) { return 0; };
        validate.ResponseComplete = complete<rm_validate_handles_response_t>;
        validate.RedirectResponse = redirect<rm_validate_handles_response_t>;
        validate.GetClientLocale = locale<rm_validate_handles_response_t>;
        bind.BindRCPResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t, rm_object_handle_t rcp) {
            // Remembered so that later requests can use the binding and the end of the input can
            // undo it.
            state->bound.push_back(static_cast<RMRcp *>(rcp));
            return 0;
        };
        bind.BindRCPErrorResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t, cu_error_t *) { return 0; };
        bind.ResponseComplete = complete<rm_bind_RCP_response_t>;
        unbind.UnbindRCPResponse = [](rm_unbind_RCP_response_t *, rm_lib_token_t, cu_error_t *) { return 0; };
        unbind.ResponseComplete = complete<rm_unbind_RCP_response_t>;
        simple.SimpleResponse = [](rm_simple_response_t *, cu_error_t *) {
            ++ends;
            return 0;
        };
        simple.RedirectResponse = redirect<rm_simple_response_t>;
        simple.GetClientLocale = locale<rm_simple_response_t>;
    }
};

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 2) {}
};

void oneRequest(Bytes &b, RMRccp *rccp, Records &r)
{
    // Holds all the values of this request and is destroyed on return, so none of them may be used
    // after the call.
    Arena a;
    RMClassDef *def = rccp->getClassDef();
    rm_RCCP_methods_t *m = rccp->getRccpMethods();
    const uint8_t op = b.u8() % 12;
    const int before = ends;
    switch (op) {
    case 0: {
        std::vector<rm_attribute_value_t> v = valuesFrom(b, a, def->pPersResAttrs, def->persResAttrCount);
        // Structured data goes along for one byte value in four; otherwise the zeroed value passes
        // a null pointer.
        zt_value_t sd = b.u8() % 4 == 0 ? scalar(b, a, ZT_SD_PTR) : zt_value_t{};
        m->DefineResource(rccp, &r.define, sd.ptr_sd, v.data(), static_cast<unsigned>(v.size()));
        break;
    }
    case 1: {
        std::vector<zt_resource_handle_t> h(b.u8() % 4);
        for (auto &x : h)
            x = handleFrom(b);
        m->UndefineResources(rccp, &r.undefine, nullptr, h.data(), static_cast<unsigned>(h.size()));
        break;
    }
    case 2: {
        std::vector<int> ids = idsFrom(b);
        m->GetClassAttributeValues(rccp, &r.value, ids.data(), static_cast<unsigned>(ids.size()));
        break;
    }
    case 3: {
        std::vector<rm_attribute_value_t> v = valuesFrom(b, a, def->pPersClassAttrs, def->persClassAttrCount);
        m->SetClassAttributeValues(rccp, &r.id, v.data(), static_cast<unsigned>(v.size()));
        break;
    }
    case 4:
        m->EnumerateResources(rccp, &r.enumRes);
        break;
    case 5: {
        const std::string s = b.text(24);
        m->EnumerateSelectResources(rccp, &r.enumRes, s.c_str());
        break;
    }
    case 6: {
        std::vector<zt_resource_handle_t> h(b.u8() % 4);
        for (auto &x : h)
            x = handleFrom(b);
        m->ValidateResourceHandles(rccp, &r.validate, h.data(), static_cast<unsigned>(h.size()));
        break;
    }
    case 7: {
        std::vector<zt_resource_handle_t> h(b.u8() % 3);
        std::vector<rm_bind_RCP_data_t> d(h.size());
        for (size_t i = 0; i < h.size(); ++i) {
            h[i] = handleFrom(b);
            // The vector has its final size already, so &h[i] stays valid for the call. Tokens
            // start at 1 so that none of them is null.
            d[i] = rm_bind_RCP_data_t{&h[i], reinterpret_cast<rm_lib_token_t>(i + 1)};
        }
        m->BindRCP(rccp, &r.bind, d.data(), static_cast<unsigned>(d.size()));
        break;
    }
    case 8: {
        // No request is made in this case, so the check on ends at the bottom must be skipped too.
        if (state->bound.empty())
            return;
        const size_t k = b.u8() % state->bound.size();
        rm_object_handle_t one = state->bound[k];
        // Removed from the list before the unbind, so that no later request picks a pointer that
        // has been given back.
        state->bound.erase(state->bound.begin() + static_cast<long>(k));
        m->UnbindRCP(rccp, &r.unbind, &one, 1);
        break;
    }
    case 9:
    case 10: {
        // Both operations need a bound resource; without one there is nothing to call and nothing
        // to count.
        if (state->bound.empty())
            return;
        RMRcp *rcp = state->bound[b.u8() % state->bound.size()];
        rm_RCP_methods_t *rm = rccp->getRcpMethods();
        if (op == 9) {
            std::vector<int> ids = idsFrom(b);
            rm->GetAttributeValues(rcp, &r.value, ids.data(), static_cast<unsigned>(ids.size()));
        } else {
            std::vector<rm_attribute_value_t> v = valuesFrom(b, a, def->pPersResAttrs, def->persResAttrCount);
            rm->SetAttributeValues(rcp, &r.id, v.data(), static_cast<unsigned>(v.size()));
        }
        break;
    }
    case 11: {
        // Only ids 0 to 3 are used, so starts and stops often meet on the same match set.
        const zt_uint64_t id = b.u8() % 4;
        if (b.u8() % 2) {
            const std::string s = b.text(24);
            m->StartMonitoringMatchSet(rccp, &r.enumRes, id, b.u8() % 4, s.c_str());
        } else {
            m->StopMonitoringMatchSet(rccp, &r.simple, id);
        }
        break;
    }
    }
    // Catches both a response that never ended and one that ended twice. The abort makes the
    // fuzzer record the input.
    if (ends != before + 1)
        abort(); // a request must end its response exactly once
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    prepareOnce();
    std::error_code ec;
    // Only the var tree is renewed, not the root. Each input starts with an empty registry, so a
    // failing input can be repeated by itself.
    std::filesystem::remove_all(root() + "/var", ec);
    std::filesystem::create_directories(root() + "/var/zt/IW/registry", ec);
    State s;
    state = &s;
    // Declared before the inner block so that the tables outlive the control points that are
    // handed pointers to them.
    Records records;
    {
        Cp rmcp;
        RMRccp *rccp = new RMRccp(rmftest::widgetClass(), &rmcp, 0);
        Bytes b(data, size);
        // At most 64 requests per input, which bounds the running time for long inputs.
        for (int n = 0; n < 64 && !b.empty(); ++n)
            oneRequest(b, rccp, records);
        // The bindings are the daemon's: it unbinds what it bound before it goes.
        for (RMRcp *rcp : s.bound) {
            rm_object_handle_t one = rcp;
            // This runs outside oneRequest, so the number of ended responses is not checked here.
            rccp->getRccpMethods()->UnbindRCP(rccp, &records.unbind, &one, 1);
        }
        s.bound.clear();
        rmcp.cleanup();
    }
    // The state is a local of this call, so the global must not keep pointing to it.
    state = nullptr;
    return 0;
}
