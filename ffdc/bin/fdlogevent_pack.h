// The detail data of fdlogevent: items, types and lengths from three comma-separated
// lists packed into at most 100 bytes.
#ifndef FDLOGEVENT_PACK_H
#define FDLOGEVENT_PACK_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#define FC_DETAIL_AREA 100

// The warnings of a packing, in order: message 9 (an item without a type: it and the
// rest went in as text), 10 (the same for a missing length) or 11 with a type that is
// none of DEC, HEX and ALPHA.
typedef std::vector<std::pair<int, std::string>> fc_pack_notes;

// Packs the items of `items` into out (FC_DETAIL_AREA bytes): "DEC" as a 32-bit
// integer of the machine's byte order, "HEX" as groups of 4 bytes read from 8 digits
// (the last group's digits in its high-order bytes), "ALPHA" and any other type as
// `length` bytes from the item's first character on. Returns the bytes written;
// *truncated is set when anything did not fit, also an item left over once the area
// was full. An ALPHA length beyond the end of the detail text takes zero bytes there.
size_t fc_convert_detail_data(const char *items, const char *types, const char *lengths,
                              unsigned char out[FC_DETAIL_AREA], bool *truncated,
                              fc_pack_notes *notes);

#endif
