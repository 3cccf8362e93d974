// The record that every double writes into.
#include "doubles.h"

namespace tpsv_doubles {

Calls &calls()
{
    static Calls c;
    return c;
}

} // namespace tpsv_doubles
