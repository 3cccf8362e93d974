// tpsvoptions: tells the running topology daemon to discard stale messages (-s) or to
// accept them again (-d), through one request of libtopoapi. It prints nothing on
// success; its texts are set 6 of the catalog "tpsv.cat", with built-in defaults. A
// catalog text is data, never a format: it is used only when its conversions are the
// built-in text's, and it is filled by the typed formatter.
#include "tpsv_tool_msgs.h"

#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <topoapi.h>
#include <tpsv_format.h>

namespace {

// Prints catalog message n with one argument.
template <class T> void say(int n, T arg)
{
    const tpsv_fmt::Arg a = tpsv_fmt::make_arg(arg);
    char text[1024];
    tpsv_fmt::format(text, sizeof text, getmsg_tpsv_tool(n), &a, 1);
    fputs(text, stderr);
}

// The text of the current error number, in a 100-byte buffer.
const char *hb_error_string()
{
    static char buffer[100];
    int n = 0;
    switch (hb_get_errno()) {
    case HB_E_TIMEOUT:
        n = 13;
        break;
    case HB_E_BAD_MESSAGE:
        n = 14;
        break;
    case HB_E_SOCKET_FAILED:
        n = 15;
        break;
    case HB_E_CONNECT_FAILED:
        n = 16;
        break;
    case HB_E_CONNECTION_CLOSED:
        n = 17;
        break;
    default: {
        const tpsv_fmt::Arg a = tpsv_fmt::make_arg(hb_get_errno());
        tpsv_fmt::format(buffer, sizeof buffer, getmsg_tpsv_tool(12), &a, 1);
        return buffer;
    }
    }
    snprintf(buffer, sizeof buffer, "%s", getmsg_tpsv_tool(n));
    return buffer;
}

} // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : "tpsvoptions";
    if (argc < 2) {
        say(11, self);
        return 1;
    }
    enum { none, discard, accept } choice = none;
    bool usage_error = false;
    opterr = 0; // the usage text is the only complaint
    for (int c; (c = getopt(argc, argv, "sd")) != -1;) {
        if (c == 's')
            choice = discard;
        else if (c == 'd')
            choice = accept;
        else
            usage_error = true;
    }
    // Operands are ignored, but an empty one is no operand: a slip of the caller's.
    for (int i = optind; i < argc; ++i)
        usage_error = usage_error || argv[i][0] == '\0';
    if (usage_error) {
        say(11, self); // once, however many options were wrong ("--help" is five)
        return 1;
    }
    if (choice == none)
        return 0;
    if (hb_discard_stale_messages(choice == discard ? Hb_True : Hb_False) == Hb_Success)
        return 0;
    say(choice == discard ? 1 : 2, hb_error_string());
    return 1;
}
