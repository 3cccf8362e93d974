// The error table: one row per kind of error-log record, with the catalog numbers (set 2)
// of its description and of each detail's label. A detail's number is its row's
// description number plus its position.
#include "resmond_log.h"

namespace {

// Constant data that drives the packing of error-log records. A caller names a row, and rsm_record
// walks that row's detail array, taking one variable argument per entry and advancing through its
// buffer by the entry's length. The order, type and length of the entries are therefore a contract
// with the calls that record the row, which the compiler does not check. Changing an array means
// changing those calls with it.
constexpr int kSet = 2;
constexpr fc_err_detail_type_t HEX = FC_ERROR_DETAIL_HEX;
constexpr fc_err_detail_type_t DEC = FC_ERROR_DETAIL_DEC;
// The type decides how rsm_record reads the argument: TXT takes a string pointer, while HEX and
// DEC both take an unsigned value, so swapping those two leaves the packing unchanged.
constexpr fc_err_detail_type_t TXT = FC_ERROR_DETAIL_ALPHA;

// The first member is the detail's size in bytes. Numeric details use 4, because rsm_record copies
// a 32-bit value and then advances by this size.
const fc_err_detail_t d_stop[] = {{4, kSet, 6, "Number of command that stopped the daemon", DEC}};
const fc_err_detail_t d_log_changed[] = {{80, kSet, 13, "File name", TXT}};
const fc_err_detail_t d_bad_arg[] = {{16, kSet, 28, "Incorrect command argument", TXT}};
// Matches the argument order of log_assert: value1 at offset 0, value2 at 4 and the text at 8, 88
// bytes in all.
const fc_err_detail_t d_internal[] = {{4, kSet, 32, "Error data 1", HEX},
                                      {4, kSet, 33, "Error data 2", HEX},
                                      {80, kSet, 34, "Error data 3", TXT}};
const fc_err_detail_t d_user[] = {{4, kSet, 38, "The user ID under which the DIZ daemon was executed", DEC}};
// A text of length 16 keeps at most 15 characters of the call name, since rsm_record leaves the
// last byte zero as terminator.
const fc_err_detail_t d_syscall[] = {{4, kSet, 43, "System call error number", DEC},
                                     {16, kSet, 44, "System call name", TXT}};
// At 100 bytes this is the largest record, with room for 99 characters. A row's lengths together
// must stay within the 256-byte detail buffer of rsm_record.
const fc_err_detail_t d_cdb_open[] = {{100, kSet, 48, "Configuration Database", TXT}};
const fc_err_detail_t d_cdb_error[] = {{100, kSet, 51, "Configuration Database", TXT}};
const fc_err_detail_t d_cdb_vers[] = {{4, kSet, 54, "Error number", DEC},
                                      {80, kSet, 55, "Configuration Database version file name", TXT}};
// Takes five arguments: the numbers land at offsets 0, 4, 8 and 12 and the name at 16, for a total
// of 96 bytes.
const fc_err_detail_t d_rmdef[] = {{4, kSet, 57, "Error number", DEC},
                                   {4, kSet, 58, "System call error number", DEC},
                                   {4, kSet, 59, "Error line", DEC},
                                   {4, kSet, 60, "Error position", DEC},
                                   {80, kSet, 61, "Resource manager name", TXT}};
// Paths longer than 79 characters are cut at the end, so the record may lack the file's own name.
const fc_err_detail_t d_deflog[] = {{4, kSet, 64, "Error number", DEC}, {80, kSet, 65, "Default log file name", TXT}};
const fc_err_detail_t d_rundir[] = {{4, kSet, 67, "Error number", DEC}, {80, kSet, 68, "Run directory name", TXT}};
const fc_err_detail_t d_lock[] = {{4, kSet, 70, "Error number", DEC}, {80, kSet, 71, "Lock file name", TXT}};
const fc_err_detail_t d_rmstart[] = {{4, kSet, 73, "Exit status of start command", DEC},
                                     {4, kSet, 74, "Signal number", DEC},
                                     {80, kSet, 75, "Resource manager name", TXT}};
const fc_err_detail_t d_shmkey[] = {{4, kSet, 78, "Error number", DEC}, {80, kSet, 79, "Key file name", TXT}};
const fc_err_detail_t d_shmdump[] = {{4, kSet, 81, "Error number", DEC}, {80, kSet, 82, "Dump file name", TXT}};
const fc_err_detail_t d_shm[] = {{4, kSet, 84, "Shared memory ID", DEC},
                                 {80, kSet, 85, "Name of file containing copy of shared memory", TXT}};
const fc_err_detail_t d_msgtrace[] = {{4, kSet, 89, "Error number", DEC},
                                      {80, kSet, 90, "Message trace file name", TXT}};
const fc_err_detail_t d_trace[] = {{4, kSet, 92, "Trace error number", DEC}, {80, kSet, 93, "Trace argument", TXT}};
// Each name keeps at most 7 characters.
const fc_err_detail_t d_port[] = {{8, kSet, 97, "Service name", TXT}, {8, kSet, 98, "Protocol name", TXT}};

// Takes the count from the array's type, so number_detail follows when an entry is added or
// removed; a plain pointer would not compile.
template <size_t N> constexpr int count(const fc_err_detail_t (&)[N]) { return static_cast<int>(N); }

} // namespace

// Rows are found by position, so their order must match the RSM_ row numbers, and inserting a row
// shifts those behind it. The informational rows come first because rsm_record classes rows up to
// RSM_INFO_2_ST as state and later ones as errors. Rows with a count of 0 take no arguments and
// are logged with a null detail pointer. Too many initializers fail to compile, but too few leave
// zeroed rows at the end.
const fc_err_tbl_t fc_errtbl_resmond[RSM_ERRTBL_ROWS] = {
    {0, "RESMOND_INFO_0_ST", kSet, 1, "The daemon is started.", 0, nullptr},
    {0, "RESMOND_INFO_1_ST", kSet, 5, "The daemon is stopped.", count(d_stop), d_stop},
    {0, "RESMOND_INFO_2_ST", kSet, 12, "The default log file has been changed.", count(d_log_changed), d_log_changed},
    {0, "RESMOND_2610_100_ER", kSet, 27, "Incorrect command argument detected.", count(d_bad_arg), d_bad_arg},
    {0, "RESMOND_2610_101_ER", kSet, 31, "Internal error.", count(d_internal), d_internal},
    {0, "RESMOND_2610_102_ER", kSet, 37, "Cannot execute with the current user ID.", count(d_user), d_user},
    {0, "RESMOND_2610_103_ER", kSet, 42, "Unexpected system call error.", count(d_syscall), d_syscall},
    {0, "RESMOND_2610_104_ER", kSet, 47, "Cannot open the Configuration Database.", count(d_cdb_open), d_cdb_open},
    {0, "RESMOND_2610_105_ER", kSet, 50, "Error in the Configuration Database.", count(d_cdb_error), d_cdb_error},
    {0, "RESMOND_2610_106_ER", kSet, 53, "Cannot create Configuration Database version file.", count(d_cdb_vers),
     d_cdb_vers},
    {0, "RESMOND_2610_107_ER", kSet, 56, "Error in a Resource Manager definition file.", count(d_rmdef), d_rmdef},
    {0, "RESMOND_2610_108_ER", kSet, 63, "Cannot create default log file.", count(d_deflog), d_deflog},
    {0, "RESMOND_2610_109_ER", kSet, 66, "Cannot create run directory.", count(d_rundir), d_rundir},
    {0, "RESMOND_2610_110_ER", kSet, 69, "Cannot create lock file.", count(d_lock), d_lock},
    {0, "RESMOND_2610_111_ER", kSet, 72, "Cannot start resource manager.", count(d_rmstart), d_rmstart},
    {0, "RESMOND_2610_112_ER", kSet, 77, "Cannot create shared memory key file.", count(d_shmkey), d_shmkey},
    {0, "RESMOND_2610_113_ER", kSet, 80, "Cannot create shared memory dump file.", count(d_shmdump), d_shmdump},
    {0, "RESMOND_2610_114_ER", kSet, 83, "Error in shared memory.", count(d_shm), d_shm},
    {0, "RESMOND_2610_115_ER", kSet, 88, "Cannot create message trace file.", count(d_msgtrace), d_msgtrace},
    {0, "RESMOND_2610_116_ER", kSet, 91, "Trace error.", count(d_trace), d_trace},
    {0, "RESMOND_2610_117_ER", kSet, 96, "Cannot obtain service port number.", count(d_port), d_port},
    {0, "RESMOND_2610_118_ER", kSet, 101, "Not responding to Group Services.", 0, nullptr},
};
