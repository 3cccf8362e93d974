// The control point objects over TestRM's part of the test database: attribute tables
// from the class's definitions, the RCP table's growth and reuse of tokens, target
// resolution with every kind of bad target, the matched-pair rule and the exclusive
// processing types the method flags add.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rm_test_util.h"
#include "rmi_methods.h"
#include "rmi_objects.h"
#include "rmi_state.h"

namespace {

// Checks the control point objects by calling the internal functions directly, with no dispatcher
// threads or peer. SetUp builds from the bottom up: the class definitions are loaded from an
// in-memory image, then an RMCP is made over them, then the RCCP of class 1, and make_rcps hangs
// resources off that RCCP. Each test gets its own chain, so expected tokens and counts start from
// an empty class. The tests then read the structures' fields or resolve targets and handles
// against the same chain.
class Objects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order is fixed by what each call takes: the RMCP needs the loaded definitions and a
        // filled method table, and the RCCP needs the RMCP.
        rmi_init_once();
        image_ = rmtest::test_cdb_image();
        ASSERT_EQ(rmi_load_cdb_image(&cdb_, reinterpret_cast<const uint8_t *>(image_.data()), image_.size(), "TestRM",
                                     1, &ctx_),
                  0);
        ASSERT_EQ(rm_get_default_RMCP_methods(&rmcp_methods_), 0);
        ASSERT_EQ(rmi_create_rmcp(&rmcp_, &token_, &rmcp_methods_, cdb_, 1, &ctx_), 0);
        ASSERT_EQ(rmi_create_rccp(&rccp_, rmcp_, cdb_, 1, &ctx_), 0);
    }
    void TearDown() override
    {
        // An ASSERT that fails in SetUp still leads here, so the RMCP may be null. It goes before
        // the definitions it was created from; the RCCP and the RCPs get no destroy call of their
        // own.
        if (rmcp_ != nullptr)
            rmi_destroy_rmcp(rmcp_);
        rmi_free_cdb(&cdb_);
    }
    std::vector<rmi_rcp *> make_rcps(int n)
    {
        std::vector<rmi_rcp *> v;
        for (int i = 0; i < n; ++i) {
            rmi_rcp *p = nullptr;
            // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this
            // function returns a vector.
            EXPECT_EQ(rmi_create_rcp(&p, 0, rccp_, &ctx_), 0);
            v.push_back(p);
        }
        return v;
    }

    std::string image_;
    rmi_cdb *cdb_ = nullptr;
    rmi_err_ctx ctx_ = rmi_ctx(RMI_MODE_THREAD, 1);
    rm_RMCP_methods_t rmcp_methods_;
    rmi_rmcp *rmcp_ = nullptr;
    rmi_rccp *rccp_ = nullptr;
    int token_ = 0;
};

TEST_F(Objects, MadeFromTheClassDefinitions)
{
    EXPECT_EQ(rmcp_->magic, 0x726D6370u);
    EXPECT_EQ(rmcp_->token, &token_);
    EXPECT_EQ(rmcp_->n_slots, 2u) << "class identifiers 0 and 1";
    EXPECT_EQ(rmcp_->rccps[1], rccp_);
    // Starts null so that the comparison below proves the second call handed back the existing
    // object. The two refusals differ: class 0 lies inside the two-slot table but its slot is
    // empty, while class 2 lies past its end.
    rmi_rccp *again = nullptr;
    EXPECT_EQ(rmi_create_rccp(&again, rmcp_, cdb_, 1, &ctx_), 0);
    EXPECT_EQ(again, rccp_) << "one RCCP per class";
    EXPECT_EQ(rmi_create_rccp(&again, rmcp_, cdb_, 0, &ctx_), RM_CERR_CLASS_ID) << "a slot without a class";
    EXPECT_EQ(rmi_create_rccp(&again, rmcp_, cdb_, 2, &ctx_), RM_CERR_CLASS_ID) << "OrphanClass is no class of TestRM";

    EXPECT_EQ(rccp_->magic, 0x72636370u);
    EXPECT_EQ(rccp_->n_pattrs + rccp_->n_dattrs, 0) << "TestClass has no class attributes";
    rmi_rcp *p = make_rcps(1)[0];
    EXPECT_EQ(p->magic, 0x72637020u);
    // Name (string), NodeIDs (uint64 array), Value (int32); Status State, Count Counter,
    // Level Quantity, Tick Quantum.
    ASSERT_EQ(p->n_pattrs, 3);
    const uint8_t ptypes[] = {ZT_CHAR_PTR, ZT_UINT64_ARRAY, ZT_INT32};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p->pattrs[i].data_type, ptypes[i]) << i;
    ASSERT_EQ(p->n_dattrs, 4);
    // Both arrays follow the order Status, Count, Level, Tick. In var_type a state is 2, a counter
    // 0, a quantity 1 and a quantum 3, so Count is the one row with ZT_UINT64 and type 0.
    const uint8_t dtypes[] = {ZT_INT32, ZT_UINT64, ZT_INT32, ZT_INT32}, vtypes[] = {2, 0, 1, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->dattrs[i].data_type, dtypes[i]) << i;
        EXPECT_EQ(p->dattrs[i].var_type, vtypes[i]) << i;
        // A new RCP has no cell behind its dynamic attributes yet.
        EXPECT_EQ(p->dattrs[i].cell, nullptr);
    }
    EXPECT_EQ(p->methods, &rccp_->rcp_methods) << "RCPs share their class's table";
}

TEST_F(Objects, RcpTableGrowsAndReusesTokens)
{
    // Tokens 0 to 127 fill the table exactly, so the next creation is the one that must double it
    // from 128 to 256 and take token 128.
    std::vector<rmi_rcp *> v = make_rcps(128);
    EXPECT_EQ(rccp_->rcp_capacity, 128u);
    EXPECT_EQ(make_rcps(1)[0]->rcp_token, 128u) << "the 129th RCP";
    EXPECT_EQ(rccp_->rcp_capacity, 256u);
    // The destroy is made with the class's mutex held, while the creations in make_rcps are made
    // without it.
    pthread_mutex_lock(&rccp_->mutex);
    rmi_destroy_rcp(v[5]);
    pthread_mutex_unlock(&rccp_->mutex);
    // 129 were made and one destroyed. The capacity is not the count: the table keeps its 256
    // slots.
    EXPECT_EQ(rccp_->n_rcps, 128u);
    EXPECT_EQ(make_rcps(1)[0]->rcp_token, 5u) << "the freed slot, though the hint had moved past it";
    EXPECT_EQ(make_rcps(1)[0]->rcp_token, 129u) << "then on from the first free slot";
    // Token 5 was filled again and 129 added, so 0 to 129 are all live and each must lead to the
    // RCP that carries it.
    for (uint32_t t = 0; t < 130; ++t)
        EXPECT_EQ(rmi_find_rcp_by_token(0, rccp_, t)->rcp_token, t);
}

TEST_F(Objects, TargetsResolveOrSayNotFound)
{
    // Tokens 0, 1 and 2 are given out and 1 is freed, which leaves a hole between two live
    // resources for the freed-token row.
    std::vector<rmi_rcp *> v = make_rcps(3);
    pthread_mutex_lock(&rccp_->mutex);
    rmi_destroy_rcp(v[1]);
    pthread_mutex_unlock(&rccp_->mutex);
    // In a target the third value is the class and the fifth the resource token. The first row
    // matters for callers: no target gives a null object without not_found, so null alone does not
    // mean a failed lookup.
    const struct {
        const char *why;
        rm_target t;
        rmi_object *want;
        bool not_found;
    } rows[] = {
        {"none", {RM_TARGET_NONE, 0, 0, 0, 0}, nullptr, false},
        {"the RMCP", {RM_TARGET_RMCP, 0, 0, 0, 0}, rmcp_, false},
        {"the class", {RM_TARGET_RCCP, 0, 1, 0, 0}, rccp_, false},
        {"a slot without a class", {RM_TARGET_RCCP, 0, 0, 0, 0}, nullptr, true},
        {"beyond the class table", {RM_TARGET_RCCP, 0, 9999, 0, 0}, nullptr, true},
        {"a resource", {RM_TARGET_RCP, 0, 1, 0, 2}, v[2], false},
        {"a freed token", {RM_TARGET_RCP, 0, 1, 0, 1}, nullptr, true},
        {"a token beyond the capacity", {RM_TARGET_RCP, 0, 1, 0, 1000}, nullptr, true},
        {"a resource of no class", {RM_TARGET_RCP, 0, 2, 0, 0}, nullptr, true},
        {"an unknown type", {7, 0, 1, 0, 0}, nullptr, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // Starts as the opposite of the expected value, so a lookup that forgot to set the flag
        // would fail in either case.
        bool nf = !r.not_found;
        EXPECT_EQ(rmi_find_obj_from_target(rmcp_, &r.t, &nf), r.want);
        EXPECT_EQ(nf, r.not_found);
        if (r.want != nullptr) {
            // The way back: the object found must yield the type, class and token it was found by.
            // Rows that resolve to nothing have no object to convert.
            rm_target back{};
            rmi_copy_object_to_target(r.want, &back);
            EXPECT_EQ(back.type, r.t.type);
            EXPECT_EQ(back.class_id, r.t.class_id);
            EXPECT_EQ(back.rcp_token, r.t.rcp_token);
        }
    }
    EXPECT_EQ(rmi_lookup_rcp(rmcp_, v[2]), v[2]);
    // The address of a plain int, which matches no object of this RMCP. The last lookup passes a
    // real RCP where an RCCP is wanted and must also give null.
    int foreign = 0;
    EXPECT_EQ(rmi_lookup_rcp(rmcp_, &foreign), nullptr) << "recognised by identity, never read through";
    EXPECT_EQ(rmi_lookup_rccp(rmcp_, v[2]), nullptr);
}

// The bodies are empty because these tests never dispatch a request; what counts is that the
// pointers differ from the library's defaults.
void my_bind_rccp(rm_object_handle_t, rm_bind_RCCP_response_t *, rm_bind_RCCP_data_t *, unsigned) {}
void my_unbind_rccp(rm_object_handle_t, rm_unbind_RCCP_response_t *, rm_object_handle_t *, unsigned) {}
void my_bind_rcp(rm_object_handle_t, rm_bind_RCP_response_t *, rm_bind_RCP_data_t *, unsigned) {}
void my_start_mon(rm_object_handle_t, rm_attribute_value_response_t *, rm_monitoring_data_t *, unsigned) {}
void my_stop_mon(rm_object_handle_t, rm_attribute_id_response_t *, zt_int32_t *, unsigned) {}
void my_enable(rm_object_handle_t, rm_attribute_value_response_t *, zt_int32_t *, unsigned) {}

TEST_F(Objects, MatchedPairsOfMethods)
{
    // Errors show up in two places: an incomplete RMCP pair is refused when the RMCP is created,
    // an incomplete class or resource pair when the methods are copied to the RCCP. Hence two
    // expected codes per row.
    const struct {
        const char *why;
        void (*edit)(rm_RMCP_methods_t &, rm_RCCP_methods_t &, rm_RCP_methods_t &);
        int rmcp, rccp;
    } rows[] = {
        {"nothing overridden", [](auto &, auto &, auto &) {}, 0, 0},
        {"BindRCCP alone", [](auto &m, auto &, auto &) { m.BindRCCP = my_bind_rccp; }, RM_ERR_METHOD_PAIR, 0},
        {"both of the RMCP's pair", [](auto &m, auto &, auto &) { m.BindRCCP = my_bind_rccp, m.UnbindRCCP = my_unbind_rccp; }, 0, 0},
        {"BindRCP alone", [](auto &, auto &c, auto &) { c.BindRCP = my_bind_rcp; }, 0, RM_ERR_METHOD_PAIR},
        {"StartMonitoringClassAttrs alone", [](auto &, auto &c, auto &) { c.StartMonitoringClassAttrs = my_start_mon; }, 0, RM_ERR_METHOD_PAIR},
        {"the class monitoring pair", [](auto &, auto &c, auto &) { c.StartMonitoringClassAttrs = my_start_mon, c.StopMonitoringClassAttrs = my_stop_mon; }, 0, 0},
        {"StopMonitoringResourceAttrs alone", [](auto &, auto &, auto &r) { r.StopMonitoringResourceAttrs = my_stop_mon; }, 0, RM_ERR_METHOD_PAIR},
        {"EnablePersResourceAttrsNotification alone", [](auto &, auto &, auto &r) { r.EnablePersResourceAttrsNotification = my_enable; }, 0, RM_ERR_METHOD_PAIR},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // Fresh default tables for each row, so one row's override cannot complete or break a pair
        // in the next.
        rm_RMCP_methods_t m;
        rm_RCCP_methods_t c;
        rm_RCP_methods_t p;
        rm_get_default_RMCP_methods(&m);
        rm_get_default_RCCP_methods(&c);
        rm_get_default_RCP_methods(&p);
        r.edit(m, c, p);
        rmi_rmcp *other = nullptr;
        EXPECT_EQ(rmi_create_rmcp(&other, nullptr, &m, cdb_, 1, &ctx_), r.rmcp);
        // Only accepted tables give an RMCP to destroy; the BindRCCP row is expected to leave
        // none.
        if (other != nullptr)
            rmi_destroy_rmcp(other);
        // All rows share one RCCP, so the accepted class monitoring pair also shows that earlier
        // refusals do not block a later copy.
        EXPECT_EQ(rmi_copy_methods_to_rccp(rccp_, &c, &p, &ctx_), r.rccp);
    }
    EXPECT_EQ(rmi_copy_methods_to_rccp(rccp_, nullptr, nullptr, &ctx_), 0) << "null: the defaults";
}

TEST_F(Objects, FlagsMakeProcessingTypesExclusive)
{
    // The library's rows: binding on the RMCP exclusive; queries on an RCCP and an RCP
    // valid but shared; online only on an RCP.
    EXPECT_EQ(rmcp_->proc_flags[8], RMI_PROC_VALID | RMI_PROC_EXCLUSIVE);
    // proc_flags is indexed by processing type. An entry of 0, as for type 21 on the RCCP, means
    // the type is not valid on that object at all.
    EXPECT_EQ(rmcp_->proc_flags[1], RMI_PROC_VALID);
    EXPECT_EQ(rccp_->proc_flags[19], RMI_PROC_VALID);
    EXPECT_EQ(rccp_->proc_flags[21], 0);
    EXPECT_EQ(rccp_->rcp_flags[21], RMI_PROC_VALID);
    EXPECT_EQ(rccp_->proc_flags[12], RMI_PROC_VALID | RMI_PROC_EXCLUSIVE);

    // A second RMCP is made because its flags are worked out from the table given at creation; the
    // fixture's own RMCP and table stay as they were.
    rm_RMCP_methods_t m = rmcp_methods_;
    m.AsyncErrorFlags.rm_no_interleave = 1;
    rmi_rmcp *other = nullptr;
    ASSERT_EQ(rmi_create_rmcp(&other, nullptr, &m, cdb_, 1, &ctx_), 0);
    EXPECT_EQ(other->proc_flags[1], RMI_PROC_VALID | RMI_PROC_EXCLUSIVE);
    rmi_destroy_rmcp(other);

    rm_RCCP_methods_t c;
    rm_RCP_methods_t p;
    rm_get_default_RCCP_methods(&c);
    rm_get_default_RCP_methods(&p);
    // One flag in the class's table and one in the resources' table, for different types, so that
    // a mix-up between proc_flags and rcp_flags would show.
    c.GetClassAttributeValuesFlags.rm_no_interleave = 1;
    p.OnlineFlags.rm_no_interleave = 1;
    ASSERT_EQ(rmi_copy_methods_to_rccp(rccp_, &c, &p, &ctx_), 0);
    EXPECT_EQ(rccp_->proc_flags[19], RMI_PROC_VALID | RMI_PROC_EXCLUSIVE);
    EXPECT_EQ(rccp_->rcp_flags[19], RMI_PROC_VALID) << "the class's flag is not its resources'";
    // Made after the copy, so the new RCP must start with the class's updated resource flags.
    rmi_rcp *rcp = make_rcps(1)[0];
    EXPECT_EQ(rcp->proc_flags[21], RMI_PROC_VALID | RMI_PROC_EXCLUSIVE);
}

} // namespace
