// Recording library records for the class and resource requests: each answer the
// framework gives becomes one line of calls() ("AttributeIdResponse 6 2610-800 ...",
// "ResponseComplete"), in order; the wrappers (RMx...Response) over them are made by
// the helpers below, as the stubs make them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <rmf.h>

#include "rmf_test_util.h"

namespace rmftest {

// Turns response callbacks into lines of text that a test can compare. The function-pointer
// members of the records in Records point at captureless lambdas and small templates, which format
// their arguments and append to the one list returned here. As that list is a function-local
// static of an inline function, all Records objects and all source files of the program share it,
// and lines stay until a test clears them. A test makes a wrapper from a Records object, passes it
// to the code under test, then reads the list and, for a define, lastDefined(). Appending takes no
// lock, so answers arriving on several threads at once need outside ordering.
inline std::vector<std::string> &calls()
{
    static std::vector<std::string> c;
    return c;
}

// A null error means success and reads "ok", so the status part of a line is never blank for a
// success.
inline std::string errLine(cu_error_t *e)
{
    return e ? line_of(e) : std::string("ok");
}

// Shows just id3 and id4, each as at least eight hex digits: 1 and 0x2a give "00000001:0000002a".
// Handles that differ elsewhere give the same text, so a test that cares about the other fields
// must compare the handle itself.
inline std::string handleText(const zt_resource_handle_t *h)
{
    if (!h)
        return "null";
    char b[64];
    snprintf(b, sizeof b, "%08x:%08x", h->id.id3, h->id.id4);
    return b;
}

// R serves only to give the function the exact pointer type that each record's member expects, so
// one body fits several record types without casts.
template <class R>
int recordComplete(R *)
{
    calls().push_back("ResponseComplete");
    return 0;
}
// The node id is written in decimal, so an id of 0x10 appears as "RedirectResponse 16".
template <class R>
int recordRedirect(R *, zt_uint64_t node)
{
    calls().push_back("RedirectResponse " + std::to_string(node));
    return 0;
}
// Reports failure with -1 and leaves the output pointer unwritten. It adds no line, so a locale
// query does not disturb the expected sequence of answers.
template <class R>
int recordLocale(R *, rm_get_locale_type_t, int, char **)
{
    return -1;
}

// The handle the last define answer carried.
inline zt_resource_handle_t &lastDefined()
{
    // Starts zeroed and is shared by the whole program. It keeps its value until another define
    // answer brings a non-null handle, so after a failed define it may still show an earlier one.
    static zt_resource_handle_t h{};
    return h;
}

// One record of each kind, filled once.
struct Records {
    // The empty braces zero each record, so a callback the constructor does not assign is a null
    // pointer rather than garbage.
    rm_bind_RCP_response_t bindRcp{};
    rm_unbind_RCP_response_t unbindRcp{};
    rm_enum_resources_response_t enumRes{};
    rm_validate_handles_response_t validate{};
    rm_simple_response_t simple{};
    rm_get_acl_response_t acl{};
    rm_attribute_value_response_t value{};
    rm_attribute_id_response_t id{};
    rm_define_resource_response_t define{};
    rm_undefine_resources_response_t undefine{};

    // The lambdas must stay captureless to convert to plain C function pointers. That is why they
    // write to calls() and lastDefined() and not to members of this object.
    Records()
    {
        define.DefineResourceResponse = [](rm_define_resource_response_t *, zt_resource_handle_t *h, cu_error_t *e) {
            // The struct is copied because the pointer belongs to the caller. This happens even
            // when an error comes along, though the line below then shows the error in place of
            // the handle.
            if (h)
                lastDefined() = *h;
            calls().push_back("DefineResourceResponse " + (e ? line_of(e) : handleText(h)));
            return 0;
        };
        define.RedirectResponse = recordRedirect<rm_define_resource_response_t>;
        define.GetClientLocale = recordLocale<rm_define_resource_response_t>;
        undefine.UndefineResourcesResponse = [](rm_undefine_resources_response_t *, zt_resource_handle_t *h,
                                                cu_error_t *e) {
            // Handle and status both appear here, so a result can be matched to its resource:
            // "UndefineResourcesResponse 00000001:0000002a ok".
            calls().push_back("UndefineResourcesResponse " + handleText(h) + " " + errLine(e));
            return 0;
        };
        undefine.ResponseComplete = recordComplete<rm_undefine_resources_response_t>;
        undefine.RedirectResponse = recordRedirect<rm_undefine_resources_response_t>;
        undefine.GetClientLocale = recordLocale<rm_undefine_resources_response_t>;
        bindRcp.BindRCPResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t t, rm_object_handle_t) {
            // The token is printed as the decimal value of the pointer and never dereferenced, so
            // a test may use a small made-up number: a token of 7 gives "BindRCPResponse 7". The
            // object handle is not recorded.
            calls().push_back("BindRCPResponse " + std::to_string(reinterpret_cast<uintptr_t>(t)));
            return 0;
        };
        bindRcp.BindRCPErrorResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t t, cu_error_t *e) {
            calls().push_back("BindRCPErrorResponse " + std::to_string(reinterpret_cast<uintptr_t>(t)) + " " +
                              errLine(e));
            return 0;
        };
        bindRcp.ResponseComplete = recordComplete<rm_bind_RCP_response_t>;
        unbindRcp.UnbindRCPResponse = [](rm_unbind_RCP_response_t *, rm_lib_token_t t, cu_error_t *e) {
            calls().push_back("UnbindRCPResponse " + std::to_string(reinterpret_cast<uintptr_t>(t)) + " " +
                              errLine(e));
            return 0;
        };
        unbindRcp.ResponseComplete = recordComplete<rm_unbind_RCP_response_t>;
        enumRes.EnumerateResourcesResponse = [](rm_enum_resources_response_t *, zt_resource_handle_t *h) {
            calls().push_back("EnumerateResourcesResponse " + handleText(h));
            return 0;
        };
        // An enumeration that ends through this callback leaves a different line from a plain
        // "ResponseComplete", so a test can tell the two endings apart.
        enumRes.ResponseCompleteError = [](rm_enum_resources_response_t *, cu_error_t *e) {
            calls().push_back("ResponseCompleteError " + errLine(e));
            return 0;
        };
        enumRes.ResponseComplete = recordComplete<rm_enum_resources_response_t>;
        enumRes.RedirectResponse = recordRedirect<rm_enum_resources_response_t>;
        enumRes.GetClientLocale = recordLocale<rm_enum_resources_response_t>;
        validate.ValidateResourceHandlesResponse = [](rm_validate_handles_response_t *, zt_resource_handle_t *h,
                                                      cu_error_t *e) {
            calls().push_back("ValidateResourceHandlesResponse " + handleText(h) + " " + errLine(e));
            return 0;
        };
        validate.ResponseComplete = recordComplete<rm_validate_handles_response_t>;
        validate.RedirectResponse = recordRedirect<rm_validate_handles_response_t>;
        validate.GetClientLocale = recordLocale<rm_validate_handles_response_t>;
        simple.SimpleResponse = [](rm_simple_response_t *, cu_error_t *e) {
            calls().push_back("SimpleResponse " + errLine(e));
            return 0;
        };
        simple.RedirectResponse = recordRedirect<rm_simple_response_t>;
        simple.GetClientLocale = recordLocale<rm_simple_response_t>;
        acl.GetAclResponse = [](rm_get_acl_response_t *, zt_binary_t *a, cu_error_t *e) {
            // Only the presence of the ACL is noted; its bytes are not compared.
            calls().push_back(std::string("GetAclResponse ") + (a ? "acl" : "null") + " " + errLine(e));
            return 0;
        };
        acl.RedirectResponse = recordRedirect<rm_get_acl_response_t>;
        acl.GetClientLocale = recordLocale<rm_get_acl_response_t>;
        value.AttributeValueResponse = [](rm_attribute_value_response_t *, rm_attribute_value_t *v) {
            std::string s = "AttributeValueResponse " + std::to_string(v->rm_attribute_id) + " ";
            // The data type decides which member of the value is read, since only the matching one
            // is meaningful. An INT32 of -5 for attribute 7 gives "AttributeValueResponse 7 -5".
            switch (v->rm_data_type) {
            case ZT_INT32:
                s += std::to_string(v->rm_value.val_int32);
                break;
            case ZT_UINT32:
                s += std::to_string(v->rm_value.val_uint32);
                break;
            case ZT_CHAR_PTR:
                // Appending a null char pointer to a std::string is undefined, hence the
                // substitute word. A real string "null" gives the same line.
                s += v->rm_value.ptr_char ? v->rm_value.ptr_char : "null";
                break;
            case ZT_RSRC_HANDLE_PTR:
                s += handleText(v->rm_value.ptr_rsrc_handle);
                break;
            default:
                // Types without a case are recorded by number and their value is left unread; a
                // test that needs the value must add a case above.
                s += "type " + std::to_string(v->rm_data_type);
            }
            calls().push_back(s);
            return 0;
        };
        value.AttributeValueErrorResponse = [](rm_attribute_value_response_t *, zt_int32_t id, cu_error_t *e) {
            calls().push_back("AttributeValueErrorResponse " + std::to_string(id) + " " + errLine(e));
            return 0;
        };
        value.ResponseComplete = recordComplete<rm_attribute_value_response_t>;
        value.RedirectResponse = recordRedirect<rm_attribute_value_response_t>;
        value.GetClientLocale = recordLocale<rm_attribute_value_response_t>;
        id.AttributeIdResponse = [](rm_attribute_id_response_t *, zt_int32_t i, cu_error_t *e) {
            // The id comes before the status, so a success for id 6 reads "AttributeIdResponse 6
            // ok".
            calls().push_back("AttributeIdResponse " + std::to_string(i) + " " + errLine(e));
            return 0;
        };
        id.ResponseComplete = recordComplete<rm_attribute_id_response_t>;
        id.RedirectResponse = recordRedirect<rm_attribute_id_response_t>;
        id.GetClientLocale = recordLocale<rm_attribute_id_response_t>;
    }

    // Each call of these helpers allocates a new wrapper and keeps no pointer to it, so this
    // struct never frees one. The wrapper is given the address of a member, so the Records object
    // must stay alive and in place while wrappers are in use.
    kestiv_rmf::RMBindRCPResponse *bindRcpResponse() { return new kestiv_rmf::RMxBindRCPResponse(&bindRcp); }
    kestiv_rmf::RMUnbindRCPResponse *unbindRcpResponse() { return new kestiv_rmf::RMxUnbindRCPResponse(&unbindRcp); }
    kestiv_rmf::RMEnumResourcesResponse *enumResponse() { return new kestiv_rmf::RMxEnumResourcesResponse(&enumRes); }
    kestiv_rmf::RMValidateResourceHandlesResponse *validateResponse()
    {
        return new kestiv_rmf::RMxValidateResourceHandlesResponse(&validate);
    }
    kestiv_rmf::RMSimpleResponse *simpleResponse() { return new kestiv_rmf::RMxSimpleResponse(&simple); }
    kestiv_rmf::RMGetAclResponse *aclResponse() { return new kestiv_rmf::RMxGetAclResponse(&acl); }
    kestiv_rmf::RMAttributeValueResponse *valueResponse()
    {
        return new kestiv_rmf::RMxAttributeValueResponse(&value);
    }
    kestiv_rmf::RMAttributeIdResponse *idResponse() { return new kestiv_rmf::RMxAttributeIdResponse(&id); }
    kestiv_rmf::RMDefineResourceResponse *defineResponse()
    {
        return new kestiv_rmf::RMxDefineResourceResponse(&define);
    }
    kestiv_rmf::RMUndefineResourcesResponse *undefineResponse()
    {
        return new kestiv_rmf::RMxUndefineResourcesResponse(&undefine);
    }
};

} // namespace rmftest
