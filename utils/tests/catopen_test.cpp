// Catalog search paths, the installed catalogs and the locale snapshot, on a harnessed
// host. The path table is built once per process, so each search case runs in a child.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <nl_types.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <cu_error.h>
#include <cu_locale.h>
#include <cu_msgs.h>

namespace {

// Runs `body` in a child process; the child's exit status is the result.
int in_child(const std::function<int()> &body)
{
    // Emptying the stdio buffers before the fork keeps the child from inheriting, and perhaps
    // writing again, text the parent has not yet put out.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus its number, so an abort (6) reads as 106 and stays
    // apart from the small codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Writes a one-message catalog (set 1, message 1) at `path`.
void make_catalog(const std::string &path, const char *text)
{
    // For "/tmp/nls/fr/e.cat" this is "/tmp/nls/fr". A failed ASSERT below returns from this
    // helper only; the calling test goes on.
    std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::string src = path + ".msg";
    FILE *f = fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The text is an argument and not the format, so a "%1$s" in it reaches the catalog unchanged.
    fprintf(f, "$set 1\n1 %s\n", text);
    fclose(f);
    ASSERT_EQ(system(("gencat " + path + " " + src).c_str()), 0);
    unlink(src.c_str());
}

// Opens with cu_catopen_1 and reports which catalog answered (its message 1), or 1.
int open_and_check(const char *locale, const char *name, int flags, const char *expected)
{
    nl_catd cat = cu_catopen_1(locale, name, flags);
    if (cat == reinterpret_cast<nl_catd>(-1))
        return 1;
    // A catalog that opens but lacks the message yields "none", hence 2, which matches neither
    // expected value of a search case. The text is compared before catclose, as it may point into
    // the catalog.
    const char *text = catgets(cat, 1, 1, "none");
    int rc = strcmp(text, expected) == 0 ? 0 : 2;
    catclose(cat);
    return rc;
}

struct SearchCase {
    const char *nlspath; // null: unset
    const char *file;    // where the catalog lies
    const char *locale;
    const char *name;
    int flags;
    int expected; // 0 found, 1 not found
    const char *why;
};

TEST(CatalogSearch, TemplatesInOrder)
{
    // Where a template should be dropped, the file lies exactly where that template would lead:
    // "/tmp/nls/%N/%L" with "fr" and "f.cat" would give "/tmp/nls/f.cat/fr", which exists. A
    // result of 1 thus shows that the template was not used, not that the file was absent.
    const SearchCase cases[] = {
        {nullptr, "/usr/share/locale/en_US/LC_MESSAGES/a.cat", "en_US", "a.cat", 0, 0,
         "default path, name as given"},
        {nullptr, "/usr/share/locale/en_US/LC_MESSAGES/b.cat.cat", "en_US", "b.cat", 0, 0,
         "default path with .cat appended once more"},
        {nullptr, "/usr/share/locale/C/LC_MESSAGES/c.cat", "en_US", "c.cat", 0, 1,
         "C-locale templates only with flag 1"},
        {nullptr, "/usr/share/locale/C/LC_MESSAGES/d.cat", "en_US", "d.cat", 1, 0,
         "C-locale templates tried last with flag 1"},
        {"/tmp/nls/%L/%N", "/tmp/nls/fr/e.cat", "fr", "e.cat", 0, 0, "NLSPATH template"},
        {"/tmp/nls/%N/%L", "/tmp/nls/f.cat/fr", "fr", "f.cat", 0, 1,
         "%N before %L: template dropped"},
        {"/tmp/nls/%N/%L", "/usr/share/locale/C/LC_MESSAGES/g.cat", "fr", "g.cat", 1, 0,
         "dropped template leaves the C-locale ones"},
        {"/tmp/nls/%L", "/tmp/nls/h", "h", "h", 0, 1, "template without %N dropped"},
        {"/tmp/nls/100%%/%N::/tmp/nls/x/%N", "/tmp/nls/x/i.cat", "fr", "i.cat", 0, 0,
         "invalid and empty templates dropped, the rest kept in order"},
        {"/tmp/nls/%L/%L/%N", "/tmp/nls/j/j/j.cat", "j", "j.cat", 0, 1, "second %L"},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(c.why);
        make_catalog(c.file, "found");
        // NLSPATH is changed in the child alone, so no case sees another's setting. Capturing by
        // reference is enough because in_child waits for the child.
        int rc = in_child([&c] {
            if (c.nlspath != nullptr)
                setenv("NLSPATH", c.nlspath, 1);
            else
                unsetenv("NLSPATH");
            return open_and_check(c.locale, c.name, c.flags, "found");
        });
        EXPECT_EQ(rc, c.expected);
        unlink(c.file);
    }
}

TEST(CatalogSearch, OverlongPathIsSkipped)
{
    // 5000 characters exceed Linux's limit for a whole path (4096), so no such catalog can exist.
    // A crash on the long name would also fail the test, as 100 or more.
    std::string name(5000, 'n');
    int rc = in_child([&name] {
        unsetenv("NLSPATH");
        return cu_catopen_1("C", name.c_str(), 1) == reinterpret_cast<nl_catd>(-1) ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

// The installed catalogs must carry exactly the built-in default texts.
TEST(InstalledCatalogs, MatchBuiltInDefaults)
{
    // catopen takes a name with a slash as a path, so neither NLSPATH nor the locale affects which
    // file is compared.
    nl_catd cat = catopen("/usr/share/locale/C/LC_MESSAGES/zt_cu.cat", 0);
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
    // Message i is compared with table entry i; numbering starts at 1, so entry 0 is not looked
    // at.
    for (int i = 1; i < CU_MSG_COUNT; ++i)
        EXPECT_STREQ(catgets(cat, 1, i, "missing"), cu_mesgtbl_cu_msg_set[i]) << i;
    catclose(cat);
    cat = catopen("/usr/share/locale/C/LC_MESSAGES/clerror", 0);
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
    EXPECT_STREQ(catgets(cat, 1, 1, "missing"), cu_no_error->cu_msg_default);
    EXPECT_STREQ(catgets(cat, 1, 2, "missing"), cu_internal_error->cu_msg_default);
    catclose(cat);
}

TEST(Utf8, AssumedUtf8TakesMessagesFromTheCLocale)
{
    // The catalog's text differs from the default passed below, so the final comparison tells
    // which of the two was used.
    make_catalog("/tmp/nls8/C/u8.cat", "UTF-8 catalog text %1$s");
    int rc = in_child([] {
        setenv("NLSPATH", "/tmp/nls8/%L/%N", 1);
        // The state must be read before it is switched on. Each step returns its own code (3, 4 or
        // 5), which names the failing one in the parent.
        if (cu_utf8_is_assumed_1() != 0)
            return 3;
        cu_assume_utf8_1();
        if (cu_utf8_is_assumed_1() != 1)
            return 4;
        cu_error_t *e = nullptr;
        cu_pkg_error_1(&e, 1, nullptr, "u8.cat", 1, 1, "default %s", "x");
        char *msg = nullptr;
        cu_get_errmsg_1(e, &msg);
        int r = strcmp(msg, "UTF-8 catalog text x") == 0 ? 0 : 5;
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(e);
        return r;
    });
    EXPECT_EQ(rc, 0);
}

TEST(LocaleSnapshot, SixCategoriesAndTheRadix)
{
    int rc = in_child([] {
        setlocale(LC_ALL, "C.UTF-8");
        // The first pass relies on the locale's own UTF-8 codeset, the second on the assumption;
        // both must give the same snapshot.
        for (int utf8 = 0; utf8 < 2; ++utf8) {
            if (utf8)
                cu_assume_utf8_1();
            int ncat = 0, nitem = 0, *ids = nullptr, *item_ids = nullptr;
            char **names = nullptr, **values = nullptr, *codeset = nullptr;
            if (cu_get_locale_info_1(&ncat, &ids, &names, &nitem, &item_ids, &values, &codeset) != 0)
                return 10;
            const int want[] = {LC_COLLATE, LC_CTYPE, LC_MESSAGES, LC_MONETARY, LC_NUMERIC, LC_TIME};
            if (ncat != 6 || nitem != 1 || item_ids[0] != RADIXCHAR || strcmp(values[0], ".") != 0)
                return 11;
            for (int i = 0; i < 6; ++i)
                if (ids[i] != want[i] || strcmp(names[i], setlocale(want[i], nullptr)) != 0)
                    return 12;
            if (strcmp(codeset, "UTF-8") != 0)
                return 13;
            cu_rel_locale_info_1(ids, names, item_ids, values, codeset);
        }
        // The C locale's own codeset is not UTF-8, so the answer below can come only from the
        // assumption made in the second pass, in this same child.
        setlocale(LC_ALL, "C");
        int ncat, nitem, *ids, *item_ids;
        char **names, **values, *codeset;
        cu_get_locale_info_1(&ncat, &ids, &names, &nitem, &item_ids, &values, &codeset);
        // Assumed UTF-8 stays on whatever the locale says.
        int r = strcmp(codeset, "UTF-8") == 0 ? 0 : 14;
        cu_rel_locale_info_1(ids, names, item_ids, values, codeset);
        // Releasing nothing but nulls must be harmless; a crash here would reach the parent as a
        // signal code.
        cu_rel_locale_info_1(nullptr, nullptr, nullptr, nullptr, nullptr);
        return r;
    });
    EXPECT_EQ(rc, 0);

    char *loc = nullptr;
    for (const char *l : {"en_US", "de_DE.ISO-8859-1", ""}) {
        ASSERT_EQ(cu_get_utf8_locale_1(l, &loc), 0);
        EXPECT_STREQ(loc, "C");
        cu_rel_utf8_locale_1(loc);
    }
    // This part runs in the test process itself, so no child's exit undoes the setting; the 0 has
    // to be checked before the call.
    EXPECT_EQ(cu_utf8_is_not_modified_1(), 0);
    cu_do_not_modify_utf8_1();
    EXPECT_EQ(cu_utf8_is_not_modified_1(), 1);
}

} // namespace
