// The key trade answer's proof: checked over the agent's own copy of the elements, so a
// console must sign exactly the key it hands over.
#include "ConsoleAnswer.h"

#include <stdlib.h>
#include <string.h>

#include "NYL_COMMON.h"

int validateSetACLAnswer(const zt_structured_data_t *answer, const MgmtSvrInfo &record)
{
    if (answer == nullptr || answer->element_count < 2) {
        NYL_COMMON::trace("**** setACL answer holds %u elements, 2 needed", answer ? answer->element_count : 0u);
        return 1;
    }
    const zt_structured_data_element_t &key = answer->elements[0];
    const zt_structured_data_element_t &digest = answer->elements[1];
    if (key.data_type != ZT_BINARY_PTR || key.value.ptr_binary == nullptr) {
        NYL_COMMON::trace("**** Wrong type for DKTPublicKey, type is %d", static_cast<int>(key.data_type));
        return 1;
    }
    if (digest.data_type != ZT_BINARY_PTR || digest.value.ptr_binary == nullptr) {
        NYL_COMMON::trace("**** Wrong type for MessageDigest, type is %d", static_cast<int>(digest.data_type));
        return 1;
    }
    const size_t n = strlen(record.SecretKey);
    NYL_COMMON::SecBufferConvert conv;
    unsigned char *bytes = n > 0 ? conv.convertASCIIToKey(record.SecretKey) : nullptr;
    if (bytes == nullptr) {
        NYL_COMMON::trace("**** Error in converting DKTSecretKey from ASCII to binary");
        return 1;
    }
    sec_buffer_desc secret = {static_cast<zt_int32_t>((n + 1) / 2), bytes};
    sec_buffer_desc signature = {0, nullptr};
    NYL_COMMON::binary2sec(digest.value.ptr_binary, &signature);
    const int r = NYL_COMMON::verifySD(&key, 1, &secret, &signature);
    memset(bytes, 0, static_cast<size_t>(secret.length));
    free(bytes);
    if (r != 0) {
        NYL_COMMON::trace("**** Error from NYL_COMMON::verifySD() of [%d]", r);
        return 1;
    }
    return 0;
}
