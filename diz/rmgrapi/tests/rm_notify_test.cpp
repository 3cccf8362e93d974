// The manager's notifications: their packets against rmwire, the checks and their
// order, what is never sent (a counter's value, a match set still starting), and no
// session: nothing sent and no error.
#include "rm_lib_fixture.h"
#include "rmi_notify.h"

namespace {

class Notify : public rmtest::Library {
protected:
    int pattrs(std::vector<rm_attribute_value_t> v)
    {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        return rmi_NotifyPersistentAttrsModified(&class_token_, rccp_, v.data(), static_cast<unsigned>(v.size()), &ctx);
    }
    int dattrs(std::vector<rm_attribute_value_t> v)
    {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        return rmi_NotifyDynamicAttrsModified(&class_token_, rccp_, v.data(), static_cast<unsigned>(v.size()), &ctx);
    }
    static rm_attribute_value_t int32(int32_t id, int32_t v)
    {
        rm_attribute_value_t a{};
        a.rm_attribute_id = id;
        a.rm_data_type = ZT_INT32;
        a.rm_value.val_int32 = v;
        return a;
    }
};

// TestClass: resource attributes, persistent Name (string), NodeIDs, Value (int32);
// dynamic Status (state), Count (counter, uint64), Level (quantity), Tick (quantum).
// The class's own attributes are those of the class section; the RCCP's tables are the
// class attributes, so the resource tables are exercised through an RCP.
TEST_F(Notify, PersistentAttributes)
{
    bind_class();
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    rmi_rcp *rcp = nullptr;
    ASSERT_EQ(rmi_create_rcp(&rcp, 0, rccp_, &ctx), 0);
    int rcp_token = 0;
    rcp->token = &rcp_token;
    rcp->bound = session_->mask;
    rcp->session = session_;
    ASSERT_GE(rcp->n_pattrs, 3);
    rcp->pattrs[2].enabled = session_->mask; // Value
    auto notify = [&](std::vector<rm_attribute_value_t> v) {
        rmi_err_ctx c = rmi_ctx(RMI_MODE_THREAD, 1);
        return rmi_NotifyPersistentAttrsModified(&rcp_token, rcp, v.data(), static_cast<unsigned>(v.size()), &c);
    };
    EXPECT_EQ(notify({int32(2, 42)}), 0);
    const auto expect = rmtest::rmwire({"notification(0x2004, entries=[dict(id=2, type=" + std::to_string(ZT_INT32) + ", value=bytes([42,0,0,0,0,0,0,0]))], "
                                        "target=target(3, class_id=1, rcp_token=" + std::to_string(rcp->rcp_token) + "))"});
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rmtest::hex(got[0]), rmtest::hex(expect[0]));

    // The whole call fails, and nothing is sent, for one attribute no session enabled,
    // even beside an enabled one; so for a wrong type or an identifier outside.
    const struct {
        std::vector<rm_attribute_value_t> values;
        int rc;
    } refused[] = {
        {{int32(2, 1), int32(0, 1)}, RM_CERR_DATA_TYPE}, // Name is a string
        {{int32(2, 1), int32(1, 1)}, RM_CERR_DATA_TYPE},
        {{int32(2, 1), int32(9, 1)}, RM_CERR_ATTR_ID},
        {{int32(2, 1), int32(-1, 1)}, RM_CERR_ATTR_ID},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(notify(r.values), r.rc);
        EXPECT_TRUE(sent().empty());
    }
    rcp->pattrs[0].data_type = ZT_INT32; // Name as an int32 for the next row
    EXPECT_EQ(notify({int32(2, 1), int32(0, 1)}), RM_ERR_NOT_ENABLED);
    EXPECT_EQ(rmtest::thread_message(), "2610-924 The routine is not valid for persistent attributes which are not \nenabled for notification.\n");
    EXPECT_TRUE(sent().empty());
    // Enabled for another session only: checked, not sent.
    rcp->pattrs[0].enabled = 0x2;
    EXPECT_EQ(notify({int32(0, 1)}), 0);
    EXPECT_TRUE(sent().empty());

    // Wrong tokens.
    rmi_err_ctx c = rmi_ctx(RMI_MODE_THREAD, 1);
    rm_attribute_value_t one = int32(2, 1);
    EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&rcp_token, &rcp_token, &one, 1, &c), RM_ERR_TOKEN);
    EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&class_token_, rcp, &one, 1, &c), RM_ERR_OBJECT_HANDLE);
    // No session: nothing sent, no error, before any check.
    rcp->bound = 0;
    EXPECT_EQ(notify({int32(9, 1)}), 0);
    EXPECT_TRUE(sent().empty());
    pthread_mutex_lock(&rccp_->mutex);
    rmi_destroy_rcp(rcp);
    pthread_mutex_unlock(&rccp_->mutex);
}

TEST_F(Notify, DynamicAttributesCountersNeverSent)
{
    bind_class();
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    rmi_rcp *rcp = nullptr;
    ASSERT_EQ(rmi_create_rcp(&rcp, 0, rccp_, &ctx), 0);
    int rcp_token = 0;
    rcp->token = &rcp_token;
    rcp->bound = session_->mask;
    rcp->session = session_;
    ASSERT_GE(rcp->n_dattrs, 4);
    for (int i = 0; i < 4; ++i)
        rcp->dattrs[i].monitoring = session_->mask;
    auto notify = [&](std::vector<rm_attribute_value_t> v) {
        rmi_err_ctx c = rmi_ctx(RMI_MODE_THREAD, 1);
        return rmi_NotifyDynamicAttrsModified(&rcp_token, rcp, v.data(), static_cast<unsigned>(v.size()), &c);
    };
    rm_attribute_value_t count{};
    count.rm_attribute_id = 1;
    count.rm_data_type = ZT_UINT64;
    count.rm_value.val_uint64 = 7;
    // Status (state) and Tick (quantum) are sent; Count (counter) and Level (quantity)
    // reach the daemon through their cells only.
    EXPECT_EQ(notify({int32(0, 3), count, int32(2, 4), int32(3, 5)}), 0);
    const auto expect = rmtest::rmwire({"notification(0x2005, entries=[dict(id=0, type=" + std::to_string(ZT_INT32) + ", value=bytes([3,0,0,0,0,0,0,0])), "
                                        "dict(id=3, type=" + std::to_string(ZT_INT32) + ", value=bytes([5,0,0,0,0,0,0,0]))], target=target(3, class_id=1, "
                                        "rcp_token=" + std::to_string(rcp->rcp_token) + "))"});
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rmtest::hex(got[0]), rmtest::hex(expect[0]));
    EXPECT_EQ(notify({count}), 0);
    EXPECT_TRUE(sent().empty()) << "a counter alone sends nothing";
    rcp->dattrs[2].monitoring = 0;
    EXPECT_EQ(notify({int32(0, 3), int32(2, 4)}), RM_ERR_NOT_MONITORED);
    EXPECT_TRUE(sent().empty());
    pthread_mutex_lock(&rccp_->mutex);
    rmi_destroy_rcp(rcp);
    pthread_mutex_unlock(&rccp_->mutex);
}

TEST_F(Notify, ClassNotifications)
{
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    zt_resource_handle_t h{};
    h.header = 0x01020304;
    h.id.id1 = 5;
    h.id.id4 = 9;
    const std::string hb = "bytes([4,3,2,1, 5,0,0,0, 0,0,0,0, 0,0,0,0, 9,0,0,0])";
    // No session: nothing, and 0.
    EXPECT_EQ(rmi_NotifyResourceMoved(&class_token_, rccp_, &h, 1, 2, &ctx), RM_ERR_OBJECT_HANDLE) << "token not given yet";
    bind_class();
    rccp_->bound = 0;
    EXPECT_EQ(rmi_NotifyResourceMoved(&class_token_, rccp_, &h, 1, 2, &ctx), 0);
    EXPECT_TRUE(sent().empty());
    bind_class();

    EXPECT_EQ(rmi_NotifyResourceMoved(&class_token_, rccp_, &h, 11, -2, &ctx), 0);
    zt_resource_handle_t *list[2] = {&h, &h};
    EXPECT_EQ(rmi_NotifyResourcesUndefined(&class_token_, rccp_, list, 2, &ctx), 0);
    // Match sets: entry 0 active for this session, 1 still starting, 2 another session's.
    rccp_->match_sets = static_cast<rmi_match_set *>(calloc(10, sizeof(rmi_match_set)));
    rccp_->ms_capacity = 10;
    rccp_->match_sets[0] = {3, session_, 0x1122334455ull};
    rccp_->match_sets[1] = {1, session_, 0x66};
    rccp_->match_sets[2] = {3, nullptr, 0x77};
    const rm_match_set_change_t changes[] = {{1, 2}, {0, 1}, {2, 0}, {99, 0}, {0, 0}};
    EXPECT_EQ(rmi_NotifyMatchSetsChanged(&class_token_, rccp_, &h, changes, 5, &ctx), 0);
    const rm_match_set_change_t none[] = {{1, 2}};
    EXPECT_EQ(rmi_NotifyMatchSetsChanged(&class_token_, rccp_, &h, none, 1, &ctx), 0);
    const auto expect = rmtest::rmwire({
        "notification(0x200A, handle=" + hb + ", value1=11, value2=0xFFFFFFFE, target=target(2, class_id=1))",
        "notification(0x2003, entries=[" + hb + ", " + hb + "], target=target(2, class_id=1))",
        "notification(0x2008, entries=[(0x1122334455, 1), (0x1122334455, 0)], handle=" + hb + ", target=target(2, class_id=1))",
    });
    auto got = sent();
    ASSERT_EQ(got.size(), 3u) << "a change set with nothing taken sends nothing";
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rmtest::hex(got[i]), rmtest::hex(expect[i])) << i;
    // Wrong kinds of token: an RCP is no class, the RMCP neither.
    EXPECT_EQ(rmi_NotifyResourceMoved(&class_token_, rmcp_, &h, 1, 2, &ctx), RM_ERR_TOKEN);
    EXPECT_EQ(rmi_NotifyResourceMoved(&token_, rccp_, &h, 1, 2, &ctx), RM_ERR_OBJECT_HANDLE);
    EXPECT_EQ(rmtest::thread_message(), "2610-922 The object handle passed to a method did not match the value \npreviously given to the Resource Manager Library.\n");
}

} // namespace
