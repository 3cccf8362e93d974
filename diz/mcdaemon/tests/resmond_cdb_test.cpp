// The class database loader in process, over databases that dizcdb writes from the file
// layout alone: tests/cdb/test.json with its lookups and NodeNameList, the definition
// files that bind its classes, values of every pointer type, and a table of damaged
// databases (each refused, with nothing left loaded). Expected values are those the
// descriptions state.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <ffdc.h>
#include <zt_pmsg.h>

#include "mc_cdb_file.h"
#include "resmond_cdb.h"
#include "resmond_test_util.h"
#include "resmond_trace.h"
#include "rm_def.h"
#include "zt_log_listener.h"

namespace {

// Each load writes this file afresh and reads it back, so no test depends on the database an
// earlier one left there.
const std::string kCdb = "/tmp/rsmtest.cdb";
const std::string kDefs = diz_rmdef_dir;
const std::string kTestRM = "ResourceManager\n\tClassKey=1\n\tStartCommand=/usr/lib/zt-test/testrm\n"
                            "\tStopCommand=/bin/true\n\tStartTime=30\n";

void write_def(const std::string &name, const std::string &text)
{
    // The results of both mkdir calls are ignored, because the directories usually exist already
    // from an earlier call.
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(kDefs.c_str(), 0755);
    const std::string path = kDefs + "/" + name + ".mdef";
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the chmod and before any load that follows. The chmod then sets the mode to
    // exactly 0644, whatever the umask was.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
}

// The result is ignored, so removing a definition that is not there is harmless.
void remove_def(const std::string &name) { unlink((kDefs + "/" + name + ".mdef").c_str()); }

// Loads the database written by dizcdb after `edit`: 0, or -1 when it is damaged.
int load(const std::string &edit = "")
{
    // Unloading first means that whatever is loaded afterwards comes from this call alone. It also
    // means that class, manager and attribute pointers taken before a load must be looked up again
    // after it.
    rsm_cdb_unload();
    // The edit is Python source applied to the description `d` before it is written; an empty one
    // leaves the description as it is. This is an EXPECT because ASSERT macros can only be used in
    // functions that return void.
    EXPECT_EQ(rsmtest::write_test_cdb(kCdb, edit), 0) << edit;
    // The image is a local string, gone when this function returns, so nothing the tests read from
    // the loaded tables may point into it.
    const std::string image = rsmtest::read_all(kCdb);
    return rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), kCdb.c_str());
}

// Joins the records drained from the listener, one to a line, so that a test can search them with
// a single find. Calling it just to discard the result, as SetUp does, clears what came before.
std::string records(ZtLogListener &l)
{
    std::string all;
    for (const std::string &r : l.drain())
        all += r + "\n";
    return all;
}

// The loaded database is process-wide state, while the fixture object and its listener are made
// anew for each test. SetUp puts back the good TestRM definition, since tests remove or overwrite
// it, and TearDown unloads even when an ASSERT has ended the test early.
class Cdb : public ::testing::Test {
protected:
    // Runs once, before the first fixture object and therefore before the first listener is
    // constructed.
    static void SetUpTestSuite() { fc_init_1(FC_LOG); }
    void SetUp() override
    {
        write_def("TestRM", kTestRM);
        records(log_);
    }
    void TearDown() override { rsm_cdb_unload(); }
    ZtLogListener log_;
};

TEST_F(Cdb, TestDatabaseAndItsLookups)
{
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(CDB_max_rm_id, 1);
    EXPECT_EQ(CDB_max_class_id, 2);
    EXPECT_EQ(cdbi_get_rm_id("TestRM"), 1);
    EXPECT_EQ(cdbi_get_rm_id("testrm"), -1) << "names are case-sensitive";
    EXPECT_EQ(cdbi_get_class_id("TestClass"), 1);
    EXPECT_EQ(cdbi_get_class_id("OrphanClass"), 2);
    // A missing class gives 8191 (0x1FFF, thirteen one bits), not the -1 that a missing manager
    // gives. Callers have to test for the right one of the two.
    EXPECT_EQ(cdbi_get_class_id("NoSuchClass"), 8191);

    const rsrc_class_ctrl_t *c = rsm_class(1);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "TestClass");
    EXPECT_EQ(c->props, 2u | 4u | 8u | 8192u);
    EXPECT_EQ(c->descr_msg, 1);
    EXPECT_EQ(c->display_msg, 2);
    EXPECT_EQ(c->n_pattrs, 3);
    EXPECT_EQ(c->n_dattrs, 4);
    EXPECT_EQ(c->n_actions, 1);
    EXPECT_EQ(c->n_class_pattrs, 0);
    EXPECT_EQ(c->class_pattrs, nullptr) << "an absent array is null";
    EXPECT_EQ(c->locator_id, 1);
    // The locator is attribute 1, which is NodeIDs: Name has identifier 0 and Value has 2. A class
    // without a locator holds 0xFFFF, which no attribute here has as its identifier.
    EXPECT_EQ(cdbi_attr_is_locator(1, 1), 1);
    EXPECT_EQ(cdbi_attr_is_locator(1, 0), 0);
    EXPECT_EQ(cdbi_attr_is_locator(2, 0), 0) << "OrphanClass has none";
    EXPECT_EQ(rsm_class(2)->locator_id, 0xFFFF);
    EXPECT_EQ(c->handle.header, 0xFFFF2001u) << "the class's own handle: class 1, bit 13";
    EXPECT_EQ(c->handle.id.id1, 0xFFFFFFFFu);

    // The letter chooses the level: lower case 'p' looks among the attributes of the resources,
    // upper case 'P' among those of the class itself. The same holds for 'd' and 'D' below, and
    // actions use 'r' and 'c'.
    const rsm_pattr_def *name = cdbi_get_pattr_p(1, "Name", 'p');
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->id, 0);
    EXPECT_EQ(name->data_type, ZT_CHAR_PTR);
    EXPECT_EQ(name->props, 2u | 16u | 32u);
    EXPECT_EQ(name->descr_msg, 3);
    EXPECT_EQ(name->display_msg, 4);
    EXPECT_EQ(name->group_msg, 5);
    EXPECT_STREQ(name->dflt.ptr_char, "");
    EXPECT_EQ(cdbi_get_pattr_p(1, "Name", 'P'), nullptr) << "no class attribute of the name";
    const rsm_pattr_def *value = cdbi_get_pattr_p(1, "Value", 'p');
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->id, 2);
    EXPECT_EQ(value->data_type, ZT_INT32);

    // NodeIDs, the identifier array, gives way to NodeNameList for the clients.
    const rsm_pattr_def *ids = cdbi_get_pattr_p(1, "NodeIDs", 'p');
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->props, 8u | 16u) << "public no more";
    EXPECT_EQ(ids->descr_msg, 179);
    EXPECT_EQ(ids->display_msg, 178);
    EXPECT_EQ(c->nodeids_id, 1);
    const rsm_pattr_def *names = cdbi_get_pattr_p(1, "NodeNameList", 'p');
    ASSERT_NE(names, nullptr);
    // The loader makes this attribute itself and keeps it inside the class's control block, not in
    // the pattrs array. That is why n_pattrs is still 3, and why its identifier 0x7FFFFFFF must
    // not be used as an index into that array.
    EXPECT_EQ(names, &c->node_name_list);
    EXPECT_EQ(names->eye, 0x43444239u);
    EXPECT_EQ(names->id, 0x7FFFFFFF);
    EXPECT_EQ(names->data_type, ZT_CHAR_PTR_ARRAY);
    EXPECT_EQ(names->props, 8u | 16u | 32u);
    EXPECT_EQ(names->descr_msg, 181);
    EXPECT_EQ(names->display_msg, 180);
    EXPECT_EQ(names->group_msg, 5);
    // The default is an array of no elements and not a null pointer, so it can be read without a
    // null check.
    ASSERT_NE(names->dflt.ptr_array, nullptr);
    EXPECT_EQ(names->dflt.ptr_array->element_count, 0u);
    EXPECT_EQ(cdbi_get_pattr_p(1, "NodeNameList", 'P'), nullptr) << "never a class attribute";
    EXPECT_EQ(cdbi_get_pattr_p(2, "NodeNameList", 'p'), nullptr) << "OrphanClass has no NodeIDs";
    // Here "none" is -1, unlike locator_id, where it is 0xFFFF.
    EXPECT_EQ(rsm_class(2)->nodeids_id, -1);

    // The rows must stand in index order, because the loop compares each attribute's index with a
    // running count: Status 0, Count 1, Level 2, Tick 3.
    const struct {
        const char *name;
        uint32_t var_type;
        zt_data_type_t type;
        bool observed;
    } dyn[] = {{"Status", 2, ZT_INT32, false},
               {"Count", 0, ZT_UINT64, true},
               {"Level", 1, ZT_INT32, true},
               {"Tick", 3, ZT_INT32, false}};
    uint32_t index = 0;
    for (const auto &d : dyn) {
        const rsm_dattr_def *a = cdbi_get_dattr_p(1, d.name, 'd');
        ASSERT_NE(a, nullptr) << d.name;
        EXPECT_EQ(a->var_type, d.var_type) << d.name;
        EXPECT_EQ(a->data_type, d.type) << d.name;
        EXPECT_EQ(a->index, index++) << d.name;
        // Only Count and Level, of variable types 0 and 1, point to an observation class. Both
        // point to an entry named TestObs, and the count of observation classes checked after the
        // loop is 1.
        EXPECT_EQ(a->var_class != nullptr, d.observed) << d.name;
        if (a->var_class != nullptr) {
            EXPECT_STREQ(a->var_class->name, "TestObs");
            EXPECT_EQ(a->var_class->observe_interval, 1);
            EXPECT_EQ(a->var_class->report_interval, 3);
            EXPECT_EQ(a->var_class->compat_name, nullptr);
        }
    }
    EXPECT_EQ(cdbi_get_dattr_p(1, "Count", 'D'), nullptr);
    EXPECT_EQ(CDB_number_rvclass, 1u);
    // The flag is masked out before it is compared, so other flags of the class may be set without
    // failing the test.
    EXPECT_EQ(c->flags & RSM_CLASS_OBSERVED, RSM_CLASS_OBSERVED) << "Count and Level are observed";

    const rsm_action_def *bump = cdbi_get_action_p(1, "Bump", 'r');
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(cdbi_get_action_p(1, "Bump", 'c'), nullptr);
    ASSERT_NE(bump->input, nullptr);
    // A field's identifier is its index in element[], as the use of element[0] just below relies
    // on; an unknown name gives -1.
    EXPECT_EQ(cdbi_get_sd_field_id(bump->input, "By"), 0);
    EXPECT_EQ(cdbi_get_sd_field_id(bump->input, "Nope"), -1);
    EXPECT_EQ(bump->input->element[0].data_type, ZT_INT32);
    EXPECT_EQ(cdbi_get_sd_field_id(bump->response, "Value"), 0);

    // Bound by the map: TestRM's class key 1 lies in [1, 1].
    ASSERT_EQ(CDB_number_cmmaps, 1u);
    EXPECT_EQ(class_mgr_maps[0].class_id, 1);
    EXPECT_EQ(class_mgr_maps[0].rm_id, 1);
    const rsrc_mgr_ctrl_t *rm = rsm_manager(1);
    ASSERT_NE(rm, nullptr);
    EXPECT_EQ(c->rm, rm);
    // The catalog and the message set come from the map entry that binds the class, not from the
    // class's own section, so they are checked together with the binding.
    EXPECT_STREQ(c->catalog, "zt_testclass.cat");
    EXPECT_EQ(c->msg_set, 1);
    EXPECT_EQ(rsm_class(2)->rm, nullptr) << "OrphanClass: no map entry";
    EXPECT_STREQ(rm->rm_name, "TestRM");
    EXPECT_EQ(rm->rm_classkey, 1);
    // The class key, start time and start command come from the definition file that SetUp wrote,
    // while the manager's name and identifier come from the database.
    EXPECT_EQ(rm->rm_start_time, 30);
    EXPECT_STREQ(rm->rm_start_cmd, "/usr/lib/zt-test/testrm");
    // The definition does have a StopCommand line; it is accepted, but the field stays null.
    EXPECT_EQ(rm->rm_stop_cmd, nullptr) << "never kept";
    // No connection yet is -1, since 0 would be a valid descriptor.
    EXPECT_EQ(rm->rm_fd, -1);
    EXPECT_EQ(rm->rm_conn_flags & RSM_RM_OBSERVED, RSM_RM_OBSERVED);

    // Every lookup by class checks the class first: a missing one ends the daemon.
    EXPECT_EQ(rsmtest::in_child([] { cdbi_get_pattr_p(3, "Name", 'p'); }), 1);
    // A letter that names no level ends the process just as a missing class does, so both calls
    // run in a child whose exit status of 1 is checked.
    EXPECT_EQ(rsmtest::in_child([] { cdbi_get_dattr_p(1, "Count", 'x'); }), 1);
}

// Definition files are read while the database loads, so each step first changes the file and then
// loads again. Changing a file alone has no effect on managers already loaded.
TEST_F(Cdb, DefinitionFilesBindAndStart)
{
    // Without its definition file the manager has class key 0: TestClass stays unbound.
    remove_def("TestRM");
    ASSERT_EQ(load(), 0);
    // Without a definition the manager still exists, with key 0 and an empty start command, not a
    // null one. Key 0 lies outside the map's range [1, 1], so the class gets no manager.
    EXPECT_EQ(rsm_manager(1)->rm_classkey, 0);
    EXPECT_STREQ(rsm_manager(1)->rm_start_cmd, "");
    EXPECT_EQ(rsm_class(1)->rm, nullptr);
    EXPECT_EQ(CDB_number_cmmaps, 1u) << "the entry is kept all the same";
    EXPECT_EQ(records(log_).find("RESMOND_2610_107_ER"), std::string::npos) << "a missing file is no error";

    // ... and a range that holds 0 binds it.
    ASSERT_EQ(load("d['maps'][0]['first_key'] = 0"), 0);
    // The file is still missing and the key still 0, but the range is now [0, 1], which includes
    // it.
    EXPECT_EQ(rsm_class(1)->rm, rsm_manager(1));

    const std::string cond = "/tmp/rsmtest.condition";
    // Clears a file that an earlier run may have left behind.
    unlink(cond.c_str());
    const struct {
        const char *why;
        std::string props;
        bool file;
        uint16_t want;
        const char *condition;
    } cases[] = {
        {"AutoStart whose condition's file is missing is cleared", "AutoStart\n\tStartCondition=" + cond, false, 0,
         "/tmp/rsmtest.condition"},
        {"AutoStart with its condition's file", "AutoStart\n\tStartCondition=" + cond, true, RM_PROPS_AUTOSTART,
         "/tmp/rsmtest.condition"},
        {"AutoStart without a condition", "AutoStart", false, RM_PROPS_AUTOSTART, ""},
        {"a condition without AutoStart is not kept", "ReqClCfgStat\n\tStartCondition=" + cond, true,
         RM_PROPS_REQCLCFGSTAT, ""},
    };
    // The condition's file is created or removed before the load, because the load decides from
    // its presence whether AutoStart stays set.
    for (const auto &k : cases) {
        if (k.file)
            std::ofstream(cond) << "";
        else
            unlink(cond.c_str());
        // The properties are appended to the same entry. For the first case the added lines are
        // "Properties=AutoStart" and "StartCondition=/tmp/rsmtest.condition".
        write_def("TestRM", kTestRM + "\tProperties=" + k.props + "\n");
        ASSERT_EQ(load(), 0) << k.why;
        EXPECT_EQ(rsm_manager(1)->rm_props, k.want) << k.why;
        // The condition's name and the AutoStart bit are kept separately: in the first case the
        // bit is cleared but the name stays. In the last case the file does exist, so the name is
        // dropped for want of AutoStart and not for want of the file.
        EXPECT_STREQ(rsm_manager(1)->rm_condition_name, k.condition) << k.why;
    }

    // A definition in error: recorded, loaded without one.
    write_def("TestRM", kTestRM + " ClassKey =1\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(rsm_manager(1)->rm_classkey, 0);
    std::string got = records(log_);
    EXPECT_NE(got.find("RESMOND_2610_107_ER Error in a Resource Manager definition file. Error number 5 System call "
                       "error number 0 Error line 6 Error position 10 Resource manager name TestRM"),
              std::string::npos)
        << got;

    // A name that would leave the definitions folder is never read.
    ASSERT_EQ(load("d['managers'].append({'id': 2, 'name': '../x'})"), 0);
    // The manager keeps its name exactly as the database gives it; only the reading of a
    // definition file under that name is refused, recorded with EINVAL.
    EXPECT_STREQ(rsm_manager(2)->rm_name, "../x");
    EXPECT_EQ(rsm_manager(2)->rm_classkey, 0);
    // TestRM's faulty definition is still in place during this load, so its record may be here
    // too. The search therefore looks for error number 2, which tells the two apart.
    got = records(log_);
    EXPECT_NE(got.find("RESMOND_2610_107_ER Error in a Resource Manager definition file. Error number 2 System call "
                       "error number " + std::to_string(EINVAL) + " "),
              std::string::npos)
        << got;

    // A catalog name that holds a '/' gives the class none.
    write_def("TestRM", kTestRM);
    ASSERT_EQ(load("d['maps'][0]['catalog'] = '../../tmp/x.cat'"), 0);
    // TestRM's good definition was written back first, so the class is bound again and the null
    // catalog can only be due to its name.
    EXPECT_EQ(rsm_class(1)->rm, rsm_manager(1));
    EXPECT_EQ(rsm_class(1)->catalog, nullptr);
}

TEST_F(Cdb, ValuesOfEveryPointerType)
{
    // Index 1 of the description is OrphanClass, class identifier 2. The new attributes are added
    // after those it has, while its dynamic attributes are replaced. Everything below reads this
    // one load, so the pointers stay valid to the end of the test.
    ASSERT_EQ(load(R"(
c = d['classes'][1]
c['pattrs'] += [
  {'name': 'Bin', 'type': 'ZT_BINARY_PTR', 'default': {'hex': '00ff10'}},
  {'name': 'Hdl', 'type': 'ZT_RSRC_HANDLE_PTR', 'default': [0xFFFF2002, 1, 2, 3, 4]},
  {'name': 'Sd', 'type': 'ZT_SD_PTR', 'default': [{'type': 'ZT_CHAR_PTR', 'value': 'in sd'},
                                                  {'type': 'ZT_INT64', 'value': -5}]},
  {'name': 'Strs', 'type': 'ZT_CHAR_PTR_ARRAY', 'default': ['a', 'bc', None],
   'valid_values': ['a', 'x'], 'varieties': [[2, 4], [7, 9]]},
  {'name': 'Sds', 'type': 'ZT_SD_PTR_ARRAY', 'default': [[{'type': 'ZT_UINT32', 'value': 7}]]},
  {'name': 'Dup', 'type': 'ZT_CHAR_PTR', 'default': 'in sd'},
  {'name': 'None', 'type': 'ZT_CHAR_PTR', 'default': None},
  {'name': 'F64', 'type': 'ZT_FLOAT64', 'default': 2.5},
]
c['dattrs'] = [{'name': 'Expr', 'type': 'ZT_INT32', 'expression': 'Expr > 5', 'rearm': 'Expr < 2'}]
c['args'] = {'define': [{'name': 'Opt', 'type': 'ZT_CHAR_PTR', 'valid_values': ['on', 'off']}]}
)"),
              0);
    const rsrc_class_ctrl_t *c = rsm_class(2);
    auto def = [&](const char *n) { return cdbi_get_pattr_p(2, n, 'p'); };
    const zt_binary_t *bin = def("Bin")->dflt.ptr_binary;
    // The hex text 00ff10 is three bytes. Its first byte is zero, so the length has to come from
    // the stored count and not from a search for a terminator.
    ASSERT_EQ(bin->length, 3u);
    EXPECT_EQ(bin->data[1], 0xFF);
    const zt_resource_handle_t *h = def("Hdl")->dflt.ptr_rsrc_handle;
    EXPECT_EQ(h->header, 0xFFFF2002u);
    // The five numbers are the header followed by id1 to id4, so the last of them, 4, ends up in
    // id4.
    EXPECT_EQ(h->id.id4, 4u);
    const zt_structured_data_t *sd = def("Sd")->dflt.ptr_sd;
    ASSERT_EQ(sd->element_count, 2u);
    // Each element of structured data carries its own type, which must be read before choosing the
    // member of its value.
    EXPECT_EQ(sd->elements[0].data_type, ZT_CHAR_PTR);
    EXPECT_STREQ(sd->elements[0].value.ptr_char, "in sd");
    EXPECT_EQ(sd->elements[1].value.val_int64, -5);
    const zt_array_t *strs = def("Strs")->dflt.ptr_array;
    ASSERT_EQ(strs->element_count, 3u);
    EXPECT_STREQ(strs->elements[1].ptr_char, "bc");
    // The None counts as an element: the array has three, and the last is a null pointer that
    // readers must expect.
    EXPECT_EQ(strs->elements[2].ptr_char, nullptr);
    const rsm_valid_values *vv = def("Strs")->valid_values;
    ASSERT_NE(vv, nullptr);
    ASSERT_EQ(vv->count, 2u);
    EXPECT_STREQ(vv->entry[1].value.ptr_char, "x") << "valid values of the array's base type";
    ASSERT_NE(def("Strs")->varieties, nullptr);
    EXPECT_EQ(def("Strs")->varieties->range[1].last, 9u);
    // The ranges include both ends, so [2, 4] and [7, 9] give 9 as the highest variety of the
    // class.
    EXPECT_EQ(c->highest_variety, 9) << "raised by resource attributes";
    const zt_array_t *sds = def("Sds")->dflt.ptr_array;
    ASSERT_EQ(sds->element_count, 1u);
    EXPECT_EQ(sds->elements[0].ptr_sd->elements[0].value.val_uint32, 7u);
    // This compares addresses, not text. The string "in sd" is stored once and shared by both
    // defaults, so loaded strings must not be changed in place.
    EXPECT_EQ(def("Dup")->dflt.ptr_char, sd->elements[0].value.ptr_char) << "one text, one pointer";
    EXPECT_EQ(def("None")->dflt.ptr_char, nullptr);
    // The protocol has no form for a null pointer, nor for an array holding one: what goes
    // out (a definition query's default, an instance's first value) is the type's empty
    // value, which converts; a value with a form is itself.
    uint32_t need = 0;
    const zt_value_t &none = cdbi_protocol_value(ZT_CHAR_PTR, def("None")->dflt);
    EXPECT_STREQ(none.ptr_char, "");
    const zt_value_t &strs_out = cdbi_protocol_value(ZT_CHAR_PTR_ARRAY, def("Strs")->dflt);
    // One null element makes the whole array go out empty; "a" and "bc" are not sent without it.
    EXPECT_EQ(strs_out.ptr_array->element_count, 0u);
    EXPECT_EQ(zt_pmsg_size_conv_protocol_value_1(0, 0, ZT_CHAR_PTR_ARRAY, &strs_out, &need), 0);
    // Comparing addresses shows that a value which has a protocol form is returned by reference as
    // it is, without a copy.
    EXPECT_EQ(&cdbi_protocol_value(ZT_SD_PTR, def("Sd")->dflt), &def("Sd")->dflt);
    EXPECT_EQ(def("F64")->dflt.val_float64, 2.5);
    const rsm_dattr_def *e = cdbi_get_dattr_p(2, "Expr", 'd');
    EXPECT_STREQ(e->expression, "Expr > 5");
    EXPECT_STREQ(e->rearm_expression, "Expr < 2");
    EXPECT_EQ(c->flags & RSM_CLASS_OBSERVED, 0u) << "a state attribute is not observed";
    const rsm_sd_def *arg = c->args[RSM_SD_DEFINE];
    ASSERT_NE(arg, nullptr);
    EXPECT_EQ(arg->element[0].has_valid_values, 1u);
    EXPECT_STREQ(arg->element[0].valid_values->entry[1].value.ptr_char, "off");
    // Structured data definitions that the class does not give are null in args, so each slot has
    // to be checked before use.
    EXPECT_EQ(c->args[RSM_SD_RESET], nullptr);
}

TEST_F(Cdb, EdgesThatLoad)
{
    // No sections at all: empty tables.
    ASSERT_EQ(load("d.clear()"), 0);
    EXPECT_EQ(cdbi_get_class_id("TestClass"), 8191);
    EXPECT_EQ(cdbi_get_rm_id("TestRM"), -1);
    EXPECT_EQ(CDB_number_cmmaps, 0u);
    // An empty database still has its table, with a null entry at 0. A null table pointer means
    // that nothing is loaded, which is what the test of damaged databases checks for.
    ASSERT_NE(rsrc_class_ctrl_ptrs, nullptr);
    EXPECT_EQ(rsrc_class_ctrl_ptrs[0], nullptr);

    // A NodeIDs attribute of another type gets no NodeNameList.
    ASSERT_EQ(load("d['classes'][0]['pattrs'][1]['type'] = 'ZT_INT64_ARRAY'"), 0);
    EXPECT_EQ(cdbi_get_pattr_p(1, "NodeNameList", 'p'), nullptr);
    EXPECT_EQ(rsm_class(1)->nodeids_id, -1);
    // Bit 32 is the public one. It is taken from NodeIDs only when NodeNameList is there to stand
    // in for it.
    EXPECT_EQ(cdbi_get_pattr_p(1, "NodeIDs", 'p')->props & 32u, 32u) << "stays public";

    // A class section and a hash section the daemon does not read.
    ASSERT_EQ(load("d['extra_sections'] = [{'type': 7, 'hex': 'ff' * 9}, {'type': 2, 'hex': ''}]"), 0);
}

TEST_F(Cdb, DamagedDatabasesAreRefused)
{
    // An override writes a raw number of the given width at a byte offset within an entry:
    // 'u16@208': 1 gives the second class the identifier 1, already used by the first. Observed
    // attributes are coded as class << 16 | index, so 1 << 16 | 4 names attribute 4 of TestClass,
    // whose indexes end at 3. The varieties [1, 65] are 65 in number, one over the limit.
    const struct {
        const char *why;
        const char *edit;
    } cases[] = {
        {"the checksum word", "d['header']['checksum'] = 1"},
        {"a class name beyond its string area", "d['classes'][0]['override'] = {'u32@8': 99999}"},
        {"an attribute count past its section", "d['classes'][0]['override'] = {'u16@172': 5000}"},
        {"an attribute array offset past its section", "d['classes'][0]['override'] = {'u32@40': 0xFFFFFF0}"},
        {"a count without an offset", "d['classes'][1]['override'] = {'u16@168': 1}"},
        {"a section beyond the file", "d['header']['override'] = {'u32@84': 0x7FFFFFFF}"},
        {"a section longer than the file", "d['header']['override'] = {'u32@88': 0x10000}"},
        {"more sections than the file holds", "d['header']['override'] = {'u32@24': 1000}"},
        {"a manager name without its NUL", "d['managers'][0]['override'] = {'u8@30': 65}"},
        {"a manager identifier above the highest", "d['header']['max_rm_id'] = 0"},
        {"a manager identifier twice", "d['managers'].append({'id': 1, 'name': 'Other'})"},
        {"a class identifier above the highest", "d['header']['max_class_id'] = 1"},
        {"a class identifier twice", "d['classes'][1]['override'] = {'u16@208': 1}"},
        {"an observation class of a missing class", "d['var_classes'][0]['attrs'] = [9 << 16]"},
        {"an observation class of a missing attribute", "d['var_classes'][0]['attrs'] = [1 << 16 | 4]"},
        {"observed class attributes the class has not", "d['var_classes'][0]['attrs'] = [1 << 16 | 0x8000]"},
        {"observation class strings past the section", "d['var_classes'][0]['override'] = {'u32@28': 4096}"},
        {"a map of a missing manager", "d['maps'][0]['manager'] = 7"},
        {"a map of a missing class", "d['maps'][0]['class'] = 9"},
        {"a class bound twice", "d['maps'].append(dict(d['maps'][0]))"},
        {"a catalog name without its NUL", "d['maps'][0]['catalog'] = 'x'; d['maps'][0]['override'] = {'u8@33': 65}"},
        {"more than 64 varieties", "d['classes'][0]['pattrs'][0]['varieties'] = [[1, 65]]"},
        {"a variety list past its area", "d['classes'][0]['pattrs'][0]['varieties'] = [[1, 2]]; "
                                         "d['classes'][0]['override'] = {'u32@184': 8}"},
        {"a default value beyond the string area", "d['classes'][0]['pattrs'][0]['override'] = {'u32@24': 99999}"},
        {"a data type that does not exist", "d['classes'][0]['pattrs'][2]['override'] = {'u32@36': 99}"},
        {"an attribute identifier not its index", "d['classes'][0]['pattrs'][2]['id'] = 7"},
        {"a dynamic attribute index beyond its level", "d['classes'][0]['dattrs'][0]['index'] = 4"},
        {"structured data inside structured data",
         "d['classes'][1]['pattrs'][0] = {'name': 'S', 'type': 'ZT_SD_PTR', "
         "'default': [{'type': 'ZT_SD_PTR', 'value': None}]}"},
        {"an element name beyond the string area",
         "d['classes'][0]['actions'][0]['input'][0]['override'] = {'u32@0': 99999}"},
        {"a size word beyond the file", "d['header'].update(override={'u32@0': 0x100000}, checksum=0)"},
        {"a size word shorter than the header", "d['header'].update(override={'u32@0': 40}, checksum=0)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load(c.edit), -1) << c.why;
        // load() unloaded everything before it tried the damaged database, so a pointer that is
        // not null here would have been left by the refused load itself.
        EXPECT_EQ(rsrc_class_ctrl_ptrs, nullptr) << c.why << ": nothing stays loaded";
        EXPECT_EQ(rsrc_mgr_ctrl_ptrs, nullptr) << c.why;
    }

    // OrphanClass's entry (the second class) made a second entry of the observation
    // class's bytes, sealed again: each section sound alone, one read twice, but two
    // entries of one range.
    ASSERT_EQ(rsmtest::write_test_cdb(kCdb), 0);
    std::string image = rsmtest::read_all(kCdb);
    // Reads the 32-bit word at a byte offset of the file, in the machine's own byte order. The
    // memcpy avoids any demand on the alignment of the string's buffer.
    auto word = [&](size_t at) {
        uint32_t v;
        memcpy(&v, &image[at], 4);
        return v;
    };
    auto put = [&](size_t at, uint32_t v) { memcpy(&image[at], &v, 4); };
    size_t vc = 0, orphan = 0;
    // The word at byte 24 is the number of sections. The section table starts at byte 80 with 16
    // bytes an entry: type, then offset, then length. Entry 2, for example, has these at bytes
    // 112, 116 and 120.
    for (size_t i = 0, classes = 0; i < word(24); ++i) {
        if (word(80 + 16 * i) == DSECT_VAR_CLASS)
            vc = i;
        // The count goes up only for class sections, since && skips the increment for others; the
        // second one found is OrphanClass's.
        if (word(80 + 16 * i) == DSECT_CLASS && ++classes == 2)
            orphan = i;
    }
    // Zero doubles as "not found", so this also requires that neither section is the first in the
    // table.
    ASSERT_TRUE(vc != 0 && orphan != 0);
    put(80 + 16 * orphan, DSECT_VAR_CLASS);
    put(84 + 16 * orphan, word(84 + 16 * vc));
    put(88 + 16 * orphan, word(88 + 16 * vc));
    auto seal = [&] {
        // The checksum is an exclusive or of the file's words. It leaves out the word at byte 4,
        // where it is stored itself, and the two at bytes 16 and 20.
        uint32_t sum = word(0) ^ word(8) ^ word(12);
        for (size_t i = 0; i < (word(0) - 20) / 4; ++i)
            sum ^= word(24 + 4 * i);
        put(4, sum);
    };
    // Without a new checksum the image would be refused for that alone, and the doubled range
    // would never be put to the test.
    seal();
    EXPECT_EQ(rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), "twice"), -1);

    // One byte changed inside a section: the checksum no longer holds.
    ASSERT_EQ(rsmtest::write_test_cdb(kCdb), 0);
    // Read again, because the image in memory still has the altered section table.
    image = rsmtest::read_all(kCdb);
    // Flipping one bit of one word always changes an exclusive or over the words, so this cannot
    // go unnoticed. Applying the same flip again restores the byte, which is done before the next
    // step.
    image[image.size() / 2] ^= 0x20;
    EXPECT_EQ(rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), "flipped"), -1);
    // Words 4 and 5, the time of assembly, take no part.
    image[image.size() / 2] ^= 0x20;
    // Bytes 17 and 21 lie in the words at 16 and 20, one byte changed in each.
    image[17] ^= 0x55;
    image[21] ^= 0x55;
    // This loads without an unload before it, which works because the refused images left nothing
    // loaded. TearDown unloads this one.
    EXPECT_EQ(rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), "time"), 0);
}

} // namespace
