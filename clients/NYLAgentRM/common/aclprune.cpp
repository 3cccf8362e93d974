// aclprune: removes whole stanzas (every entry of the named resource classes) from the
// DIZ daemon's access control list file, one editor call a stanza. Exit status 0 done,
// 1 no arguments or an invalid file, 2 a stanza that could not be locked, 3 another
// failure of a removal, 666 a bad argument.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ACLFile.h"

namespace {

constexpr const char kDefaultFile[] = "/var/zt/cfg/ztdiz.acls";

void usage(const char *prog)
{
    printf("\nRemoves entire stanzas from the DIZ ACL file.\n\n"
           "usage: %s [-f<ACL file name>] [-v] [-h] <stanza names>\n\n"
           "\t<stanza names>      name of stanzas to remove\n"
           "\t-f<ACL file name>   ACL file location instead of default location %s\n"
           "\t-v                  verbose output\n\t-h                  display this message\n\n"
           "Return values:\n\t0 - success (stanzas are now not present in file)\n"
           "\t1 - no such ACL file\n\t2 - unable to acquire lock on ACL file\n"
           "\t3 - other error occured\n\t666 - bad arguments\n\n",
           prog, kDefaultFile);
}

} // namespace

int main(int argc, char **argv)
{
    const char *prog = argv[0] ? argv[0] : "aclprune";
    if (argc < 2) {
        usage(prog);
        return 1;
    }
    // "--help" is a request for the usage, never the option letters "-", "h", ...
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            usage(prog);
            return 0;
        }
    const char *file = kDefaultFile;
    bool verbose = false;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "hvf:")) != -1;) {
        switch (c) {
        case 'h': usage(prog); return 0;
        case 'v': verbose = true; break;
        case 'f': file = optarg; break;
        default: usage(prog); return 666;
        }
    }
    // An empty stanza name is no name: a bad argument, refused before the file is touched.
    for (int i = optind; i < argc; ++i)
        if (argv[i][0] == '\0') {
            usage(prog);
            return 666;
        }
    ACLFile editor(file);
    int combined = 0;
    bool locked = false;
    for (int i = optind; i < argc; ++i) {
        if (verbose)
            printf("removing stanza \"%s\" from ACL file %s\n", argv[i], file);
        const int rc = editor.DeleteStanza(argv[i]);
        combined |= rc;
        locked = locked || rc == 2;
    }
    if (verbose) {
        if (combined == 0)
            printf("success! Original file has been backed up to %s.orig\n", file);
        else if (combined == 1)
            printf("File \"%s\" not valid\n", file);
        else
            printf("Unexpected return value from ACLFile::DeleteStanza() of %d\n", combined);
    }
    if (combined == 0)
        return 0;
    if (combined == 1)
        return 1;
    return locked ? 2 : 3; // a lock not had, else another failure
}
