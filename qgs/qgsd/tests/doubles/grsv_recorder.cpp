// The record of what the lower layers told, and the hooks of the programs that time or act
// on the broadcast layer's news.
#include <grsv_recorder.h>

std::vector<std::string> &grsv_recorded_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string (*grsv_recorder_suffix)() = nullptr;
void (*grsv_recorder_news_hook)(const std::string &) = nullptr;
