// The template table of the daemon's error-log entries, indexed by tpsv_errtbl_index:
// label, description and detail fields of each. Catalog set 4 holds the descriptions and
// field labels of the failure data capture catalog; the defaults here are what the
// entries show without it. The templates without fields belong to the start-up scripts
// and tools of the same subsystem.
#include <tpsv_errlog.h>

namespace {

// The number in an array's name is the index of its template: d7 belongs to TS_LONGLINE_ER, index
// 7, and a gap such as d25 is a template without fields. A field gives its length in bytes,
// catalog set, message number, default label and display format. Label numbers run on from 1000 to
// 1115 across the arrays, clear of the descriptions' 1 to 89 in the same set, so a new field takes
// 1116 rather than shifting those after it.
const fc_err_detail_t d7[] = {
    {100, 4, 1000, "Velkaro daemon configuration file", FC_ERROR_DETAIL_ALPHA},
};
// One path fills all of TPSV_ERRLOG_DETAIL_MAX. A second field could only be added by shortening
// this one, since print_errlog drops what lies past byte 100.
const fc_err_detail_t d8[] = {
    {100, 4, 1001, "See following file for more information", FC_ERROR_DETAIL_ALPHA},
};
// The name must be zero-padded to 100 bytes, as ErrText<100> does: print_errlog copies the full
// given length, not up to the terminator.
const fc_err_detail_t d9[] = {
    {100, 4, 1002, "Network name that was duplicated", FC_ERROR_DETAIL_ALPHA},
};
// The widths 10 + 45 + 45 use the buffer exactly. Widening one field would push the end of the run
// directory past byte 100, where it is cut. A log path of more than 45 characters loses its tail.
const fc_err_detail_t d10[] = {
    {10, 4, 1003, "Velkaro daemon started by:", FC_ERROR_DETAIL_ALPHA},
    {45, 4, 1004, "Velkaro daemon log file location", FC_ERROR_DETAIL_ALPHA},
    {45, 4, 1005, "Velkaro daemon run directory", FC_ERROR_DETAIL_ALPHA},
};
// A single text of 40 bytes; the caller's length argument has to be 40 as well, so that the packed
// bytes agree with the template.
const fc_err_detail_t d11[] = {
    {40, 4, 1006, "Velkaro daemon stopped by:", FC_ERROR_DETAIL_ALPHA},
};
// The entry carries the path of the list, not the node numbers, so the file has to outlive the
// call for a reader to follow it.
const fc_err_detail_t d12[] = {
    {100, 4, 1007, "File containing down node numbers and associated REFERENCE CODE", FC_ERROR_DETAIL_ALPHA},
};
// Same layout as d12 under its own label number, so the up and down texts can be translated
// separately.
const fc_err_detail_t d13[] = {
    {100, 4, 1008, "File containing up node numbers and associated REFERENCE CODE", FC_ERROR_DETAIL_ALPHA},
};
// The path is cut to 40 bytes; a longer one shows only its beginning.
const fc_err_detail_t d14[] = {
    {40, 4, 1009, "Path used for creating inter-process communication key", FC_ERROR_DETAIL_ALPHA},
};
// The key is shown in hexadecimal, the size in decimal. print_errlog copies four bytes from the
// given pointer, so a 64-bit size must first be narrowed to an int: on a big-endian machine its
// first four bytes would be the upper half.
const fc_err_detail_t d15[] = {
    {4, 4, 1010, "The key parameter value", FC_ERROR_DETAIL_HEX},
    {4, 4, 1011, "The number of bytes of requested shared memory", FC_ERROR_DETAIL_DEC},
};
// errno has to be saved in an int right after the failing call, before other library calls can
// change it, and that int's address passed as the second field.
const fc_err_detail_t d16[] = {
    {4, 4, 1012, "The key parameter value", FC_ERROR_DETAIL_HEX},
    {4, 4, 1013, "The errno value", FC_ERROR_DETAIL_DEC},
};
// Here the first number is the segment's identifier in decimal, unlike d15, whose first number is
// the key in hexadecimal.
const fc_err_detail_t d17[] = {
    {4, 4, 1014, "The shared memory identifier", FC_ERROR_DETAIL_DEC},
    {4, 4, 1015, "The number of bytes of requested shared memory", FC_ERROR_DETAIL_DEC},
};
// The text takes bytes 0 to 9 and the number bytes 10 to 13. No alignment padding goes between
// fields, so a struct laid over the buffer would not match.
const fc_err_detail_t d18[] = {
    {10, 4, 1016, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1017, "The duplicated node number", FC_ERROR_DETAIL_DEC},
};
// Same widths and labels as d18 and d20 but separate message numbers; a change of layout or
// wording has to be made in all three and in the catalog.
const fc_err_detail_t d19[] = {
    {10, 4, 1018, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1019, "The duplicated node number", FC_ERROR_DETAIL_DEC},
};
// An adapter type of exactly 10 characters fills its field without a terminating zero, so the
// bytes must be read by length, not as a C string.
const fc_err_detail_t d20[] = {
    {10, 4, 1020, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1021, "The duplicated node number", FC_ERROR_DETAIL_DEC},
};
const fc_err_detail_t d21[] = {
    {4, 4, 1022, "The node number where IP address duplication occurs", FC_ERROR_DETAIL_DEC},
    {15, 4, 1023, "The duplicated IP address", FC_ERROR_DETAIL_ALPHA},
};
// The order is node, then address, as in d21 and d23; swapping the caller's arguments would make
// the first four address characters show as a node number.
const fc_err_detail_t d22[] = {
    {4, 4, 1024, "The node number where IP address duplication occurs", FC_ERROR_DETAIL_DEC},
    {15, 4, 1025, "The duplicated IP address", FC_ERROR_DETAIL_ALPHA},
};
// Third of the address-duplicate layouts; keep it in step with d21 and d22.
const fc_err_detail_t d23[] = {
    {4, 4, 1026, "The node number where IP address duplication occurs", FC_ERROR_DETAIL_DEC},
    {15, 4, 1027, "The duplicated IP address", FC_ERROR_DETAIL_ALPHA},
};
// The order is the reverse of d21 to d23: the address comes first and the node number sits at
// bytes 15 to 18.
const fc_err_detail_t d24[] = {
    {15, 4, 1028, "The IP address in dot notation", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1029, "The node number where this IP address is on", FC_ERROR_DETAIL_DEC},
};
// The reason always occupies 60 bytes, even when short, because the errno value is expected at
// byte 60. Passing a shorter length would move the number down into the text's place.
const fc_err_detail_t d26[] = {
    {60, 4, 1030, "Daemon can not open socket because of following reason", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1031, "System errno value", FC_ERROR_DETAIL_DEC},
};
// The d26 layout followed by the port at byte 64, 68 bytes in all. The port is passed as a 4-byte
// int, not as the 2-byte value of a socket address.
const fc_err_detail_t d27[] = {
    {60, 4, 1032, "Daemon can not open socket because of following reason", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1033, "System errno value", FC_ERROR_DETAIL_DEC},
    {4, 4, 1034, "The port number used by Velkaro daemon", FC_ERROR_DETAIL_DEC},
};
// Filled by record_logfile_error, which copies at most 100 bytes of the path into a cleared
// buffer. A path of 100 or more characters therefore arrives cut and without a terminator.
const fc_err_detail_t d28[] = {
    {100, 4, 1035, "The name of the log file daemon attempts to open", FC_ERROR_DETAIL_ALPHA},
};
// The text is the name that was looked up, so that an administrator can compare it with the
// entries of /etc/services.
const fc_err_detail_t d29[] = {
    {40, 4, 1036, "The service name used as search key to query /etc/services", FC_ERROR_DETAIL_ALPHA},
};
// Names the thread and not the error: there is no errno field, so the cause has to be reported
// elsewhere, such as in a log message.
const fc_err_detail_t d31[] = {
    {40, 4, 1037, "The thread for which an attributes object can not be created", FC_ERROR_DETAIL_ALPHA},
};
// Same shape as d31, for the later step: the attributes object exists but the thread itself could
// not be made.
const fc_err_detail_t d32[] = {
    {40, 4, 1038, "The thread that can not be created", FC_ERROR_DETAIL_ALPHA},
};
// The text is the run directory, which tpsv_assert_errlog hands to the library itself instead of
// going through print_errlog.
const fc_err_detail_t d34[] = {
    {40, 4, 1039, "Core file location", FC_ERROR_DETAIL_ALPHA},
};
// The name is at byte 0, the offset at 10 and the address at 14, for 29 bytes. The address is the
// expected one, so an entry of this template shows what the configuration wanted.
const fc_err_detail_t d35[] = {
    {10, 4, 1040, "Adapter interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1041, "Adapter offset", FC_ERROR_DETAIL_DEC},
    {15, 4, 1042, "Adapter expected IP address", FC_ERROR_DETAIL_ALPHA},
};
// Describes the remote adapter that went silent, not the local one: both the address and the node
// number are the neighbour's.
const fc_err_detail_t d36[] = {
    {15, 4, 1043, "The IP address of the faulty adapter", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1044, "Node number where the adapter is located", FC_ERROR_DETAIL_DEC},
};
// Whole seconds, so a delay under one second would show as 0.
const fc_err_detail_t d37[] = {
    {4, 4, 1045, "A heartbeat is late by the following number of seconds", FC_ERROR_DETAIL_DEC},
};
// Same widths as d35, but the address is the adapter's own and not an expected value.
const fc_err_detail_t d39[] = {
    {10, 4, 1046, "Adapter interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1047, "Adapter offset", FC_ERROR_DETAIL_DEC},
    {15, 4, 1048, "Adapter IP address", FC_ERROR_DETAIL_ALPHA},
};
// The lateness is in whole seconds and starts at byte 15, right after the unterminated address.
const fc_err_detail_t d40[] = {
    {15, 4, 1049, "Presumed source of the corrupted message", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1050, "Number of seconds this message was late", FC_ERROR_DETAIL_DEC},
};
// The count means nothing without its interval: 30 failures in 10 seconds is three a second, in
// 600 seconds one in twenty.
const fc_err_detail_t d41[] = {
    {4, 4, 1051, "Interval length in seconds", FC_ERROR_DETAIL_DEC},
    {4, 4, 1052, "Number of messages that failed authentication during above interval", FC_ERROR_DETAIL_DEC},
};
// Only the file's name is recorded here; the details stay in the file.
const fc_err_detail_t d42[] = {
    {100, 4, 1053, "See following file for more details", FC_ERROR_DETAIL_ALPHA},
};
// Holds the path of the file and nothing of its contents.
const fc_err_detail_t d43[] = {
    {100, 4, 1054, "File that could not be processed", FC_ERROR_DETAIL_ALPHA},
};
// Repeats the layout of d39 with its own label numbers, so code that fills one can fill the other
// with the same field lengths.
const fc_err_detail_t d44[] = {
    {10, 4, 1055, "Adapter interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1056, "Adapter offset", FC_ERROR_DETAIL_DEC},
    {15, 4, 1057, "Adapter IP address", FC_ERROR_DETAIL_ALPHA},
};
// The whole detail buffer goes to the path, which leaves no room for an errno field.
const fc_err_detail_t d45[] = {
    {100, 4, 1058, "Name of the configuration file the daemon can not open", FC_ERROR_DETAIL_ALPHA},
};
// The units differ: the first field is in seconds, the last in milliseconds. A stretch of 12
// seconds is 12 in the one and 12000 in the other.
const fc_err_detail_t d51[] = {
    {4, 4, 1059, "Number of seconds where main thread made no progress", FC_ERROR_DETAIL_DEC},
    {4, 4, 1060, "Number of page faults with disk I/O during period", FC_ERROR_DETAIL_DEC},
    {4, 4, 1061, "Interval in milliseconds where page faults occurred", FC_ERROR_DETAIL_DEC},
};
// Both values are in milliseconds, so their ratio is the CPU share: 4500 over 5000 is 90 percent
// of one processor.
const fc_err_detail_t d52[] = {
    {4, 4, 1062, "CPU usage in milliseconds", FC_ERROR_DETAIL_DEC},
    {4, 4, 1063, "Interval in milliseconds where CPU usage was measured", FC_ERROR_DETAIL_DEC},
};
// The 5 seconds are fixed in the label and are not a field, so a change of the counting period
// must change this text and its catalog entry. The two counts start at bytes 15 and 19.
const fc_err_detail_t d53[] = {
    {15, 4, 1064, "Presumed source of the corrupted message", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1065, "Number of invalid messages received in the past 5 seconds", FC_ERROR_DETAIL_DEC},
    {4, 4, 1066, "Total number of invalid messages received", FC_ERROR_DETAIL_DEC},
};
// Addresses take 16 bytes here, not 15 as in the templates above, so a dotted IPv4 address keeps a
// terminator. The caller's buffer must be ErrText<16>: giving length 16 with a 15-byte text would
// read past its end.
const fc_err_detail_t d54[] = {
    {10, 4, 1067, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {16, 4, 1068, "Actual address", FC_ERROR_DETAIL_ALPHA},
    {16, 4, 1069, "Expected boot-time address", FC_ERROR_DETAIL_ALPHA},
};
// The address comes before the interface name, the opposite of d54, and is again 16 bytes wide.
const fc_err_detail_t d55[] = {
    {16, 4, 1070, "Address in Velkaro configuration", FC_ERROR_DETAIL_ALPHA},
    {10, 4, 1071, "Interface name assigned by Velkaro", FC_ERROR_DETAIL_ALPHA},
};
// Only the first ignored network is named. The second field is the limit, not the number of
// networks found or dropped.
const fc_err_detail_t d56[] = {
    {48, 4, 1072, "The first network to be ignored", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1073, "Maximum number of networks allowed", FC_ERROR_DETAIL_DEC},
};
// The first two fields are read together: the exit value counts only when the signal number is 0.
// The interface name starts at byte 16 and the pathname at 36, for 86 bytes, so a pathname longer
// than 50 characters is cut.
const fc_err_detail_t d57[] = {
    {4, 4, 1074, "Exit value, if not terminated with a signal", FC_ERROR_DETAIL_DEC},
    {4, 4, 1075, "Signal number (0: no signal)", FC_ERROR_DETAIL_DEC},
    {4, 4, 1076, "Core file created (1: core file; 0: no core file)", FC_ERROR_DETAIL_DEC},
    {4, 4, 1077, "Process PID", FC_ERROR_DETAIL_DEC},
    {20, 4, 1078, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {50, 4, 1079, "Pathname of NIM executable file", FC_ERROR_DETAIL_ALPHA},
};
// Two error codes are kept apart, the system's errno and the library's own. The function name
// starts at byte 8 and the interface name at 58.
const fc_err_detail_t d58[] = {
    {4, 4, 1080, "Errno value", FC_ERROR_DETAIL_DEC},
    {4, 4, 1081, "Error code from netmon library", FC_ERROR_DETAIL_DEC},
    {50, 4, 1082, "Function name in library that presented a problem", FC_ERROR_DETAIL_ALPHA},
    {20, 4, 1083, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// The descriptions and values are generic, so their meaning depends on the caller. Description 1
// has only 10 bytes and Description 2 has 30; a longer text belongs in the second.
const fc_err_detail_t d59[] = {
    {20, 4, 1084, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {10, 4, 1085, "Description 1", FC_ERROR_DETAIL_ALPHA},
    {30, 4, 1086, "Description 2", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1087, "Value 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 1088, "Value 2", FC_ERROR_DETAIL_DEC},
};
// The message's number precedes the receiver's. The two would differ in such an entry, and the
// originator's text tells which sender to look at.
const fc_err_detail_t d75[] = {
    {4, 4, 1089, "Message instance number", FC_ERROR_DETAIL_DEC},
    {4, 4, 1090, "Recipient's instance number", FC_ERROR_DETAIL_DEC},
    {50, 4, 1091, "Originator of message", FC_ERROR_DETAIL_ALPHA},
};
// 70 + 4 + 20 makes 94 bytes, so one more 4-byte number would fit and a second would be cut to two
// bytes.
const fc_err_detail_t d77[] = {
    {70, 4, 1092, "Thread which was blocked", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1093, "Interval in seconds during which process was blocked", FC_ERROR_DETAIL_DEC},
    {20, 4, 1094, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// The level runs from 1, serious, to 3, information, so a smaller number is worse. Error data 1
// and 2 sit at bytes 64 and 68, after the fixed 60-byte text; the total is 92.
const fc_err_detail_t d78[] = {
    {4, 4, 1095, "Error level (1: serious  2: error  3: info) ", FC_ERROR_DETAIL_DEC},
    {60, 4, 1096, "Error detailed information", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1097, "Error data 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 1098, "Error data 2", FC_ERROR_DETAIL_DEC},
    {20, 4, 1099, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// Same widths as d78, but the first number is a direction flag, 1 for read and 0 for write, and
// not a level.
const fc_err_detail_t d79[] = {
    {4, 4, 1100, "1: read operation   0: write operation", FC_ERROR_DETAIL_DEC},
    {60, 4, 1101, "Error detailed information", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1102, "Error data 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 1103, "Error data 2", FC_ERROR_DETAIL_DEC},
    {20, 4, 1104, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// Same widths again; 1 stands for incoming and 0 for outgoing traffic. A caller that picks the
// wrong one of d78, d79 and d80 still fits the layout, so only the meaning of the first number
// would be wrong.
const fc_err_detail_t d80[] = {
    {4, 4, 1105, "1: input traffic   0: output traffic", FC_ERROR_DETAIL_DEC},
    {60, 4, 1106, "Error detailed information", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 1107, "Error data 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 1108, "Error data 2", FC_ERROR_DETAIL_DEC},
    {20, 4, 1109, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// The first two fields are raw enum values, so renumbering nim_message_stat_t or nim_msg_type_t
// changes how older entries read. The message's protocol version counts only if there was no
// error; compare it with the daemon's version in the next field.
const fc_err_detail_t d81[] = {
    {4, 4, 1110, "Last error (nim_message_stat_t)", FC_ERROR_DETAIL_DEC},
    {4, 4, 1111, "Last packet type (nim_msg_type_t)", FC_ERROR_DETAIL_DEC},
    {4, 4, 1112, "Number of errors", FC_ERROR_DETAIL_DEC},
    {4, 4, 1113, "Message protocol version (if no error)", FC_ERROR_DETAIL_DEC},
    {4, 4, 1114, "Daemon protocol version", FC_ERROR_DETAIL_DEC},
    {20, 4, 1115, "Interface name", FC_ERROR_DETAIL_ALPHA},
};

} // namespace

// Rows must stand in the order of tpsv_errtbl_index, because template_of indexes by position and
// the label is not checked. The description's message number is the index plus one: TS_ASSERT_EM
// is 34 and uses 35. A surplus row fails to compile, but a missing one leaves a zeroed row at the
// end and shifts those after the gap. The last two values are the field count and array, which
// must agree; 0 goes with nullptr. The header's extern declaration gives this const table external
// linkage.
const fc_err_tbl_t fc_errtbl_tpsv[TS_TEMPLATE_COUNT] = {
    {0, "TS_DCECRED_ER", 4, 1, "Cannot start. Cannot obtain the security credentials of the daemon", 0, nullptr},
    {0, "TS_KEYS_ER", 4, 2, "Cannot start. Cannot read the security keys of the daemon", 0, nullptr},
    {0, "TS_AUTHMETH_ER", 4, 3, "Cannot start. Cannot determine the authentication method in use", 0, nullptr},
    {0, "TS_SYSPAR_ER", 4, 4, "Cannot start. Cannot determine the system partition name", 0, nullptr},
    {0, "TS_QV_DIR_ER", 4, 5, "Cannot start. Cannot create or access the run directory", 0, nullptr},
    {0, "TS_QDL_ER", 4, 6, "Cannot start. Cannot read the cluster configuration", 0, nullptr},
    {0, "TS_CWSADDR_ER", 4, 7, "Cannot start. Cannot determine the address of the control workstation", 0, nullptr},
    {0, "TS_LONGLINE_ER", 4, 8, "Cannot start. Configuration line too long", 1, d7},
    {0, "TS_CMDFLAG_ER", 4, 9, "Cannot start. Command-line flag incorrect", 1, d8},
    {0, "TS_DUPNETNAME_ER", 4, 10, "Cannot start/refresh: duplicated network name", 1, d9},
    {0, "TS_START_ST", 4, 11, "Velkaro daemon started", 3, d10},
    {0, "TS_STOP_ST", 4, 12, "Velkaro daemon stopped", 1, d11},
    {0, "TS_NODEDOWN_EM", 4, 13, "Remote nodes down", 1, d12},
    {0, "TS_NODEUP_ST", 4, 14, "Remote down nodes came back up", 1, d13},
    {0, "TS_SHMEMKEY_ER", 4, 15, "Cannot start. Cannot get inter-process communication key for shared memory segments", 1, d14},
    {0, "TS_SHMGET_ER", 4, 16, "Cannot start. Cannot get a shared memory segment", 2, d15},
    {0, "TS_SEMGET_ER", 4, 17, "Cannot start. Cannot get or initialize a semaphore", 2, d16},
    {0, "TS_SHMAT_ER", 4, 18, "Cannot start. Cannot attach to a shared memory segment", 2, d17},
    {0, "TS_QVNODEDUP_ER", 4, 19, "Cannot start or refresh. Node number duplicated in configuration file", 2, d18},
    {0, "TS_MVNODEDUP_ER", 4, 20, "Cannot start or refresh. Node number duplicated in configuration file", 2, d19},
    {0, "TS_ZTNODEDUP_ER", 4, 21, "Cannot start or refresh. Node number duplicated in configuration file", 2, d20},
    {0, "TS_QVIPDUP_ER", 4, 22, "Cannot start or refresh. IP address duplicated in configuration file", 2, d21},
    {0, "TS_MVIPDUP_ER", 4, 23, "Cannot start or refresh. IP address duplicated in configuration file", 2, d22},
    {0, "TS_ZTIPDUP_ER", 4, 24, "Cannot start or refresh. IP address duplicated in configuration file", 2, d23},
    {0, "TS_IPADDR_ER", 4, 25, "Cannot start or refresh. Cannot convert an IP address to number", 2, d24},
    {0, "TS_NODENUM_ER", 4, 26, "Cannot start. Cannot get local node number", 0, nullptr},
    {0, "TS_LSOCK_ER", 4, 27, "Cannot start. Cannot open listening socket for client connection", 2, d26},
    {0, "TS_RSOCK_ER", 4, 28, "Cannot start. Cannot open UDP socket for daemon communications", 3, d27},
    {0, "TS_LOGFILE_ER", 4, 29, "Cannot start or continue. Cannot open private log file", 1, d28},
    {0, "TS_SERVICE_ER", 4, 30, "Cannot start or refresh. No service entry in /etc/services", 1, d29},
    {0, "TS_IOCTL_ER", 4, 31, "Cannot retrieve network interface configuration using ioctl", 0, nullptr},
    {0, "TS_THATTR_ER", 4, 32, "Cannot start. Cannot create or destroy a thread attributes object", 1, d31},
    {0, "TS_THCREATE_ER", 4, 33, "Cannot start. A thread can not be created", 1, d32},
    {0, "TS_LIBERR_EM", 4, 34, "A library call of the daemon failed", 0, nullptr},
    {0, "TS_ASSERT_EM", 4, 35, "Velkaro daemon exit abnormally", 1, d34},
    {0, "TS_MISCFG_EM", 4, 36, "Local adapter misconfiguration detected", 3, d35},
    {0, "TS_DEATH_TR", 4, 37, "Contact with a neighboring adapter lost", 2, d36},
    {0, "TS_LATEHB_PE", 4, 38, "Late in sending heartbeat", 1, d37},
    {0, "TS_MIGRATE_ER", 4, 39, "Error encountered during migration-refresh operation", 0, nullptr},
    {0, "TS_UNS_SIN_TR", 4, 40, "Local adapter disabled after unstable singleton for long time", 3, d39},
    {0, "TS_SECURITY_ST", 4, 41, "Message authentication failure in Velkaro", 2, d40},
    {0, "TS_SECURITY2_ST", 4, 42, "More authentication failures during certain interval", 2, d41},
    {0, "TS_SECMODE_ER", 4, 43, "Local DCE security mode can not be verified", 1, d42},
    {0, "TS_SECKEY_ER", 4, 44, "Daemon was unable to read keys from keyfile", 1, d43},
    {0, "TS_LOC_DOWN_ST", 4, 45, "Possible malfunction on local adapter", 3, d44},
    {0, "TS_MACHLIST_ER", 4, 46, "Cannot start or refresh. Cannot open configuration file", 1, d45},
    {0, "TS_QVLOCAL_ER", 4, 47, "Local adapters missing in configuration file", 0, nullptr},
    {0, "TS_MVLOCAL_ER", 4, 48, "Local adapters missing in configuration file", 0, nullptr},
    {0, "TS_ZTLOCAL_ER", 4, 49, "Local adapters missing in configuration file", 0, nullptr},
    {0, "TS_REFRESH_ER", 4, 50, "Error encountered during refresh operation", 0, nullptr},
    {0, "TS_DMS_WARNING_ST", 4, 51, "The dead man switch of the node is about to expire", 0, nullptr},
    {0, "TS_THREAD_STUCK_ER", 4, 52, "Main thread blocked: exiting", 3, d51},
    {0, "TS_CPU_USE_ER", 4, 53, "Using too much CPU: exiting", 2, d52},
    {0, "TS_INVALIDMESG_ST", 4, 54, "Received large number of invalid messages", 3, d53},
    {0, "TS_FD_INVAL_ADDR_ST", 4, 55, "Missing or incorrect adapter address", 3, d54},
    {0, "TS_FD_INTFC_NAME_ST", 4, 56, "Adapter interface name missing", 2, d55},
    {0, "TS_OFF_LIMIT_ER", 4, 57, "Number of networks exceeds limit, extra networks ignored.", 2, d56},
    {0, "TS_NIM_DIED_ER", 4, 58, "NIM process died", 6, d57},
    {0, "TS_NIM_NETMON_ERROR_ER", 4, 59, "Error in netmon library", 4, d58},
    {0, "TS_NIM_OPEN_ERROR_ER", 4, 60, "Failed to open NIM connection", 5, d59},
    {0, "TS_CL_FATAL_GEN_ER", 4, 61, "The cluster start-up script met a fatal error", 0, nullptr},
    {0, "TS_CL_NO_TSTBL_ER", 4, 62, "The cluster start-up script found no topology table", 0, nullptr},
    {0, "TS_CL_CLINFO_ER", 4, 63, "The cluster start-up script cannot read the cluster information", 0, nullptr},
    {0, "TS_CL_CMDFAIL_ER", 4, 64, "A command run by the cluster start-up script failed", 0, nullptr},
    {0, "TS_CL_CLINFOFMT_ER", 4, 65, "The cluster information has a wrong format", 0, nullptr},
    {0, "TS_CL_INVCLINFO_ER", 4, 66, "The cluster information is not valid", 0, nullptr},
    {0, "TS_CL_CLREG_ER", 4, 67, "The cluster start-up script cannot read the cluster registry", 0, nullptr},
    {0, "TS_CL_NODENUM_ER", 4, 68, "The cluster start-up script cannot determine the node number", 0, nullptr},
    {0, "TS_CL_DUPINFO_ER", 4, 69, "The cluster information holds duplicate entries", 0, nullptr},
    {0, "TS_CL_CLREGWR_ER", 4, 70, "The cluster start-up script cannot write the cluster registry", 0, nullptr},
    {0, "TS_CL_INVTUNABLE_DE", 4, 71, "A tunable value of the cluster configuration is not valid; the default is used", 0, nullptr},
    {0, "TS_CL_MAXRINGS_DE", 4, 72, "The cluster configuration defines more networks than allowed", 0, nullptr},
    {0, "TS_CL_PTPENDPT_DE", 4, 73, "A point-to-point network of the cluster configuration has a wrong end point", 0, nullptr},
    {0, "TS_CL_PTPOFFSETS_DE", 4, 74, "The point-to-point networks of the cluster configuration use too many offsets", 0, nullptr},
    {0, "TS_CL_PTPADAPS_DE", 4, 75, "A point-to-point network of the cluster configuration has a wrong number of adapters", 0, nullptr},
    {0, "TS_DIFF_INST_NUM_ER", 4, 76, "Message received with different instance number\nVelkaro being shutdown to avoid false network partition.", 3, d75},
    {0, "TS_PORT_ER", 4, 77, "Cannot start. The port of the daemon is in use or not valid", 0, nullptr},
    {0, "TS_NIM_ERROR_STUCK_ER", 4, 78, "NIM thread blocked", 3, d77},
    {0, "TS_NIM_ERROR_INTERNAL_ER", 4, 79, "NIM internal error", 5, d78},
    {0, "TS_NIM_ERROR_RDWR_ER", 4, 80, "NIM read/write error", 5, d79},
    {0, "TS_NIM_ERROR_TRAF_ER", 4, 81, "NIM excessive packet traffic", 5, d80},
    {0, "TS_NIM_ERROR_MSG_ER", 4, 82, "Unexpected messages from NIM: restarting NIM", 6, d81},
    {0, "TS_UNSUPPORT_SYS_ER", 4, 83, "Cannot start. The operating system level is not supported", 0, nullptr},
    {0, "TS_SYNTAX_ER", 4, 84, "A command of the daemon was called with a syntax error", 0, nullptr},
    {0, "TS_CONFIG_SYNTAX_ER", 4, 85, "The configuration has a syntax error", 0, nullptr},
    {0, "TS_FILE_ACCESS_ER", 4, 86, "A file needed by the daemon cannot be accessed", 0, nullptr},
    {0, "TS_EXEC_COMMAND_ER", 4, 87, "A command run for the daemon failed", 0, nullptr},
    {0, "TS_REPOSITORY_ER", 4, 88, "The configuration repository cannot be read", 0, nullptr},
    {0, "TS_KEYFILE_ER", 4, 89, "The key file of the daemon cannot be read or written", 0, nullptr},
};
