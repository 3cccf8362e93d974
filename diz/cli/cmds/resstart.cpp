// resstart: brings resources online, on the nodes its operands name; one of the commands that change
// resources operand by operand (mccli::family_main).
#include "mccli_cmd.h"

int main(int argc, char **argv)
{
    return mccli::family_main(argc, argv, {mccli::Change::kOnline, "D:ehiI:ko:r:s:tTV", MCCLI_SET_RESSTART, MC_SD_USAGE_ONLINE_ARG});
}
