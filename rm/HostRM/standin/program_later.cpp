// The program class's stand-in: its tables as the class defines them, its resources as
// stored, the skeleton's answers.
#include "HostRMMessages.h"
#include "program_later.h"

using namespace kestiv_rmf;

namespace hostrm {

namespace {

// The casts only satisfy the non-const name fields; the literals must never be written through
// them.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("ProgramName"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("Filter"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {const_cast<char *>("Origin"), ZT_UINT32, nullptr, nullptr, 0, 0x33},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 0},
    {const_cast<char *>("Processes"), ZT_SD_PTR, nullptr, DIZ_STATE, 1},
};

// The 7 after persResAttrs and the 2 after dynResAttrs equal the lengths of those tables, so a row
// added to either needs its count raised too.
const rmsk::ClassValues kValues = {
    "QOR.Program", classVariety, 1, persResAttrs, 7, classEvents, 3, dynResAttrs, 2, 2, 0, true, false,
    {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 3}},
};

} // namespace

const rmsk::ClassValues &programValues()
{
    return kValues;
}

// The class name and type arguments are ignored, as kValues supplies the definition. loadResources
// runs in the body, when virtual calls already reach this class's makeRcp.
ProgramRccp::ProgramRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : rmsk::Rccp(&kValues, rmcp)
{
    loadResources();
}

rmsk::Rcp *ProgramRccp::makeRcp(zt_resource_handle_t *handle)
{
    // A plain skeleton resource, with no behaviour added for programs.
    return new rmsk::Rcp(handle, this);
}

} // namespace hostrm
