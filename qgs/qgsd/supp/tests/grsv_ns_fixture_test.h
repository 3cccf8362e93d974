// A test of groups this daemon makes: on the broadcast layer's double, this daemon the name
// server of a small domain, which answers the meta-group look-ups of the groups made.
#ifndef GRSV_NS_FIXTURE_TEST_H
#define GRSV_NS_FIXTURE_TEST_H

#include <grsv_group.h>
#include <grsv_ns.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "ns_test_util.h"

namespace grsvtest {

class OnANameServer : public OnThePbsDouble {
protected:
    void SetUp() override
    {
        OnThePbsDouble::SetUp();
        registry();
        ns = ns_as_name_server(DomainId(kMe, 3), 3);
    }
    void TearDown() override
    {
        DelayedJob::dispatchAll();
        ns_end_name_server(ns);
        OnThePbsDouble::TearDown();
    }
    static void end(SGroup *g) { endMadeGroup(g); }

    NsMGGroup *ns = nullptr;
};

} // namespace grsvtest

#endif
