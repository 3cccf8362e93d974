// The definition file reader over real files in the definitions folder of the harness:
// one table of texts with the code, line, position and name each must give (positions
// counted by hand, from 1), the values a good file yields, and the files it must not
// trust: a mode that lets others write, a link, a name that is no file name.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "rm_def.h"

namespace {

// Writes definition files to disk and reads them back through diz_get_rm_info, so the checks on
// name, owner and mode run along with the parser. The process must be root: a file owned by
// another user is refused before its text is read, and the parse cases would then all see
// RMDEF_OPEN. The files stay behind after a run, so the helpers and tests replace or tolerate what
// an earlier run left. A definition that is returned belongs to the test, which frees it.
const std::string kDir = diz_rmdef_dir;
// Everything a file needs; the cases add to it or replace it.
const std::string kHead = "ResourceManager\n";
const std::string kRequired = "\tClassKey=1\n\tStartCommand=/bin/true\n\tStopCommand=/bin/false\n\tStartTime=30\n";

std::string path_of(const std::string &name) { return kDir + "/" + name + ".mdef"; }

// Failures of mkdir are ignored because the folders usually exist already; the folder above them
// must be there. The old file is unlinked first so that its mode, or a link under that name, does
// not carry over. chmod sets the mode outright, since the one given at creation depends on the
// umask.
void write_def(const std::string &name, const std::string &text, mode_t mode = 0644)
{
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(kDir.c_str(), 0755);
    const std::string p = path_of(name);
    unlink(p.c_str());
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
}

struct Outcome {
    int code;
    diz_rminfo_err_t err;
    rsrc_manager_t *def;
};

Outcome read_def(const std::string &name)
{
    // Starts from zeros, so that a null def or an empty error field is a definite value even if
    // the reader left it alone.
    Outcome o{};
    o.code = diz_get_rm_info(name.c_str(), &o.def, &o.err);
    return o;
}

// One bad text with the error record it must give; position is 0 where the reader reports no
// column.
struct Case {
    const char *why;
    std::string text;
    int code;
    uint32_t line;
    uint32_t position;
    std::string name;
};

TEST(RmDef, Errors)
{
    const std::string long_comment = "#" + std::string(1500, 'x') + "\n";
    const Case cases[] = {
        {"only comments: the first missing keyword, lines read", "# one\n  # two\n\n//three\n", RMDEF_MISSING, 4, 0,
         "ClassKey"},
        {"an empty file", "", RMDEF_MISSING, 0, 0, "ClassKey"},
        {"StartTime missing after the others", kHead + "\tClassKey=1\n\tStartCommand=a\n\tStopCommand=b\n",
         RMDEF_MISSING, 4, 0, "StartTime"},
        {"MkDirs needs a UserName", kHead + kRequired + "\tProperties=MkDirs\n", RMDEF_MISSING, 6, 0, "UserName"},
        {"MkDirs with an empty quoted UserName", kHead + kRequired + "\tProperties=MkDirs\n\tUserName=\"\"\n",
         RMDEF_MISSING, 7, 0, "UserName"},
        {"a blank before the equals sign", kHead + " ClassKey =1\n", RMDEF_NO_EQUALS, 2, 10, ""},
        {"a keyword alone", kHead + "\tClassKey\n", RMDEF_NO_EQUALS, 2, 10, ""},
        {"a letter after the number", kHead + "\tClassKey=1a\n", RMDEF_BAD_VALUE, 2, 12, ""},
        {"a blank after the equals sign", kHead + "\tStartTime= 3\n", RMDEF_BAD_VALUE_START, 2, 12, ""},
        {"an unknown keyword", kHead + "\t  ClassKeys=1\n", RMDEF_UNKNOWN_KEYWORD, 2, 4, "ClassKeys"},
        {"a keyword twice", kHead + kRequired + "\tClassKey=2\n", RMDEF_KEYWORD_TWICE, 6, 0, "ClassKey"},
        {"an attribute before the stanza", kRequired + kHead, RMDEF_NO_STANZA, 1, 0, "ResourceManager"},
        {"a second stanza", kHead + kRequired + "ResourceManager more\n", RMDEF_SECOND_STANZA, 6, 0,
         "ResourceManager"},
        {"the stanza word in another case", "Resourcemanager\n" + kRequired, RMDEF_BAD_STANZA, 1, 0,
         "Resourcemanager"},
        {"a bare command with a blank", kHead + "\tStartCommand=/bin/echo hi\n", RMDEF_BAD_VALUE, 2, 24, ""},
        {"a quote inside a bare string", kHead + "\tUserName=ro\"ot\"\n", RMDEF_BAD_QUOTE, 2, 13, ""},
        {"an opening quote alone", kHead + "\tUserName=\"\n", RMDEF_BAD_QUOTE, 2, 11, ""},
        {"no closing quote", kHead + "\tUserName=\"root\n", RMDEF_BAD_QUOTE, 2, 16, ""},
        {"a backslash before a letter", kHead + "\tUserName=a\\b\n", RMDEF_BAD_VALUE, 2, 12, ""},
        {"a blank after the comma", kHead + "\tProperties=AutoStart, MkDirs\n", RMDEF_UNKNOWN_NAME, 2, 23,
         " MkDirs"},
        {"AutoStart twice in the list", kHead + "\tProperties=AutoStart,MkDirs,AutoStart\n", RMDEF_NAME_TWICE, 2,
         30, "AutoStart"},
        {"a line longer than 1022 characters is read in pieces: the rest is a stanza line",
         kHead + long_comment, RMDEF_BAD_STANZA, 3, 0, std::string(1500 - 1021, 'x')},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A file for each case, so one left on disk can be matched to its index in the table.
        const std::string name = "Case" + std::to_string(n++);
        write_def(name, c.text);
        const Outcome o = read_def(name);
        EXPECT_EQ(o.code, c.code) << c.why;
        EXPECT_EQ(o.def, nullptr) << c.why;
        EXPECT_EQ(o.err.rre_error_line, c.line) << c.why;
        EXPECT_EQ(o.err.rre_error_position, c.position) << c.why;
        EXPECT_EQ(o.err.rre_error_name, c.name) << c.why;
        // Stays 0 because these are errors in the text, not system errors.
        EXPECT_EQ(o.err.rre_errno, 0) << c.why;
    }
}

TEST(RmDef, Values)
{
    // The literal is escaped once for C++ and once for the file: UserName has two backslashes on
    // disk and one in the value. The quoted command keeps its "//", while the words after its
    // closing quote are dropped. The blanks after 0x1e are trimmed before the number is read.
    write_def("TestRM",
              "# a definition\n"
              "ResourceManager  // the one stanza\n"
              "\tClassKey=70000\n"
              "    StartCommand=\"/usr/lib/zt-test/testrm -x \\\"a b\\\" //kept\"  trailing words\n"
              "\tStopCommand=a//b\n"
              "\tStartTime=0x1e   \t\n"
              "\tProperties=AutoStart,MkDirs\n"
              "\tUserName=ro\\\\ot\n"
              "\tStartCondition=/var/zt/cfg/go\n");
    Outcome o = read_def("TestRM");
    // ASSERT and not EXPECT, because the lines below dereference def.
    ASSERT_EQ(o.code, RMDEF_OK) << o.err.rre_error_line << " " << o.err.rre_error_position;
    ASSERT_NE(o.def, nullptr);
    EXPECT_EQ(o.def->rm_classkey, 4464) << "70000 keeps its low 16 bits";
    EXPECT_STREQ(o.def->rm_start_cmd, "/usr/lib/zt-test/testrm -x \"a b\" //kept");
    EXPECT_STREQ(o.def->rm_stop_cmd, "a") << "outside quotes // ends the line";
    EXPECT_EQ(o.def->rm_start_time, 30);
    EXPECT_EQ(o.def->rm_props, RM_PROPS_AUTOSTART | RM_PROPS_MKDIRS);
    EXPECT_STREQ(o.def->rm_user_name, "ro\\ot");
    EXPECT_STREQ(o.def->rm_condition_name, "/var/zt/cfg/go");
    EXPECT_STREQ(o.def->rm_name, "TestRM") << "the name given, not from the file";
    EXPECT_EQ(o.def->rm_cbID, 0u);
    EXPECT_EQ(o.def->rm_ID, 0);
    free(o.def);

    write_def("Octal", kHead + "\tClassKey=010\n\tStartCommand=a//b\n\tStopCommand=b\n\tStartTime=1\n");
    o = read_def("Octal");
    ASSERT_EQ(o.code, RMDEF_OK);
    EXPECT_EQ(o.def->rm_classkey, 8);
    EXPECT_STREQ(o.def->rm_start_cmd, "a") << "a bare StartCommand a//b";
    EXPECT_STREQ(o.def->rm_user_name, "") << "absent strings are empty";
    EXPECT_EQ(o.def->rm_props, 0);
    free(o.def);
}

TEST(RmDef, FilesItDoesNotTrust)
{
    {
        // Removes any file of that name first, so that the case really meets a missing one.
        unlink(path_of("Absent").c_str());
        const Outcome o = read_def("Absent");
        EXPECT_EQ(o.code, RMDEF_OK) << "a missing file is no error";
        EXPECT_EQ(o.def, nullptr);
    }
    // Owner and text are good here, so the write bits for group and others are the only reason to
    // refuse it.
    write_def("Open", kHead + kRequired, 0666);
    Outcome o = read_def("Open");
    EXPECT_EQ(o.code, RMDEF_OPEN);
    EXPECT_EQ(o.err.rre_errno, EPERM) << "others may write it";
    // The refusal comes before any line is read.
    EXPECT_EQ(o.err.rre_error_line, 0u);

    // The target would be accepted under its own name, which leaves the link as the only cause of
    // the error. An old link is removed because symlink fails when the name exists.
    write_def("Target", kHead + kRequired);
    unlink(path_of("Link").c_str());
    ASSERT_EQ(symlink(path_of("Target").c_str(), path_of("Link").c_str()), 0);
    o = read_def("Link");
    EXPECT_EQ(o.code, RMDEF_OPEN);
    EXPECT_EQ(o.err.rre_errno, EPERM) << "a link is not followed";

    // A directory can be opened for reading, so it is the file type check that refuses it. On a
    // second run mkdir fails harmlessly.
    mkdir(path_of("Dir").c_str(), 0755);
    o = read_def("Dir");
    EXPECT_EQ(o.code, RMDEF_OPEN);
    EXPECT_EQ(o.err.rre_errno, EPERM) << "not a regular file";

    // Refused by the name check before a path is built, hence EINVAL and not a missing file. The
    // last name is one character over the limit of 63.
    for (const char *bad : {"../x", ".hidden", "", "a b", "x/y", "0123456789012345678901234567890123456789012345678901234567890123"}) {
        o = read_def(bad);
        EXPECT_EQ(o.code, RMDEF_OPEN) << bad;
        EXPECT_EQ(o.err.rre_errno, EINVAL) << bad;
    }
    // The counterpart: '-', '_' and '.' are accepted when the dot is not first.
    write_def("A-b_c.9", kHead + kRequired);
    o = read_def("A-b_c.9");
    EXPECT_EQ(o.code, RMDEF_OK);
    EXPECT_NE(o.def, nullptr);
    free(o.def);
}

} // namespace
