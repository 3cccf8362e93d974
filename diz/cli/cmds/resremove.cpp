// resremove: undefines resources, an operand's in one command group; one of the commands that change
// resources operand by operand (mccli::family_main).
#include "mccli_cmd.h"

int main(int argc, char **argv)
{
    return mccli::family_main(argc, argv, {mccli::Change::kUndefine, "D:ehiI:ko:r:s:TV", MCCLI_SET_RESREMOVE, MC_SD_USAGE_UNDEFINE_ARG});
}
