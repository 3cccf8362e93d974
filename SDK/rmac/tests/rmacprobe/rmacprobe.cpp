// rmacprobe: drives libresclient from the command line, printing key=value lines as
// mcprobe does.
//
//   rmacprobe [--host H] session [end|dispatch-stay|descriptor]...
//
// session starts a session (the local daemon, or the DIZ daemon on host H over TCP) and
// prints "session=connected"; then, in order: end ends it ("end=ok"); dispatch-stay lends
// the thread to the session until it ends ("dispatch=returned"); descriptor prints
// "descriptor=N". A failure prints "error=" with the exception's name and "message=" with
// its text, and exits 1; a bad command line exits 2.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <rmac.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: rmacprobe [--host H] session [end|dispatch-stay|descriptor]...\n");
    return 2;
}

void printError(kestiv_base::CErrorException &e)
{
    cu_error_t *r = e.getError();
    char *msg = nullptr;
    cu_get_errmsg_1(r, &msg);
    std::string text = msg != nullptr ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(r);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    printf("error=%s\nmessage=%s\n", e.what(), text.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string host;
    size_t i = 0;
    if (i + 1 < args.size() && args[i] == "--host") {
        host = args[i + 1];
        i += 2;
    }
    if (i >= args.size() || args[i] != "session")
        return usage();
    for (size_t j = i + 1; j < args.size(); ++j)
        if (args[j] != "end" && args[j] != "dispatch-stay" && args[j] != "descriptor")
            return usage();
    try {
        // Port 657, as a resource manager's control point gives it.
        auto session = std::make_unique<RMACSessionV1>(
            0, host.empty() ? nullptr : const_cast<char *>(host.c_str()), 657, 0);
        printf("session=connected\n");
        fflush(stdout);
        for (size_t j = i + 1; j < args.size(); ++j) {
            if (args[j] == "end") {
                session->endSession();
                printf("end=ok\n");
            } else if (args[j] == "dispatch-stay") {
                session->dispatchAndStay();
                printf("dispatch=returned\n");
            } else {
                int fd = -1;
                session->getDescriptor(&fd);
                printf("descriptor=%d\n", fd);
            }
            fflush(stdout);
        }
    } catch (kestiv_base::CErrorException &e) {
        printError(e);
        return 1;
    }
    return 0;
}
