// Resource id texts from outside: any text reads as an id, and the id written back as
// text reads as the same id; a text of the alphabet reads back as written (but for the
// first character, of which only the low 2 bits count).
#include <cu_rsrc_ids.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    zt_resource_id_t id, again;
    memset(&id, 0x55, sizeof id);
    cu_rsrc_id_from_string_1(&id, text.c_str());
    char written[CU_RSRC_ID_STRING_SIZE + 8];
    memset(written, 0x55, sizeof written);
    cu_rsrc_id_to_string_1(id, written);
    if (strlen(written) != CU_RSRC_ID_STRING_SIZE - 1)
        abort();
    cu_rsrc_id_from_string_1(&again, written);
    if (memcmp(&id, &again, sizeof id) != 0)
        abort();
    return 0;
}
