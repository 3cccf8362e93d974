// The readers of hwcreds apart from the command, for its fuzz target: the user id of an
// entry file's bytes and the check of an entry name that did not resolve.
#pragma once

#include <stddef.h>

#include <string>

namespace zt::hwcreds {

// The user id of an entry: its first line (at most 499 bytes) up to the first blank.
std::string user_of(const char *bytes, size_t length);

// A name that can be an entry file's name in the credentials directory: 1 to 255
// characters of letters, digits, ".", "_" and "-", not starting with ".".
bool usable_name(const char *name);

} // namespace zt::hwcreds
