// Packets and command lines from outside, the first byte choosing the reader: a reply
// packet formatted as status lines and as an informational line, a TCP frame header,
// or a command line (NUL-separated words) parsed against the definition options'
// kinds. Each must be read or refused within the bytes given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "svc_int.h"

namespace {

void parse_words(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = {"cmd"};
    std::string cur;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    words.push_back(cur);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char name[31], text[201];
    int16_t shortv;
    int32_t longv;
    argview table[] = {
        {sizeof name, name, SVC_ARG_STRING, 's', 0, 0, 0, 29, 0, nullptr},
        {sizeof text, text, SVC_ARG_STRING, 'a', 0, 0, 0, 199, 0, nullptr},
        {2, &shortv, SVC_ARG_SHORT, 'n', 0, 0, 0, 39, 0, nullptr},
        {4, &longv, SVC_ARG_LONG, 'u', 0, 0, 0, 0, 0, svccvtname2uid},
        {2, &shortv, SVC_ARG_SETSHORT, 'S', 0, 0, 0, 0, 0, nullptr},
        {1, nullptr, SVC_ARG_FLAG, 'K', 0, 0, 0, 0, 0, nullptr},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    parseopt(static_cast<int>(argv.size() - 1), argv.data(), table, "s:a:n:u:SK");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > SVCPKTMAX + 1)
        return 0;
    // A copy of exactly the bytes received, as the receive buffer holds them.
    std::vector<char> pkt(data + 1, data + size);
    switch (data[0] % 4) {
    case 0:
        svc::format_status(pkt.data(), pkt.size());
        break;
    case 1:
        svc::continued_line(pkt.data(), pkt.size());
        break;
    case 2:
        if (pkt.size() >= sizeof(svctcphdr)) {
            svctcphdr h;
            memcpy(&h, pkt.data(), sizeof h);
            svc::check_tcphdr(h, SVCPKTMAX);
        }
        break;
    default:
        parse_words(data + 1, size - 1);
        break;
    }
    return 0;
}
