// The class database as the assembler reads and writes it: the layout the daemon and
// libresmgrapi read (mc_cdb_file.h, one definition for every side), under the names the
// assembler's messages use. Words 2 and 3 of the header are the format ('fmt1') and the
// revision; the assembler copies sections whole and writes only the identifier fields
// below, each at a fixed offset inside its section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc_cdb_file.h"

using diz_cdb_header = cdb_header;
using diz_cdb_dsect_entry = cdb_section_entry;

constexpr uint32_t CDB_FORMAT_FMT1 = 0x666D7431;

// The fields the assembler reads or writes inside the sections.
namespace cdbf {
// DSECT_RSRC_MGR: the manager id; the name's offset in the data area that follows the
// fixed part.
constexpr uint32_t RM_ID = offsetof(cdb_rm_section, id), RM_NAME = offsetof(cdb_rm_section, name),
                   RM_DATA = sizeof(cdb_rm_section);
// DSECT_CLASS: the name's offset in the string area, the string area's offset, the class id.
constexpr uint32_t CLASS_NAME = offsetof(cdb_class_fixed, name), CLASS_STRINGS = offsetof(cdb_class_fixed, strings),
                   CLASS_ID = offsetof(cdb_class_fixed, class_id);
// DSECT_VAR_CLASS: the reference count, the data size, the data after the fixed part, then
// the references (u32: low half the attribute, high half the class id).
constexpr uint32_t VC_REFS = offsetof(cdb_var_class, refs), VC_DATA_SIZE = offsetof(cdb_var_class, string_size),
                   VC_DATA = sizeof(cdb_var_class);
// DSECT_CMMAP: the class id and the manager id.
constexpr uint32_t MAP_CLASS_ID = offsetof(cdb_map, class_id), MAP_RM_ID = offsetof(cdb_map, rm_id);
} // namespace cdbf
static_assert(cdbf::RM_ID == 4 && cdbf::RM_NAME == 8 && cdbf::RM_DATA == 24);
static_assert(cdbf::CLASS_NAME == 8 && cdbf::CLASS_STRINGS == 160 && cdbf::CLASS_ID == 208);
static_assert(cdbf::VC_REFS == 24 && cdbf::VC_DATA_SIZE == 28 && cdbf::VC_DATA == 40);
static_assert(cdbf::MAP_CLASS_ID == 4 && cdbf::MAP_RM_ID == 6);
