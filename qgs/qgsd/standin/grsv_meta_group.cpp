// Stand-in of the meta groups' recovery half: the broadcast layer's news that a group's
// recovery is over is only recorded (grsv_standin_calls) until the recovery lands.
#include <grsv_meta_group.h>

#include <string>

#include <grsv_standin_calls.h>

void MGRecovered(MGGroup *group)
{
    std::string text = "MGRecovered(" + std::string(group != nullptr ? group->getName().getText() : "") + ")";
    if (grsv_standin_suffix != nullptr)
        text += grsv_standin_suffix();
    grsv_standin_calls().push_back(std::move(text));
}
