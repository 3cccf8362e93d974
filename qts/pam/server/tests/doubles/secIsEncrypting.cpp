// Double of the signing state: the unsigned mode unless the test says otherwise.
#include <tpsv_forward.h>
#include <tpsv_security.h>

#include "doubles.h"

int secIsEncrypting()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.encrypting_answer;
}
