// resreset: resets resources; one of the commands that change
// resources operand by operand (mccli::family_main).
#include "mccli_cmd.h"

int main(int argc, char **argv)
{
    return mccli::family_main(argc, argv, {mccli::Change::kReset, "D:ehiI:ko:r:s:tTV", MCCLI_SET_RESRESET, MC_SD_USAGE_RESET_ARG});
}
