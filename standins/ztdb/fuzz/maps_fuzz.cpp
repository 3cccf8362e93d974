// The maps reader over any bytes: nothing may crash or leak, and the totals add up.
#include <stdlib.h>

#include <zt_db.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    db_memmap_t *m = nullptr;
    if (db_parse_memmap_1(reinterpret_cast<const char *>(data), size, &m) != 0)
        return 0;
    size_t sum = 0;
    for (int t = 0; t < DB_REGION_TYPES; ++t) {
        size_t part = 0;
        for (unsigned i = 0; i < m->db_count[t]; ++i)
            part += m->db_regions[t][i].db_end - m->db_regions[t][i].db_start;
        if (part != m->db_type_total[t])
            abort();
        sum += part;
    }
    if (sum != m->db_total)
        abort();
    db_free_memmap_1(m);
    return 0;
}
