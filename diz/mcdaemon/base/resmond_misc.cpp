// The set-up steps of start-up that fix the daemon's own locale block (used in the
// commands it makes itself), its invalid resource handle and its base times.
#include <stdlib.h>
#include <string.h>
#include <sys/times.h>
#include <unistd.h>

#include <cu_locale.h>
#include <cu_rsrc_hndl.h>
#include <zt_pmsg.h>

#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_start.h"

// Prepares values that stay fixed while the daemon runs. init_locale_info turns the process locale
// into a protocol block by sizing it, allocating it and then filling it, so setlocale has to come
// first; init_misc takes the invalid handle, the base times and the system constants, then has the
// cdb area set up its domain records.
RSM_SOURCE("diz/mcdaemon/base/resmond_misc");

namespace {

constexpr uint32_t kSmallestBlock = 36;

} // namespace

void init_locale_info()
{
    int cats = 0, items = 0;
    int *cat_ids = nullptr, *item_ids = nullptr;
    char **cat_names = nullptr, **item_values = nullptr;
    char *codeset = nullptr;
    if (const int rc = cu_get_locale_info_1(&cats, &cat_ids, &cat_names, &items, &item_ids, &item_values, &codeset))
        LOG_ASSERT(static_cast<uint32_t>(rc), 0, "cu_get_locale_info_1");
    uint32_t size = 0;
    // The counts are passed by address, so the calls get working copies, and these are set again
    // from cats and items before the build.
    int c = cats, i = items;
    int rc = zt_pmsg_size_protocol_locale_info_1(&c, cat_ids, cat_names, &i, item_ids, item_values, &size);
    // A size below kSmallestBlock counts as a failure even when the call returns 0.
    if (rc != 0 || size < kSmallestBlock)
        LOG_ASSERT(static_cast<uint32_t>(rc), size, "zt_pmsg_size_protocol_locale_info_1");
    daemon_locale_info = resmond_malloc_clear(size);
    daemon_locale_info_len = size;
    c = cats, i = items;
    rc = zt_pmsg_build_protocol_locale_info_1(&c, cat_ids, cat_names, &i, item_ids, item_values, daemon_locale_info,
                                              size);
    if (rc != 0)
        LOG_ASSERT(static_cast<uint32_t>(rc), size, "zt_pmsg_build_protocol_locale_info_1");
    // The lists are released only after the build, which still reads them; the block itself stays
    // allocated for the globals.
    cu_rel_locale_info_1(cat_ids, cat_names, item_ids, item_values, codeset);
}

void init_misc()
{
    memcpy(&invalid_resource_handle, cu_ptr_invld_rsrc_hndl_1, sizeof invalid_resource_handle);
    tms t;
    // These are clock ticks, of which resmond_clk_tck make a second.
    base_time = rsm_times(&t);
    base_utime = t.tms_utime;
    base_stime = t.tms_stime;
    resmond_pagesize = sysconf(_SC_PAGESIZE);
    resmond_clk_tck = sysconf(_SC_CLK_TCK);
    RSM_CALL(cdb, init_domain_records);
}
