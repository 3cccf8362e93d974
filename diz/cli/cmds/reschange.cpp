// reschange: sets persistent attributes of resources, or of resource classes (-c); one
// of the commands that change resources operand by operand (mccli::family_main).
#include "mccli_cmd.h"

int main(int argc, char **argv)
{
    return mccli::family_main(argc, argv, {mccli::Change::kSet, "c:D:ehiI:ko:r:s:TV", MCCLI_SET_RESCHANGE, 0});
}
