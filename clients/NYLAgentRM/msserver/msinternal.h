// Helpers the class's two source files share (the manage request's and the consoles').
#ifndef NYLAGENTRM_MSINTERNAL_H
#define NYLAGENTRM_MSINTERNAL_H

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <cu_error.h>
#include <zt.h>

namespace nylagent {

// The calling thread's current error text (empty when none).
std::string dizErrorText();
// Keeps e as the caller's error (the one before it released), or releases it.
void setError(cu_error_t **error, cu_error_t *e);

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using BinaryPtr = std::unique_ptr<zt_binary_t, FreeDeleter>;
BinaryPtr makeBinary(const unsigned char *bytes, size_t n);
// A structured data block of these elements (the pointers stay the caller's).
std::vector<unsigned char> sdBlock(const std::vector<zt_structured_data_element_t> &elements);

// The classes whose stanzas a management server's access entries go in.
extern const std::vector<std::string> kGrantClasses;

} // namespace nylagent

#endif
