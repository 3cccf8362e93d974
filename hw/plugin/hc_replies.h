// The plug-in's readers of what the hardware library writes: the 5120-byte reply buffer
// of a Java method and the 256-byte area the decryption library fills. Each reads only
// inside its buffer. Pure functions, reentrant.
#ifndef HC_REPLIES_H
#define HC_REPLIES_H

#include <stddef.h>

#include <string>

namespace hcp {

constexpr size_t kReplySize = 5120;
constexpr size_t kDecryptSize = 256;

// A "query" reply: the node's return code is the reply's first byte; its result "off" for
// 0, "on" for 1 to 7, none (null) above 7.
int queryCode(const unsigned char *reply, size_t size, const char **result);

// The connection kind a "connect" reply gives (its first byte; 4 for an empty reply).
int connectKind(const unsigned char *reply, size_t size);

// The text a "getlist" or "extended_cmd" reply holds: true and *text (possibly empty)
// when the buffer holds a zero byte; false when it holds none (the reply overran it).
bool replyText(const unsigned char *reply, size_t size, std::string *text);

// The text of the decryption area: its last byte is set to zero and the text ends at the
// first zero byte.
std::string decryptedText(char (&area)[kDecryptSize]);

} // namespace hcp

#endif
