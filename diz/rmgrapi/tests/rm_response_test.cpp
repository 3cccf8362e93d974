// Response objects: the packets they build against rmwire (growth, error records and
// their string offsets, the last-packet bit, partial sends) and the misuse the public
// functions refuse without sending anything.
#include "rm_lib_fixture.h"
#include "rmi_response.h"

namespace {

// One command group: its commands by index, one target (class 1).
const char *kGroup =
    "command_group([command(0x4006), command(0x400F), command(0x4010, value1=1, value2=2), "
    "command(0x4014, [(0, 5, bytes(8))], area=0xFFFFFFFF), command(0x4021, [5], mode=1)], "
    "[dict(type=2, class_id=1)], command_id=7)";

// Builds responses without a dispatcher or a real request. One command group is encoded by rmwire
// in SetUp, item() turns one of its commands into a work item with a response object, and the
// tests call the function pointers in that object as a manager's method would. What went out is
// read with sent() and compared byte for byte with rmwire's own encoding, so the two encoders
// check each other.
class Response : public rmtest::Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        bind_class();
        group_ = rmtest::rmwire({kGroup})[0];
    }
    void TearDown() override
    {
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        // The fixture owns the work items, including those a test never answers, and frees them
        // before the base class takes the library down.
        for (rmi_work *w : items_)
            rmi_free_work_item(w, &none);
        Library::TearDown();
    }
    // The work of command `index` of the group for the class, its response made.
    rmi_work *item(uint32_t proc_type, uint32_t index)
    {
        // Every item gets its own copy of the whole group, because the work refers to the header
        // and the command by pointers into its message.
        rmi_msg *msg = rmi_alloc_msg(static_cast<uint32_t>(group_.size()));
        memcpy(msg->data, group_.data(), group_.size());
        uint32_t off;
        // The command table starts at byte 56 with 8 bytes per command, the first four being the
        // command's offset from the start of the message. For index 2 the offset is read at 56 +
        // 16 = 72.
        memcpy(&off, msg->data + 56 + 8 * index, 4);
        // The second value is the command's index; it comes back in the response's target, as
        // command=1 for item(16, 1).
        rm_target t{RM_TARGET_RCCP, static_cast<uint16_t>(index), 1, 0, 0};
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        rmi_work *w = nullptr;
        EXPECT_EQ(rmi_alloc_work_item(&w, &ctx), 0);
        EXPECT_EQ(rmi_init_command_group_work_item(w, msg, session_, proc_type, &t, msg->data, msg->data + off, &ctx), 0);
        // The object is set by hand, since no target lookup runs here, and before the response is
        // initialised.
        w->object = rccp_;
        EXPECT_EQ(rmi_init_response(w, &ctx), 0);
        items_.push_back(w);
        return w;
    }
    // The cast is unchecked: R must be the response type that belongs to the item's processing
    // type.
    template <class R> static R *rsp(rmi_work *w) { return reinterpret_cast<R *>(&w->rsp); }

    std::string group_;
    std::vector<rmi_work *> items_;
};

TEST_F(Response, EnumerationGrowsInOnePacket)
{
    rmi_work *w = item(10, 0);
    auto *r = rsp<rm_enum_resources_response_t>(w);
    std::string entries;
    for (uint32_t i = 0; i < 100; ++i) {
        zt_resource_handle_t h{};
        h.header = 1;
        h.id.id1 = i;
        ASSERT_EQ(r->EnumerateResourcesResponse(r, &h), 0);
        // Index 40 is the first entry past the initial room for 40, so the capacity must now be 40
        // + 40 = 80. The remaining 59 handles pass 80 as well and force another growth.
        if (i == 40) {
            EXPECT_EQ(w->pkt.capacity, 80u) << "the 41st handle grew the fixed part by 40";
        }
        entries += (i ? ", " : "") + std::string("handle(1, ") + std::to_string(i) + ")";
    }
    EXPECT_TRUE(sent().empty()) << "nothing before ResponseComplete";
    ASSERT_EQ(r->ResponseComplete(r), 0);
    const auto expect = rmtest::rmwire({"response(0x4006, [" + entries +
                                        "], error=None, flags=1, command_id=7, target=target(2, class_id=1))"});
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    // 52 bytes come before the handles, and 100 handles of 20 bytes make the other 2000.
    EXPECT_EQ(got[0].size(), 52u + 2000u);
    EXPECT_EQ(rmtest::hex(got[0]), rmtest::hex(expect[0]));
}

TEST_F(Response, SimpleWithAnErrorOfEmptyStrings)
{
    rmi_work *w = item(16, 1);
    auto *r = rsp<rm_simple_response_t>(w);
    cu_error_t e{};
    e.cu_error_id = 5;
    e.cu_msg_set = 1;
    // A simple response has a single answer, so this call also sends it; no ResponseComplete
    // follows.
    ASSERT_EQ(r->SimpleResponse(r, &e), 0);
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    const auto expect = rmtest::rmwire({"response(0x400F, error=dict(id=5), flags=1, command=1, command_id=7, "
                                        "target=target(2, class_id=1, command=1))"});
    EXPECT_EQ(rmtest::hex(got[0]), rmtest::hex(expect[0]));
    auto word = [&](size_t at) {
        uint32_t v;
        memcpy(&v, got[0].data() + at, 4);
        return v;
    };
    // Offsets count from the start of the packet. The record begins at 48 and its fixed fields
    // take 44 bytes, so the strings start at 92. Each empty string still takes one byte for its
    // terminator, which puts the next two at 93 and 94.
    EXPECT_EQ(word(40), 48u) << "the record after the fixed part";
    EXPECT_EQ(word(48 + 8), 92u) << "catalog";
    EXPECT_EQ(word(48 + 4), 93u) << "failure identifier";
    EXPECT_EQ(word(48 + 20), 94u) << "default text";
    EXPECT_NE(w->flags & RMI_WF_FAILED_RSP, 0) << "an error in a response marks the work";
}

TEST_F(Response, PartialSendsAndTheLastBit)
{
    rmi_work *w = item(17, 2);
    auto *r = rsp<rm_integrity_check_response_t>(w);
    ASSERT_EQ(r->IntegrityCheckResponse(r, nullptr, 3, 4), 0);
    // Sends what has been added so far but leaves the response open, so the last bit stays clear
    // and the receiver knows more will come.
    ASSERT_EQ(r->SendResponse(r), 0);
    EXPECT_EQ(r->SendResponse(r), RM_ERR_NO_RESPONSE) << "nothing added since";
    EXPECT_EQ(rmtest::thread_message(),
              "2610-920 The response method(s) were not called before attempting to complete \nor send the response.\n");
    // The refused send did no harm to the response. The next packet carries only this entry, since
    // 3 and 4 have already gone.
    ASSERT_EQ(r->IntegrityCheckResponse(r, nullptr, 5, 6), 0);
    ASSERT_EQ(r->ResponseComplete(r), 0);
    const auto expect = rmtest::rmwire({
        "response(0x4010, [dict(word=3, word2=4, error=None)], command=2, command_id=7, target=target(2, class_id=1, command=2))",
        "response(0x4010, [dict(word=5, word2=6, error=None)], flags=1, command=2, command_id=7, "
        "target=target(2, class_id=1, command=2))",
    });
    const auto got = sent();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(rmtest::hex(got[0]), rmtest::hex(expect[0])) << "the first without the last bit";
    EXPECT_EQ(rmtest::hex(got[1]), rmtest::hex(expect[1]));
}

TEST_F(Response, MisuseIsRefusedAndSendsNothing)
{
    rmi_work *enumeration = item(10, 0);
    rmi_work *simple = item(16, 1);
    rmi_work *set = item(20, 3);
    rmi_work *stop = item(33, 4);
    // Taken from a genuine simple response so that it can be called with objects it does not
    // belong to. The check therefore has to look at the object passed, not rely on the caller's
    // type.
    auto *simple_fn = rsp<rm_simple_response_t>(simple)->SimpleResponse;
    auto *as_simple = reinterpret_cast<rm_simple_response_t *>(&enumeration->rsp);
    const std::string wrong_kind =
        "2610-921 The response method called is not valid for the type of response \nobject provided.\n";

    EXPECT_EQ(simple_fn(as_simple, nullptr), RM_ERR_RSP_METHOD) << "SimpleResponse on an enumeration's object";
    EXPECT_EQ(rmtest::thread_message(), wrong_kind);
    auto *stop_r = rsp<rm_attribute_id_response_t>(stop);
    EXPECT_EQ(stop_r->RedirectResponse(stop_r, 5), RM_ERR_RSP_METHOD) << "no redirect of a stop";
    EXPECT_EQ(rmtest::thread_message(), wrong_kind);
    EXPECT_EQ(simple_fn(nullptr, nullptr), RM_ERR_PARAMETER);
    // A copy, so spoiling data_p leaves the real response usable for the end of the test. A null
    // response is a parameter error, while a response whose data_p is null or points to something
    // other than a work item is a bad response object.
    rm_simple_response_t dead = *rsp<rm_simple_response_t>(simple);
    dead.data_p = nullptr;
    EXPECT_EQ(simple_fn(&dead, nullptr), RM_ERR_RSP_OBJECT);
    int not_work = 0;
    dead.data_p = &not_work;
    EXPECT_EQ(simple_fn(&dead, nullptr), RM_ERR_RSP_OBJECT);
    // More entries than the command asked for.
    auto *set_r = rsp<rm_attribute_id_response_t>(set);
    // Command 3 of the group names one attribute, so one entry is the limit and the second call is
    // refused.
    EXPECT_EQ(set_r->AttributeIdResponse(set_r, 0, nullptr), 0);
    EXPECT_EQ(set_r->AttributeIdResponse(set_r, 1, nullptr), RM_ERR_TOO_MUCH_DATA);
    EXPECT_TRUE(sent().empty()) << "refusals send nothing";
    // The refused responses still complete.
    EXPECT_EQ(set_r->ResponseComplete(set_r), 0);
    EXPECT_EQ(rsp<rm_simple_response_t>(simple)->SimpleResponse(rsp<rm_simple_response_t>(simple), nullptr), 0);
    // One packet from completing the set and one from the simple response; the enumeration and the
    // stop are never answered.
    EXPECT_EQ(sent().size(), 2u);
}

} // namespace
