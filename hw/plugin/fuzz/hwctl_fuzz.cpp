// libFuzzer target over the bytes the hardware control code reads from outside; the first
// byte picks the reader:
//   0  a 5120-byte reply buffer of the hardware library (the rest of the input, the buffer
//      filled up with what follows it in memory being no business of the readers): the
//      query, connect and text readers, which must read only inside it;
//   1  the 256-byte area the decryption library fills, read up to its last byte;
//   2  nodeonoff's node list file and the host words made of it.
// Nothing may crash or read past its buffer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "hc_replies.h"
#include "nodelist.h"

namespace {

void replies(const uint8_t *p, size_t n)
{
    // The buffer exactly as large as the plug-in's, on the heap so that a read past it is
    // seen; the input fills its start, the rest is what was there (0xA5 here).
    std::unique_ptr<unsigned char[]> buf(new unsigned char[hcp::kReplySize]);
    memset(buf.get(), 0xA5, hcp::kReplySize);
    memcpy(buf.get(), p, n < hcp::kReplySize ? n : hcp::kReplySize);
    const char *result = nullptr;
    const int code = hcp::queryCode(buf.get(), hcp::kReplySize, &result);
    if (result && strcmp(result, "on") != 0 && strcmp(result, "off") != 0)
        abort();
    if ((code == 0) != (result && strcmp(result, "off") == 0))
        abort();
    (void)hcp::connectKind(buf.get(), hcp::kReplySize);
    (void)hcp::connectKind(buf.get(), 0);
    std::string text;
    const bool ended = hcp::replyText(buf.get(), hcp::kReplySize, &text);
    if (ended != (memchr(buf.get(), 0, hcp::kReplySize) != nullptr))
        abort();
    if (ended && text.size() >= hcp::kReplySize)
        abort();
}

void decrypt(const uint8_t *p, size_t n)
{
    char area[hcp::kDecryptSize];
    memset(area, 'x', sizeof(area));
    memcpy(area, p, n < sizeof(area) ? n : sizeof(area));
    const std::string text = hcp::decryptedText(area);
    if (text.size() >= hcp::kDecryptSize || area[hcp::kDecryptSize - 1] != '\0')
        abort();
}

void nodeList(const uint8_t *p, size_t n)
{
    if (n == 0)
        return;
    std::unique_ptr<char[]> copy(new char[n]);
    memcpy(copy.get(), p, n);
    FILE *f = fmemopen(copy.get(), n, "r");
    if (!f)
        return;
    const std::string text = hwcmds::readNodeListFile(f);
    fclose(f);
    for (const std::string &w : hwcmds::splitBlanks(text))
        if (w.empty() || w.find_first_of(" \t") != std::string::npos)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        replies(data + 1, size - 1);
        break;
    case 1:
        decrypt(data + 1, size - 1);
        break;
    case 2:
        nodeList(data + 1, size - 1);
        break;
    }
    return 0;
}
