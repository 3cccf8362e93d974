// The daemon skeleton's standard requests, on the event response daemon's control point and
// class over a real rm_init and the node's registry tree (in the harness: the class
// database assembled from the installed definition files), answered into recording
// library records: the id checks of class and resource gets and sets, the notification
// and monitoring sets, the pending ConfigChanged value, handle validation, enumeration, the
// factory table's refusal and the resources rebuilt from the table at the next start.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rmf.h>

#include "EventResponseRccp.h"
#include "RIruRmcp.h"
#include "er_node.h"
#include "rmf_test_records.h"

using namespace kestiv_rmf;
using rmftest::calls;

namespace {

// Calls the request methods of class and resource objects directly, in process, and compares the
// replies as lines of text. The response objects handed to each request append to one shared list,
// which joined() turns into a string and empties. Skeleton tests get an empty registry tree plus a
// control point and class built over it. ControlPoint tests get only the tree and make their own
// control point, in a child process where the call may end it, or run the daemon itself.
const std::string kTrace = "/tmp/rm_skeleton_test.trace";

// A resource that notes each report of its dynamic attributes made without a response
// (a notification to the DIZ daemon) and the pending ConfigChanged value it found.
class SpyRcp final : public riru::EventResponseRcp {
public:
    using riru::EventResponseRcp::EventResponseRcp;
    // Runs in place of the base report and then passes the call on, so replies stay as they would
    // be without the spy. A call that carries a response answers a request and is not noted.
    void reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response) override
    {
        // Read before the base method runs, because the pending value is back at 0 once the set
        // has finished; read afterwards, the 1 expected by PendingConfigChanged could be missed.
        if (!response)
            notified.push_back(pendingConfigChanged());
        riru::EventResponseRcp::reportDynAttributeValues(ids, count, response);
    }
    // Static, so the notes of all resources land in one list and outlive the objects; SetUp has to
    // clear it for each test.
    static inline std::vector<unsigned int> notified;
};
class SpyClass final : public riru::EventResponseRccp {
public:
    SpyClass(rmsk::Rmcp *rmcp) : riru::EventResponseRccp("QOR.EventResponse", RM_OBJECT_BASIC, rmcp) {}
    // The factory hook through which the class obtains its resource objects. Without this
    // override, defined resources would be plain ones and notified would stay empty.
    rmsk::Rcp *makeRcp(zt_resource_handle_t *h) override { return new SpyRcp(h, this); }
};

// Empties the list as it reads, so each expectation covers just the requests made since the
// previous call or clear.
std::string joined()
{
    std::string s;
    for (const std::string &c : calls())
        s += c + "\n";
    calls().clear();
    return s;
}

class Skeleton : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ertest::node_setup(kTrace), 0); }
    // The tree has to be emptied before start(), since a starting control point makes resources
    // from the rows it finds stored.
    void SetUp() override
    {
        ASSERT_EQ(ertest::fresh_tree(), 0);
        calls().clear();
        SpyRcp::notified.clear();
        start();
    }
    void TearDown() override { delete rmcp; }
    // Overwrites both pointers without releasing anything, so a second call within a test must
    // come after deleting rmcp, as the rebuild test does. Resource pointers fetched earlier must
    // then be looked up again by handle.
    void start()
    {
        rmcp = new riru::RIruRmcp("QOR.EvRespRM", 1);
        responses = new SpyClass(rmcp);
    }
    // Sets only the name and drops the replies to the define, so the next joined() starts with the
    // request under test.
    zt_resource_handle_t define(const char *name)
    {
        rm_attribute_value_t v{riru::ER_ATTR_NAME, ZT_CHAR_PTR, {}};
        v.rm_value.ptr_char = const_cast<char *>(name);
        responses->defineResource(rec.defineResponse(), nullptr, &v, 1);
        calls().clear();
        return rmftest::lastDefined();
    }
    // Gives null for a handle without a resource, which the rebuild test uses to show that an
    // undefined one is gone.
    RMRcp *resource(zt_resource_handle_t h) { return responses->findRcpByHandle(&h); }

    riru::RIruRmcp *rmcp = nullptr;
    SpyClass *responses = nullptr;
    rmftest::Records rec;
};

// A repeated id costs an error line, yet its value is still given once: {0, 0} yields one error
// and one value. An invalid id does not stop the others, as {9, 1} shows, and a request with no
// valid id ends with no value line. Resource gets treat repeats differently and answer each one.
TEST_F(Skeleton, ClassGetsCheckEachIdFirst)
{
    struct Case {
        std::vector<int> ids;
        std::string want;
    } cases[] = {
        {{0, 0},
         "AttributeValueErrorResponse 0 2636-006 Attribute Variety appears in request more than once.\n"
         "AttributeValueResponse 0 1\nResponseComplete\n"},
        {{9, 1},
         "AttributeValueErrorResponse 9 2636-000 Attribute identifier is not valid.\n"
         "AttributeValueResponse 1 0\nResponseComplete\n"},
        {{-1}, "AttributeValueErrorResponse -1 2636-000 Attribute identifier is not valid.\nResponseComplete\n"},
    };
    for (Case &c : cases) {
        responses->getClassAttributeValues(rec.valueResponse(), c.ids.data(), static_cast<unsigned>(c.ids.size()));
        EXPECT_EQ(joined(), c.want);
    }
}

TEST_F(Skeleton, ClassSetsOfReadOnlyAttributesWriteNothing)
{
    // The values 5 and 3 differ from the stored 1 and 0, so a write that slipped through would
    // show in the get below.
    rm_attribute_value_t v[2] = {{0, ZT_UINT32, {}}, {1, ZT_INT32, {}}};
    v[0].rm_value.val_uint32 = 5;
    v[1].rm_value.val_int32 = 3;
    responses->setClassAttributeValues(rec.idResponse(), v, 2);
    EXPECT_EQ(joined(), "AttributeIdResponse 0 2636-005 Attribute Variety is read-only and cannot be set.\n"
                        "AttributeIdResponse 1 2636-005 Attribute ResourceType is read-only and cannot be set.\n"
                        "ResponseComplete\n");
    int ids[] = {0, 1};
    responses->getClassAttributeValues(rec.valueResponse(), ids, 2);
    EXPECT_EQ(joined(), "AttributeValueResponse 0 1\nAttributeValueResponse 1 0\nResponseComplete\n");
}

TEST_F(Skeleton, AnUnknownClassNameMakesNoClass)
{
    // On refusal the result is null and the error object comes back through the second argument;
    // the caller has to release it.
    cu_error_t *err = nullptr;
    EXPECT_EQ(rmcp->createRCCP(const_cast<char *>("QOR.Host"), &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(static_cast<unsigned>(err->cu_error_id), 0x10007u);
    EXPECT_EQ(rmftest::line_of(err), "2636-008 Class name QOR.Host is not recognized by this resource manager.");
    cu_rel_error_1(err);
}

TEST_F(Skeleton, ResourceGetsAndSets)
{
    const zt_resource_handle_t h = define("r1");
    // Defined only so that its name is taken when the last loop tries to use it.
    define("other");
    RMRcp *r = resource(h);
    ASSERT_NE(r, nullptr);
    // The invalid id stands between two valid ones, but its error is reported ahead of the values.
    // Id 1 is asked for twice and answered twice, with no duplicate error.
    int ids[] = {1, 9, 1};
    r->getAttributeValues(rec.valueResponse(), ids, 3);
    EXPECT_EQ(joined(), "AttributeValueErrorResponse 9 2636-000 Attribute identifier is not valid.\n"
                        "AttributeValueResponse 1 r1\nAttributeValueResponse 1 r1\nResponseComplete\n");

    // One request: an unknown id, a read-only attribute, another type, then a name twice;
    // only the first of the two names is written.
    rm_attribute_value_t v[5] = {{7, ZT_UINT32, {}}, {0, ZT_RSRC_HANDLE_PTR, {}}, {3, ZT_UINT32, {}},
                                 {1, ZT_CHAR_PTR, {}}, {1, ZT_CHAR_PTR, {}}};
    // The value union holds a pointer to a non-const handle, so the const h is copied first. The
    // set is refused although the value equals the current handle: being read-only decides, not a
    // difference in value.
    zt_resource_handle_t same = h;
    v[1].rm_value.ptr_rsrc_handle = &same;
    v[3].rm_value.ptr_char = const_cast<char *>("renamed");
    v[4].rm_value.ptr_char = const_cast<char *>("twice");
    // The successful write of "renamed" produces no line of its own; only refusals are listed
    // before the completion. The get that follows is therefore what proves which of the two names
    // was stored.
    r->setAttributeValues(rec.idResponse(), v, 5);
    EXPECT_EQ(joined(),
              "AttributeIdResponse 7 2636-000 Attribute identifier is not valid.\n"
              "AttributeIdResponse 0 2636-005 Attribute ResourceHandle is read-only and cannot be set.\n"
              "AttributeIdResponse 3 2636-007 Value specified for attribute Actions is wrong data type.\n"
              "AttributeIdResponse 1 2636-006 Attribute Name appears in request more than once.\n"
              "ResponseComplete\n");
    int name[] = {1};
    r->getAttributeValues(rec.valueResponse(), name, 1);
    EXPECT_EQ(joined(), "AttributeValueResponse 1 renamed\nResponseComplete\n");
    // The class's rule: a name another response has (or this one's own) is refused.
    for (const char *taken : {"other", "renamed"}) {
        // By now the resource itself is called "renamed", so the second pass sets a name to its
        // current value and is still refused.
        rm_attribute_value_t n{1, ZT_CHAR_PTR, {}};
        n.rm_value.ptr_char = const_cast<char *>(taken);
        r->setAttributeValues(rec.idResponse(), &n, 1);
        EXPECT_EQ(joined(), std::string("AttributeIdResponse 1 2636-017 The event response name \"") + taken +
                                "\" already exists.\nResponseComplete\n");
    }
}

TEST_F(Skeleton, PendingConfigChanged)
{
    const zt_resource_handle_t h = define("r1");
    RMRcp *r = resource(h);
    ASSERT_NE(r, nullptr);
    rm_attribute_value_t name{1, ZT_CHAR_PTR, {}};
    name.rm_value.ptr_char = const_cast<char *>("r2");
    // Changes the name while nothing is monitored, so no report without a response may occur.
    r->setAttributeValues(rec.idResponse(), &name, 1);
    EXPECT_TRUE(SpyRcp::notified.empty()) << "not monitored";
    calls().clear();

    rm_monitoring_data_t m{};
    // Monitoring uses the numbering of the dynamic attributes: 0 here is answered with a
    // counter-like 0, whereas 0 in a set names ResourceHandle.
    m.rm_attribute_id = 0;
    r->startMonitoringResourceAttrs(rec.valueResponse(), &m, 1);
    // The value is 0 although the name has just gone from r1 to r2: a change made while
    // unmonitored is not left pending.
    EXPECT_EQ(joined(), "AttributeValueResponse 0 0\nResponseComplete\n");
    name.rm_value.ptr_char = const_cast<char *>("r3");
    r->setAttributeValues(rec.idResponse(), &name, 1);
    EXPECT_EQ(joined(), "ResponseComplete\n");
    // One notification in which the spy found 1. The next check finds 0, so the value is raised
    // for the report and dropped again within the same set.
    EXPECT_EQ(SpyRcp::notified, (std::vector<unsigned int>{1}));
    EXPECT_EQ(static_cast<rmsk::Rcp *>(r)->pendingConfigChanged(), 0u);
    r->startMonitoringResourceAttrs(rec.valueResponse(), &m, 1);
    EXPECT_EQ(joined(), "AttributeValueResponse 0 0\nResponseComplete\n");
    // A refused set changes nothing.
    name.rm_value.ptr_char = const_cast<char *>("   ");
    r->setAttributeValues(rec.idResponse(), &name, 1);
    // The count stays at the one entry from r3, so the blank name caused no notification.
    EXPECT_EQ(SpyRcp::notified.size(), 1u);
}

TEST_F(Skeleton, NotificationAndMonitoringSets)
{
    int ids[] = {1};
    responses->enablePersClassAttrsNotification(rec.valueResponse(), ids, 1);
    EXPECT_EQ(joined(), "AttributeValueResponse 1 0\nResponseComplete\n");
    responses->enablePersClassAttrsNotification(rec.valueResponse(), ids, 1);
    EXPECT_EQ(joined(), "ResponseComplete\n") << "enabled already: nothing reported";
    // Each id gets its own answer: 1 is disabled and confirmed with ok even though 5 in the same
    // request is refused. Resource sets, by contrast, leave successes unlisted.
    int bad[] = {1, 5};
    responses->disablePersClassAttrsNotification(rec.idResponse(), bad, 2);
    EXPECT_EQ(joined(), "AttributeIdResponse 1 ok\n"
                        "AttributeIdResponse 5 2636-000 Attribute identifier is not valid.\nResponseComplete\n");
    // One valid dynamic class attribute and one invalid. The error for 3 comes before the value of
    // 2, though 2 is asked for first.
    rm_monitoring_data_t m[2] = {};
    m[0].rm_attribute_id = 2;
    m[1].rm_attribute_id = 3;
    for (int round = 0; round < 2; ++round) { // monitored already: reported again
        responses->startMonitoringClassAttrs(rec.valueResponse(), m, 2);
        EXPECT_EQ(joined(), "AttributeValueErrorResponse 3 2636-000 Attribute identifier is not valid.\n"
                            "AttributeValueResponse 2 type 1\nResponseComplete\n");
    }
}

TEST_F(Skeleton, EnumerateValidateAndRebuild)
{
    responses->enumerateResources(rec.enumResponse());
    EXPECT_EQ(joined(), "ResponseComplete\n") << "an empty table";
    // Three resources, so that after a is removed two remain, and the selection by name has
    // something to leave out.
    const zt_resource_handle_t a = define("a"), b = define("b"), c = define("c");
    zt_resource_handle_t both[] = {a, b};
    // The count of 1 limits the request to a; b stays defined, and the validation below sees one
    // missing and one existing handle in a single request.
    responses->undefineResources(rec.undefineResponse(), nullptr, &both[0], 1);
    calls().clear();
    responses->validateResourceHandles(rec.validateResponse(), both, 2);
    EXPECT_EQ(joined(), "ValidateResourceHandlesResponse " + rmftest::handleText(&a) +
                            " 2636-003 The ResourceHandle specified as an attribute does not exist.\n"
                            "ValidateResourceHandlesResponse " + rmftest::handleText(&b) + " ok\nResponseComplete\n");
    // The next start makes one resource object per stored row.
    delete rmcp;
    // The registry tree is left as it was, so the new control point has to find b and c there,
    // while a must stay gone.
    start();
    EXPECT_EQ(resource(a), nullptr);
    EXPECT_NE(resource(b), nullptr);
    EXPECT_NE(resource(c), nullptr);
    responses->enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Name==\"b\""));
    EXPECT_EQ(joined(), "EnumerateResourcesResponse " + rmftest::handleText(&b) + "\nResponseComplete\n");
    // A selection string that is refused must end in the error form of the completion. Only the
    // start of the text is compared, so the wording after it may vary.
    responses->enumerateSelectResources(rec.enumResponse(), const_cast<char *>("Name==\"$S\""));
    const std::string refused = joined();
    EXPECT_EQ(refused.rfind("ResponseCompleteError ", 0), 0u) << refused;
}

} // namespace

namespace {

// The event response daemon's control point: its catalog texts, its handling of the RM
// API's asynchronous errors, and a start that fails.
class ControlPoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ertest::node_setup(kTrace), 0); }
    // Makes no control point, since one test must create it in a child process and another starts
    // the daemon program instead.
    void SetUp() override { ASSERT_EQ(ertest::fresh_tree(), 0); }
};

TEST_F(ControlPoint, CatalogTexts)
{
    riru::RIruRmcp rmcp("QOR.EvRespRM", 1);
    struct Case {
        int number;
        const char *text;
    } cases[] = {
        {91, "Event"}, {92, "Rearm event"}, {95, "Critical"},
        {1, "2636-000 Attribute identifier is not valid.\n"},
        {0, "Bad message id for message set RIru_set"}, {112, "Bad message id for message set RIru_set"},
    };
    // Numbers without a catalog entry, 0 and 112 here, still return 0 and hand back the fallback
    // text, so the return code does not tell a caller that the message was missing.
    for (const Case &c : cases) {
        char *text = nullptr;
        EXPECT_EQ(rmcp.getSysMsg(c.number, &text), 0);
        EXPECT_STREQ(text, c.text) << c.number;
    }
    // The converted text is a separate block the caller frees; the texts from getSysMsg above are
    // not freed.
    char *utf8 = nullptr;
    EXPECT_EQ(rmcp.convSysToUtf8("Rearm event", &utf8), 0);
    EXPECT_STREQ(utf8, "Rearm event");
    free(utf8);
}

// A severe error of the RM API ends the process with status 1 (no core); a warning, and a
// notice for the condition class (bit 0x1000) at any level, change nothing.
TEST_F(ControlPoint, AsynchronousErrors)
{
    // Both the level and the code decide: severe with 5 ends the process, while severe with 0x1001
    // does not, because that code carries bit 0x1000.
    struct Case {
        rm_async_error_level_t level;
        int code;
        bool ends;
    } cases[] = {
        {RM_ASYNC_ERROR_SEVERE, 5, true},
        {RM_ASYNC_ERROR_WARNING, 5, false},
        {RM_ASYNC_ERROR_SEVERE, 0x1001, false},
        {RM_ASYNC_INFORMATION, 0x1000, false},
    };
    for (const Case &c : cases) {
        // Each case runs in a child, since the call may end the process and would otherwise take
        // the test program with it.
        const pid_t child = fork();
        if (child == 0) {
            riru::RIruRmcp rmcp("QOR.EvRespRM", 1);
            rmcp.createRCCP(const_cast<char *>("QOR.Condition"), nullptr);
            rmcp.connectionChanged(RM_DIZ_CONNECTED);
            rmcp.asyncError(c.level, c.code, nullptr);
            // Reached only if asyncError returned. Status 7 cannot be confused with the 1 of a
            // severe error, and _exit keeps the child from running on into the remaining tests.
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Checked before the status is read, because WEXITSTATUS has a meaning only after a normal
        // exit; an abort would be caught here.
        ASSERT_TRUE(WIFEXITED(status)) << c.code << " ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), c.ends ? 1 : 7) << c.level << " " << c.code;
    }
}

// A start that fails: the registry tree cannot be opened (a file where its directory
// goes). main's text on standard error, status 1.
TEST_F(ControlPoint, AFailedStart)
{
    ASSERT_EQ(ertest::shell("mkdir -p /var/zt/IW/registry && : > /var/zt/IW/registry/local_tree"), 0);
    // popen reads standard output only, so 2>&1 is needed to capture a message written to standard
    // error.
    FILE *p = popen("/usr/sbin/kestiv/bin/QOR.EvRespRMd 2>&1 </dev/null", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    // Reads to end of file before pclose, so the whole message is collected and the daemon is not
    // held up by a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    // Start and tail are checked separately, which leaves the exception text between them free to
    // vary.
    EXPECT_EQ(out.rfind("Cannot start resource manager QOR.EvRespRM due to exception ", 0), 0u) << out;
    EXPECT_NE(out.find(", see trace fileerror code = "), std::string::npos) << out;
    // Removes the plain file again, so that the path is free for the registry directory.
    ertest::shell("rm -f /var/zt/IW/registry/local_tree");
}

} // namespace
