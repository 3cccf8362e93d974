// The level of every catalog message: 0 always written, 1 informational (-i), 2 debug
// (-d). Set once at start-up, before anything is logged.
#include <tpsv_globals.h>
#include <tpsv_log.h>

namespace {

struct Range {
    short first, last;
};

constexpr Range kAlways[] = {
    {501, 503}, {506, 506}, {509, 509}, {512, 515}, {528, 529}, {537, 539}, {551, 557}, {560, 561}, {565, 565},
    {570, 571}, {573, 574}, {576, 576}, {581, 581}, {586, 590}, {593, 595}, {597, 598}, {601, 602}, {616, 616},
    {618, 624}, {626, 626}, {645, 647}, {649, 652}, {661, 662}, {666, 666}, {669, 670}, {672, 673}, {675, 675},
    {678, 683}, {687, 689}, {692, 705}, {707, 713}, {715, 743}, {746, 746}, {748, 764}, {766, 772}, {774, 787},
    {790, 813}, {815, 816}, {818, 831}, {836, 837}, {846, 871}, {873, 895},
};

constexpr Range kInformational[] = {
    {504, 505}, {507, 508}, {510, 511}, {516, 527}, {530, 536}, {540, 542}, {544, 550}, {582, 582}, {585, 585},
    {604, 615}, {627, 627}, {644, 644}, {648, 648}, {654, 660}, {671, 671}, {674, 674}, {691, 691}, {706, 706},
    {714, 714}, {744, 745}, {747, 747}, {788, 789}, {872, 872},
};

} // namespace

void print_level_init()
{
    for (int n = 1; n <= 895; ++n)
        msglvl[n] = 2;
    for (const Range &r : kInformational)
        for (int n = r.first; n <= r.last; ++n)
            msglvl[n] = 1;
    for (const Range &r : kAlways)
        for (int n = r.first; n <= r.last; ++n)
            msglvl[n] = 0;
}
