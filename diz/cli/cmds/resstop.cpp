// resstop: takes resources offline (-z: as failed); one of the commands that change
// resources operand by operand (mccli::family_main).
#include "mccli_cmd.h"

int main(int argc, char **argv)
{
    return mccli::family_main(argc, argv, {mccli::Change::kOffline, "D:ehiI:ko:r:s:tTVz", MCCLI_SET_RESSTOP, MC_SD_USAGE_OFFLINE_ARG});
}
