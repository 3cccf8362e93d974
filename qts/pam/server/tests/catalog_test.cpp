// Catalog access against catalogs built with gencat and found through NLSPATH: the built
// catalog itself, translations whose conversions differ (refused) or agree (used), no
// catalog at all, and a catalog of another version, which stops log_open. Each case
// runs in a child process: the texts are cached once per process.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <tpsv_catalog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>

#include <ffdc.h>

#include "tpsv_test_util.h"

using tpsvtest::in_child;
using tpsvtest::read_file;
using tpsvtest::TempDir;

namespace {

// The tests append "/%N" to this directory to make NLSPATH; catopen puts the catalog name it was
// given in place of %N.
std::string built_catalogs()
{
    return tpsvtest::binary_dir() + "/catalogs";
}

// The catalog source with some messages' texts replaced, compiled into dir/tpsv.cat.
void make_catalog(const std::string &dir, const std::map<int, std::string> &texts)
{
    // The real message source is the base, so a test catalog differs from the built one only in
    // the messages named in texts.
    const std::string src = read_file(tpsvtest::source_dir() + "/qts/pam/server/msg/tpsv.msg");
    std::string out;
    for (const std::string &line : tpsvtest::lines_of(src)) {
        // atoi gives 0 for a line that starts with no number, such as a directive, and skips
        // leading blanks, so the first character is checked as well before a line counts as a
        // message.
        const int n = atoi(line.c_str());
        auto it = texts.find(n);
        // Only the matching line is swapped, so a message to be replaced must stand on a single
        // line of the source. For {501, "2523.1.100"} the line written is "501 2523.1.100".
        out += it != texts.end() && isdigit(static_cast<unsigned char>(line[0]))
                   ? std::to_string(n) + " " + it->second
                   : line;
        out += '\n';
    }
    tpsvtest::write_file(dir + "/tpsv.msg", out);
    const std::string cmd = "gencat " + dir + "/tpsv.cat " + dir + "/tpsv.msg";
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on after a failed gencat.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

TEST(Catalog, TheBuiltCatalogThroughNlspath)
{
    // Set before the child starts, which inherits the environment; the parent removes it again so
    // that the next case starts without it.
    setenv("NLSPATH", (built_catalogs() + "/%N").c_str(), 1);
    // The child can only report through its return value, so each check has its own number and 0
    // means that all of them held.
    EXPECT_EQ(in_child([] {
        if (strcmp(getmsg_tpsv_daemon(501), "2523.1.101") != 0)
            return 1;
        // 0 and 897 lie just outside the two ends of the message range. Both give a text naming
        // the bad index, not a null pointer, and the built-in lookup words its text differently
        // from the catalog lookup.
        if (strstr(getmsg_tpsv_daemon(0), "getmsg_tpsv_daemon: Bad msg index(0) for msg cat tpsv set daemon.") == nullptr)
            return 2;
        if (strstr(getmsg_tpsv_daemon(897), "Bad msg index(897)") == nullptr)
            return 3;
        if (strstr(getmsg_tpsv_daemon_def(897), "getmsg_tpsv_daemon_def: Bad msg index(897) for default message.") == nullptr)
            return 4;
        // Checked after the lookups above, so the catalog has been in use by then and no text of
        // it was turned down.
        if (!tpsv_catalog_is_open() || !tpsv_catalog_refused().empty())
            return 5;
        // The catalog and the built-in table come from one source.
        for (int n = 1; n <= TPSV_MSG_COUNT; ++n)
            if (strcmp(getmsg_tpsv_daemon(n), getmsg_tpsv_daemon_def(n)) != 0)
                return 100 + n % 100;
        // A mismatch gives 100 to 199, clear of the codes above and within the 8 bits of an exit
        // status: message 501 gives 101. A bare n would not do, as 256 would arrive as 0 and pass.
        return 0;
    }), 0);
    unsetenv("NLSPATH");
}

TEST(Catalog, ATextAskingForOtherArgumentsFallsBackToTheBuiltInOne)
{
    TempDir d;
    // The doubled backslash puts \n into the message source as two characters, which gencat turns
    // into a newline. Message 15 keeps its arguments 1 to 3 with their conversions, so only its
    // wording changes.
    make_catalog(d.path, {{737, "%1$s[%2$ld]: Signal %3$d caught in %5$s.\\n"},
                          {15, "%1$s[%2$ld]: 2523-014 Meine Knotennummer fehlt. FFDC [%3$s].\\n"},
                          {738, "%1$s[%2$ld]: Datei %3$d\\n"}}); // %3$s made %3$d
    setenv("NLSPATH", (d.path + "/%N").c_str(), 1);
    EXPECT_EQ(in_child([] {
        if (strcmp(getmsg_tpsv_daemon(737), getmsg_tpsv_daemon_def(737)) != 0)
            return 1;
        if (strcmp(getmsg_tpsv_daemon(738), getmsg_tpsv_daemon_def(738)) != 0)
            return 2;
        // Refusal works message by message: 15 is still taken from the same catalog that had 737
        // and 738 turned down.
        if (strstr(getmsg_tpsv_daemon(15), "Meine Knotennummer") == nullptr)
            return 3;
        // The list must hold exactly the two refused numbers, in this order; 15 was looked up too
        // and must not appear.
        if (tpsv_catalog_refused() != std::vector<int>{737, 738})
            return 4;
        return 0;
    }), 0);
    unsetenv("NLSPATH");
}

TEST(Catalog, ACatalogThatCannotBeOpenedChangesNothing)
{
    EXPECT_EQ(in_child([] {
        // A null name only asks which catalog is in use, so this has to come before the named
        // attempt to show the untouched state.
        if (getmsg_tpsv_daemon_catfile(nullptr) != nullptr) // nothing opened yet
            return 1;
        if (getmsg_tpsv_daemon_catfile("no-such-catalog.cat") != nullptr)
            return 2;
        if (tpsv_catalog_is_open())
            return 3;
        return 0;
    }), 0);
}

TEST(Catalog, LaterCatalogsDoNotChangeTheCachedTexts)
{
    TempDir other;
    make_catalog(other.path, {{15, "%1$s[%2$ld]: 2523-014 Autre texte [%3$s].\\n"}});
    setenv("NLSPATH", (built_catalogs() + "/%N").c_str(), 1);
    // The path contains a slash, so catopen takes it as it stands and does not search NLSPATH,
    // which points at the built catalogs.
    const std::string path = other.path + "/tpsv.cat";
    EXPECT_EQ(in_child([&] {
        // This lookup fills the cache from the built catalog and must come before the other one is
        // opened. The copy into a string keeps the old text for comparison by content.
        const std::string before = getmsg_tpsv_daemon(15);
        const char *in_use = getmsg_tpsv_daemon_catfile(path.c_str());
        // Makes sure the second catalog really was opened; otherwise an unchanged text 15 would
        // prove nothing.
        if (in_use == nullptr || path != in_use)
            return 1;
        return before == getmsg_tpsv_daemon(15) ? 0 : 2;
    }), 0);
    unsetenv("NLSPATH");
}

TEST(Catalog, ACatalogOfAnotherVersionStopsTheLogs)
{
    TempDir logs, cat;
    // Message 501 carries the catalog's version. It is the only one changed, so the version alone
    // can cause the stop.
    make_catalog(cat.path, {{501, "2523.1.100"}});
    // Must exist before the child runs in order to hear what the child logs; it is drained once
    // the child has ended.
    ZtLogListener syslog;
    fc_init_1(FC_LOG);
    const int status = in_child([&] {
        // Set inside the child, so the parent's environment stays as it was and needs no clearing
        // afterwards.
        setenv("NLSPATH", (cat.path + "/%N").c_str(), 1);
        setenv("HB_LOGDIR", logs.path.c_str(), 1);
        log_open("tpsv", 0, "", "C");
        return 0; // not reached
    });
    // log_open must end the process with status 1. If it returned, the lambda's 0 would arrive
    // here and fail the test.
    EXPECT_EQ(status, 1);
    std::string user, service;
    // Names ending in ".C" go to user, the others to service, and a later file of the same sort
    // replaces an earlier one. The size test comes first because size() - 2 would wrap round for a
    // one-character name.
    for (const std::string &f : logs.files())
        (f.size() > 2 && f.substr(f.size() - 2) == ".C" ? user : service) = read_file(logs.path + "/" + f);
    EXPECT_NE(user.find("Fatal! Message catalog version doesn't match code version.\nCheck if your message "
                        "catalog file tpsv.cat comes with the tpsvd program. Exit.\n"),
              std::string::npos) << user;
    EXPECT_NE(service.find("MsgCatMisMatch() "), std::string::npos) << service;
    EXPECT_NE(service.find("Message catalog versions not match\n    Code version=2523.1.101\n"
                           "    File version=2523.1.100\n"), std::string::npos) << service;
    bool entry = false;
    // Other records may be there as well; one that names the entry is enough.
    for (const std::string &r : syslog.drain())
        entry |= r.find("TS_LOGFILE_ER") != std::string::npos;
    EXPECT_TRUE(entry);
}

} // namespace
