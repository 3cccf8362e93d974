// The record of what the stand-ins were asked to do, and the stand-in of the client user
// check's cache, which the listening socket brings.
#include <grsv_standin_calls.h>

#include <grsv_supp_control.h>

void cleanup_user_authentication_cache()
{
    grsv_standin_calls().push_back("cleanup_user_authentication_cache");
}

std::vector<std::string> &grsv_standin_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string (*grsv_standin_suffix)() = nullptr;
void (*grsv_standin_news_hook)(const std::string &) = nullptr;
