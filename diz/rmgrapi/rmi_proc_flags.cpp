// The processing flags by target object type: which processing types an object accepts
// (1) and which of them run alone on their object (2: binding, unbinding, connection
// changes, notification and monitoring control, match sets). Objects copy their row and
// add 2 for the methods the manager flags rm_no_interleave.
#include "rmi_objects.h"

namespace {

constexpr uint8_t V = RMI_PROC_VALID, X = RMI_PROC_VALID | RMI_PROC_EXCLUSIVE;

} // namespace

// Processing types 0 to 36: 1 asynchronous error, 2 connection changed, 3 client id, 4
// segment id (both handled by the reader), 5 message received, 6 send-message error,
// 7 validate, 8 bind RCCP, 9 unbind RCCP, 10 enumerate, 11 by selection, 12 bind RCP,
// 13 unbind RCP, 14 define, 15 undefine, 16 refresh, 17 integrity, 18 action, 19 get,
// 20 set, 21 online, 22 offline, 23 reset, 24 control log, 25 get ACL, 26 set ACL,
// 27 get and 28 set the new resources' ACL, 29 inject error, 30 enable, 31 disable,
// 32 start and 33 stop monitoring, 34 coordinator elected, 35 start and 36 stop a match set.
const uint8_t rmi_proc_flags[5][RMI_PROC_TYPES] = {
    {},
    //  0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36
    {0, V, X, 0, 0, 0, 0, 0, X, X, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, X, 0, 0, V, V, V, 0, 0, V, V, X, X, V, V, V, V, V, V, V, 0, 0, 0, 0, V, V, V, V, 0, X, X, X, X, V, X, X},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, V, V, V, V, V, V, V, V, V, 0, 0, V, X, X, X, X, 0, 0, 0},
    {},
};
