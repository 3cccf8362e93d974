// The proof a console gives in its answer to the key trade ("setACL"): element 0 its
// public key, element 1 the signature of element 0 under the secret key that the
// firmware record shares between the console and this partition. A console that does
// not hold the record's key cannot make it.
#pragma once

#include <zt.h>

#include "MgmtSvrInfo.h"

// 0 when answer holds at least two elements, both binary values, and element 1 is the
// signature of element 0 alone (NYL_COMMON::verifySD) under record's key text; else 1.
// The key bytes are made from the text for the check and freed. Any thread.
int validateSetACLAnswer(const zt_structured_data_t *answer, const MgmtSvrInfo &record);
