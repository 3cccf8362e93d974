// Request packets as the master receives them (at most its buffer's size): decoded
// with every length checked, and the start arguments, environment and extension data
// split into words as a start or a method would.
#include <cstdint>
#include <cstring>
#include <vector>

#include "request.h"
#include "words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > svcm::kReqBufSize)
        return 0;
    // The zeroed receive buffer with the bytes received in front.
    std::vector<char> buf(svcm::kReqBufSize, 0);
    memcpy(buf.data(), data, size);
    svcm::Request r;
    if (svcm::decode_request(buf.data(), size, r) != 0)
        return 0;
    std::vector<std::string> words;
    svcm::parse_argenv(r.args, words, 295);
    svcm::parse_argenv(r.env, words, 295 + 251);
    svcm::parse_argenv(r.xdata, words, 1000);
    if (r.req != nullptr && (r.req < buf.data() || r.req + r.reqlen > buf.data() + size))
        __builtin_trap();
    return 0;
}
