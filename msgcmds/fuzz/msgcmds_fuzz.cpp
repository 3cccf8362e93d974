// libFuzzer target over the message commands' readers (tools/fuzz): byte 0 picks showmsg's
// text interpreter (with or without escapes, with or without message identifiers kept) or
// showmsgmap's map-line splitter and quote stripper; for the interpreter the rest is the
// text and up to 9 arguments, separated by NUL bytes, for the map a line.
#include <locale.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "showmsg_text.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Multibyte characters as the commands see them in a UTF-8 locale.
    setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 5;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (mode == 4) {
        msgcmds::MapLine l;
        if (msgcmds::split_map_line(rest, &l))
            (void)msgcmds::unquote(l.text);
        (void)msgcmds::unquote(rest);
        return 0;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() < 10) {
        const size_t nul = rest.find('\0', at);
        parts.push_back(rest.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos)
            break;
        at = nul + 1;
    }
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    std::string out;
    (void)msgcmds::interpret(parts[0], mode & 1, mode & 2, args, &out);
    return 0;
}
