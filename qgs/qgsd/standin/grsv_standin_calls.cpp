// The record of what the stand-ins were asked to do, and the hooks of the programs that
// time or act on the meta groups' news.
#include <grsv_standin_calls.h>

std::vector<std::string> &grsv_standin_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string (*grsv_standin_suffix)() = nullptr;
void (*grsv_standin_news_hook)(const std::string &) = nullptr;
