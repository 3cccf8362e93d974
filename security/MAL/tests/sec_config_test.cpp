// The configuration file and the loading of modules: a table of record lines and what the
// reader makes of them, then through the public routines the methods a client offers, a
// re-read after the file changed, the limit of 8 mechanisms, the files the library
// refuses to use, and the modules it cannot load (each with its own message).
#include <gtest/gtest.h>

#include <sys/time.h>

#include <thread>

#include "sec_internal.h"
#include "sec_test_util.h"

using namespace sectest;

namespace {

// Two levels are tested: parse feeds text straight to the record reader, while offered and
// start_with go through the public routines, which read the file named by ZT_SEC_CONFIG and load
// modules from it. The Config tests share one process and so one SEC_STATE, whose mechanism slots
// outlive a re-read of the file. Their order therefore matters: the first test has to make the
// slots of 1 and 3, and the last one uses up the limit. Tests that change the configuration
// rewrite it for their own needs, so none of them relies on the text from SetUp.
std::string dir;
std::string config;
std::string module_path;
Module *module = nullptr;

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = make_temp_dir();
        config = dir + "/ztsec.cfg";
        module_path = copy_module(dir);
        // Must follow copy_module, which supplies the path. Tests use this object to set switches
        // in the test module and to read its counters.
        module = new Module(module_path);
        write_file(config, "1 a 1 " + module_path + " \n");
        setenv("ZT_SEC_CONFIG", config.c_str(), 1);
    }
    void TearDown() override { remove_tree(dir); }
};

const auto *env = ::testing::AddGlobalTestEnvironment(new Environment);

struct Parsed {
    int rc;
    // Flat text lets a whole list be compared in one step, and a difference in order shows up as
    // well.
    std::string records; // "priority:code:flags:mnemonic:path" joined by " "
};

Parsed parse(const std::string &text)
{
    // Starts as null because a failed parse is expected to hand back no records; the loop then
    // does not run and records stays empty.
    sec_config_record *list = nullptr;
    zt_uint32_t count = 0;
    // The text goes in with its length, not as a C string, so an embedded NUL reaches the reader.
    Parsed p{sec__parse_config(text.data(), text.size(), &list, &count), ""};
    zt_uint32_t seen = 0;
    for (sec_config_record *r = list; r != nullptr; r = r->next, ++seen) {
        if (!p.records.empty())
            p.records += " ";
        p.records += std::to_string(r->priority) + ":" + std::to_string(r->mech_code) + ":" +
                     std::to_string(r->flags) + ":" + r->mnemonic + ":" + r->path;
        if (r->next != nullptr) {
            // The list is linked both ways, and each back link has to match the forward one.
            EXPECT_EQ(r->next->prev, r);
        }
    }
    // The count is compared on success alone; after a failure the test makes no demand on it.
    if (p.rc == 0) {
        EXPECT_EQ(seen, count);
    }
    sec__free_config(list);
    return p;
}

TEST(ConfigParse, RecordLines)
{
    struct Case {
        const char *text;
        int rc;
        const char *records;
        const char *why;
    };
    const Case cases[] = {
        {"5 e 5 /m5 \n1 a 1 /m1 \n3 c 3 /m3 \n", 0, "1:1:0:a:/m1 3:3:0:c:/m3 5:5:0:e:/m5",
         "kept in ascending priority"},
        {"2 a 1 /m \n2 b 3 /m \n", 21, "", "two records of one priority"},
        {"1 a 1 /m\n", 21, "", "ends right after the path"},
        {"1 a 1 /m", 21, "", "ends right after the path at the end of the file"},
        {"1 a 1 /m i\n", 0, "1:1:1:a:/m", "i sets bit 0"},
        {"1 a 1 /m \n", 0, "1:1:0:a:/m", "a blank alone: no flags"},
        {"1 a 1 /m Ux I\n", 0, "1:1:3:a:/m", "u sets bit 1, others ignored"},
        {"1 1a 1 /m \n", 21, "", "a mnemonic starting with a digit"},
        {"1x a 1 /m \n", 21, "", "a priority with a stray character"},
        {"08 a 1 /m \n", 21, "", "not octal"},
        {"0x10 a 010 /m \n", 0, "16:8:0:a:/m", "C notation"},
        {"4294967296 a 1 /m \n", 21, "", "a priority beyond 32 bits"},
        {"1 a 4294967295 /m \n", 0, "1:4294967295:0:a:/m", "the largest code"},
        {"1 a 0x100000000 /m \n", 21, "", "a code beyond 32 bits"},
        {"-1 a 1 /m \n", 21, "", "a line must start with a letter, digit or #"},
        {"1 a 1\n", 21, "", "no path"},
        {"", 21, "", "an empty file"},
        {"  \n\n\t \n", 21, "", "a blank file"},
        {"# only a comment\n", 21, "", "no record"},
        {"\t 1\ta\t1\t/m\t\n# c\n\n  2 b  2   /n  i \n", 0, "1:1:0:a:/m 2:2:1:b:/n",
         "tabs, blanks, comments and empty lines"},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.rc, c.rc) << c.why;
        EXPECT_EQ(p.records, c.records) << c.why;
        if (c.rc != 0) {
            EXPECT_EQ(error_msg(), 23) << c.why; // 2650-019
        }
    }
    // The explicit length of 11 is needed: built from the literal alone, the string would stop at
    // the NUL after 8 characters.
    const std::string nul("1 a 1 /m\0 \n", 11);
    EXPECT_EQ(parse(nul).rc, 21) << "a NUL byte is no text";
}

// Returns the methods buffer, or on a failure the return code as a single byte: 21 appears as "15"
// in hex. The two cannot be confused, since a methods buffer has at least two bytes and starts
// with 81.
Bytes offered()
{
    sec_buffer_desc b = {};
    zt_uint32_t count = 0;
    const int rc = sec_get_auth_methods(&b, &count);
    Bytes out = bytes_of(b);
    sec_release_buffer(&b);
    if (rc != 0)
        return Bytes{uint8_t(rc)};
    EXPECT_EQ(out.size(), 2 + 4 * size_t(count));
    return out;
}

// Uses the code as the priority too, so codes must be distinct. records({1, 3}) gives "1 m1 1
// <path> " and "3 m3 3 <path> ", one per line. The m keeps the mnemonic from starting with a
// digit, and the blank after the path stays even when flags is empty.
std::string records(std::initializer_list<int> codes, const char *flags = "")
{
    std::string text;
    for (int c : codes)
        text += std::to_string(c) + " m" + std::to_string(c) + " " + std::to_string(c) + " " +
                module_path + " " + flags + "\n";
    return text;
}

int start_with(zt_uint32_t code, sec_status_desc *st);

// Two module files loaded one after the other: each slot runs its own module, although
// both were loaded through a descriptor of the same number (the loader knows a module by
// the name it was opened under). First, so that the slots of 1 and 3 are made here.
TEST(Config, EachFileLoadsItsOwnModule)
{
    const std::string second = copy_module(dir, "second.so");
    write_file(config, "1 a 1 " + module_path + " \n3 c 3 " + second + " \n");
    sec_status_desc st = {};
    ASSERT_EQ(start_with(1, &st), 1); // another exchange: loaded, started
    ASSERT_EQ(start_with(3, &st), 1);
    // The slots are shared state of the library, so they are read under its mutex.
    pthread_mutex_lock(&SEC_STATE.mutex);
    void *handles[2] = {};
    for (zt_uint32_t i = 0; i < SEC_STATE.slots_in_use; ++i)
        if (SEC_STATE.slots[i].mech_code == 1 || SEC_STATE.slots[i].mech_code == 3)
            handles[SEC_STATE.slots[i].mech_code == 3] = SEC_STATE.slots[i].handle;
    pthread_mutex_unlock(&SEC_STATE.mutex);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_NE(handles[0], handles[1]);
    EXPECT_EQ(Module(second).control("init_count", -1), 1) << "the second file's own mpm_init ran";
    write_file(config, records({1}));
}

TEST(Config, MethodsFollowThePriorities)
{
    write_file(config, "5 e 5 " + module_path + " \n1 a 1 " + module_path + " \n3 c 3 " +
                           module_path + " \n");
    EXPECT_EQ(hex(offered()), "8101" "00000001" "00000003" "00000005");
    // The variable is looked up at each call, so it takes effect here without a change to the
    // file.
    setenv("ZT_SEC_MECH", "none", 1);
    EXPECT_EQ(hex(offered()), "8101");
    unsetenv("ZT_SEC_MECH");
}

TEST(Config, AChangedFileIsReadAgain)
{
    write_file(config, records({1, 3, 5}));
    EXPECT_EQ(hex(offered()), "8101" "00000001" "00000003" "00000005");
    // Rewritten in place, then dated a minute ahead.
    {
        std::ofstream out(config, std::ios::trunc);
        out << records({1, 5});
    }
    // The date set ahead makes the change visible even when both writes fall within one tick of
    // the file's time stamp.
    ASSERT_EQ(system(("touch -d '+1 min' " + config).c_str()), 0);
    EXPECT_EQ(hex(offered()), "8101" "00000001" "00000005");
    EXPECT_EQ(hex(offered()), "8101" "00000001" "00000005");
    // The dropped mechanism keeps its slot, marked stale, and is selected no more.
    pthread_mutex_lock(&SEC_STATE.mutex);
    // Called with the mutex held, as here. It returns an array ended by a null pointer; the caller
    // frees the array, while the slots in it belong to SEC_STATE.
    sec_mpm_slot **slots = nullptr;
    ASSERT_EQ(sec__read_reserve_select(&slots), 0);
    std::string selected;
    for (sec_mpm_slot **s = slots; *s != nullptr; ++s)
        selected += std::to_string((*s)->mech_code) + " ";
    free(slots);
    sec_mpm_slot *three = nullptr;
    for (zt_uint32_t i = 0; i < SEC_STATE.slots_in_use; ++i)
        if (SEC_STATE.slots[i].mech_code == 3)
            three = &SEC_STATE.slots[i];
    // The flag is copied out before the mutex is released, because the slot may not be read after
    // that.
    const bool stale = three != nullptr && (three->state & SEC_SLOT_STALE) != 0;
    pthread_mutex_unlock(&SEC_STATE.mutex);
    EXPECT_EQ(selected, "1 5 ");
    EXPECT_TRUE(stale);
    // A bad file is reported, and the records read before stay.
    write_file(config, "1 a 1 /m\n");
    EXPECT_EQ(hex(offered()), "15");
    EXPECT_EQ(error_msg(), 23);
    EXPECT_EQ(SEC_STATE.record_count, 2u);
}

TEST(Config, AFileOthersMayWriteOrAMissingFileIsRefused)
{
    write_file(config, records({1}), 0666);
    EXPECT_EQ(hex(offered()), "15");
    EXPECT_EQ(error_msg(), 23);
    // Mode 0620 lets the group write but not others, and that alone is enough for a refusal.
    write_file(config, records({1}), 0620);
    EXPECT_EQ(hex(offered()), "15");
    // Giving a file away takes root, so for other users this case is skipped. The file is first
    // written again with an acceptable mode, so that its owner is the one thing left to refuse.
    if (geteuid() == 0) {
        write_file(config, records({1}));
        ASSERT_EQ(chown(config.c_str(), 4321, 4321), 0);
        EXPECT_EQ(hex(offered()), "15") << "a file of another user";
    }
    unlink(config.c_str());
    EXPECT_EQ(hex(offered()), "15");
    write_file(config, records({1}));
    // The earlier refusals leave nothing behind: as soon as the file is acceptable again, it is
    // read.
    EXPECT_EQ(hex(offered()), "8101" "00000001");
}

// Starts a context with the one mechanism code: the module is loaded on the way.
int start_with(zt_uint32_t code, sec_status_desc *st)
{
    sec_token_t svc = nullptr;
    // Without this flag sec_start would start the modules itself; with it, loading happens inside
    // sec_start_sec_context, whose result is the one under test.
    EXPECT_EQ(sec_start(st, SEC_F_NO_MPM_START, &svc), 0);
    Bytes m = {0x81, 1, uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8),
               uint8_t(code)};
    sec_buffer_desc methods = view(m), out = {};
    sec_token_t ctx = nullptr;
    const int rc = sec_start_sec_context(st, svc, &methods, "s", "h", 0, &ctx, &out);
    // Read before the clean-up, since the calls below may replace the error object. cu_set_error_1
    // then puts the code and message number back, so a caller can still use error_msg after this
    // returns.
    const int msg = error_msg();
    // A separate status keeps the caller's st as the failing call left it.
    sec_status_desc ignored;
    sec_end_context(&ignored, ctx, &out);
    sec_end(&ignored, 0, svc);
    cu_set_error_1(rc, nullptr, "ztsec.cat", 1, msg, "kept");
    return rc;
}

TEST(Config, ModulesThatCannotBeUsed)
{
    struct Case {
        const char *name;
        std::string bytes;
        mode_t mode;
        int msg;
        const char *why;
    };
    std::ifstream lib(NO_INIT_MODULE, std::ios::binary);
    const std::string no_init((std::istreambuf_iterator<char>(lib)),
                              std::istreambuf_iterator<char>());
    // open.so and noinit.so have the same bytes and differ in mode alone: 0775 is stopped before
    // the loader with 54, while 0755 gets as far as the search for mpm_init and gives 56.
    const Case cases[] = {
        {"empty.so", "", 0755, 54, "a file of 0 bytes: 2650-050 before the loader"},
        {"open.so", no_init, 0775, 54, "writable by the group"},
        {"text.so", "not a module\n", 0755, 55, "not loadable: 2650-051"},
        {"noinit.so", no_init, 0755, 56, "no mpm_init: 2650-052"},
    };
    int code = 11;
    std::string text;
    for (const Case &c : cases) {
        const std::string n = std::to_string(code++);
        text += n + " m" + n + " " + n + " " + dir + "/" + c.name + " \n";
    }
    // The records name files that do not exist yet. Reading the configuration does not mind; a
    // file is looked at when its mechanism is loaded.
    write_file(config, text);
    code = 11;
    for (const Case &c : cases) {
        write_file(dir + "/" + c.name, c.bytes, c.mode);
        sec_status_desc st = {};
        // Codes run from 11 in the order of cases, the same numbering as in the loop that wrote
        // the records.
        EXPECT_EQ(start_with(zt_uint32_t(code++), &st), 22) << c.why;
        EXPECT_EQ(error_msg(), c.msg) << c.why;
        EXPECT_STREQ(st.desc, "mpm_start") << c.why;
    }
    write_file(config, records({1}));
}

TEST(Config, TwoThreadsLoadAModuleOnce)
{
    write_file(config, records({1, 15}));
    const int before = module->control("init_count", -1);
    // The delay keeps the first thread inside the module's initialisation while the second one
    // asks for the same mechanism. Code 15 is new to the process, so the load really happens here
    // and not in an earlier test.
    module->control("init_delay", 200);
    std::thread a([] { sec_status_desc st; EXPECT_EQ(start_with(15, &st), 1); });
    std::thread b([] { sec_status_desc st; EXPECT_EQ(start_with(15, &st), 1); });
    a.join();
    b.join();
    module->control("init_delay", 0);
    EXPECT_EQ(module->control("init_count", -1), before + 1);
}

// Last: it fills the process's 8 mechanism slots.
TEST(Config, ANinthMechanismIsRefused)
{
    // Codes 1, 3, 5 and 11 to 15 have already been used by the tests above, and slots are kept
    // across re-reads, so an extra code in an earlier test could meet the limit sooner.
    write_file(config, records({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(hex(offered()), "15");
    EXPECT_EQ(error_msg(), 23);
    EXPECT_EQ(SEC_STATE.slots_in_use, 8u);
}

} // namespace
