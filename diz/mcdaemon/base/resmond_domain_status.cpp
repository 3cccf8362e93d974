// The domain status request ("dizdomainstatus"): for each operating mode, its heading and
// the lines of its domain's nodes. The node tables belong to the domain area, which
// writes each node's line through rsm_domain_status_line.
#include <ctype.h>

#include <dae.h>

#include "resmond_blocks.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"

namespace {

struct DomainRow {
    uint32_t mode;
    int domain;
    int message;
    const uint32_t *own;
};

const DomainRow qgsa[] = {
    {RSM_PEER_DOMAIN, 0, 163, &node_number_SR},
    {RSM_MGMT_DOMAIN, 1, 164, &node_number_DD},
    {RSM_MANAGED_NODE, 2, 165, nullptr},
};

} // namespace

// One node's line: S S for this node; else I (up) or O, then R (messages anchored for
// it) or A, in lower case for a node at a back level.
void rsm_domain_status_line(int domain, uint32_t own, uint32_t number, uint64_t id, bool up, bool backlevel,
                            const char *name)
{
    char first = 'S', second = 'S';
    if (number != own) {
        first = up ? 'I' : 'O';
        const rsm_pma_table &t = rsm_domain_pmas[domain];
        second = number < t.size && t.table[number] != nullptr ? 'R' : 'A';
        if (backlevel) {
            first = static_cast<char>(tolower(first));
            second = static_cast<char>(tolower(second));
        }
    }
    dae_inform_printf("  %c %c  0x%016llx  %04d  %s\n", first, second, static_cast<unsigned long long>(id),
                      static_cast<int>(number), name);
}

void rsm_domain_status()
{
    for (const DomainRow &r : qgsa) {
        if (!(resmond_flags & r.mode))
            continue;
        dae_inform_printf("\n%s\n", cat_get_format(r.message));
        RSM_CALL(domain, status_nodes, r.domain, r.own != nullptr ? *r.own : 0);
    }
}
