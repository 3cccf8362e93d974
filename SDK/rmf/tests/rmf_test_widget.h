// The framework's definition of the test class Test.Widget, as RMFTest's class
// description (cdb/rmftest.json) declares it: two persistent class attributes, seven
// persistent and four dynamic resource attributes, four dynamic class attributes.
#pragma once

#include <rmf.h>

namespace rmftest {

// Builds a class definition from function-local static tables and returns its address. The
// definition points at the attribute tables, which in turn point at the shared default value, so
// all of them need static storage to outlive the call. Every caller gets the same writable object,
// so a change made through the pointer is seen by later callers too.
inline kestiv_rmf::RMClassDef *widgetClass()
{
    using namespace kestiv_rmf;
    // Both Variety rows below point here, so changing this value changes the class default and the
    // resource default together.
    static zt_uint32_t one = 1; // numeric defaults are given by address
    // A string default is the character pointer itself, not the address of one. The const_casts
    // only satisfy non-const fields; the literals must not be written to.
    static RMPersAttrDefs classAttrs[] = {
        {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &one, 0, 0x20, 1},
        {const_cast<char *>("Owner"), ZT_CHAR_PTR, nullptr, const_cast<char *>(""), 0, 0, 1},
    };
    // Rows with a null fourth field supply no default value, unlike Name, whose default is an
    // empty string.
    static RMPersAttrDefs resAttrs[] = {
        {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, const_cast<char *>(""), 0, 0, 1},
        {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x20, 1},
        {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &one, 0, 0x20, 1},
        {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0, 1},
        {const_cast<char *>("ResourceType"), ZT_UINT32, nullptr, nullptr, 0, 0, 1},
        {const_cast<char *>("AggregateResource"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x20, 1},
        {const_cast<char *>("Size"), ZT_INT32, nullptr, nullptr, 0, 0, 1},
    };
    static RMDynAttrDefs classDyn[] = {
        {const_cast<char *>("ResourceDefined"), ZT_RSRC_HANDLE_PTR, nullptr, DIZ_STATE, 0, 1},
        {const_cast<char *>("ResourceUndefined"), ZT_RSRC_HANDLE_PTR, nullptr, DIZ_STATE, 0, 1},
        {const_cast<char *>("ConfigChanged"), ZT_INT32, nullptr, DIZ_STATE, 0, 1},
        {const_cast<char *>("ChangedAttributes"), ZT_CHAR_PTR_ARRAY, nullptr, DIZ_STATE, 0, 1},
    };
    // Load is the one row marked DIZ_QUANTITY; the other dynamic attributes, here and in classDyn,
    // are DIZ_STATE.
    static RMDynAttrDefs resDyn[] = {
        {const_cast<char *>("Load"), ZT_INT32, nullptr, DIZ_QUANTITY, 0, 1},
        {const_cast<char *>("Status"), ZT_INT32, nullptr, DIZ_STATE, 0, 1},
        {const_cast<char *>("ConfigChanged"), ZT_INT32, nullptr, DIZ_STATE, 0, 1},
        {const_cast<char *>("ChangedAttributes"), ZT_CHAR_PTR_ARRAY, nullptr, DIZ_STATE, 0, 1},
    };
    // Each table is followed by its row count, written by hand: an eighth row in resAttrs needs
    // the 7 raised to 8.
    static RMClassDef def = {const_cast<char *>("Test.Widget"), 0, nullptr, nullptr, nullptr,
                             classAttrs, 2, resAttrs, 7, classDyn, 4, resDyn, 4,
                             nullptr, 0, nullptr, 0};
    return &def;
}

} // namespace rmftest
