#!/usr/bin/perl
# ZT::SRrc outside the harness, on the build tree's module: every return code name the
# module answers, against the value an independent reading of the registry interface's
# headers (sr_api.h, sr_types.h) gives for it, and the three kinds of answer with $!.
use strict;
use warnings;

use Errno qw(EINVAL ENOENT);
use Test::More;
use ZT::SRrc;

my $src = $ENV{ZT_SOURCE_DIR} or BAIL_OUT('ZT_SOURCE_DIR names the checkout');
my %header;
for my $h ("$src/registry/lib/api/include/sr_api.h", "$src/registry/lib/engine/include/sr_types.h") {
    open(my $f, '<', $h) or BAIL_OUT("$h: $!");
    while (<$f>) {
        next unless /^\s*#\s*define\s+(SR_\w+)\s+(-?\d+)\s*(?:\/\*.*)?$/;
        BAIL_OUT("$1 is $header{$1} and $2 in the headers") if exists $header{$1} && $header{$1} != $2;
        $header{$1} = $2;
    }
}

# The names of the return codes (all but SR_TRANSACTION_ABORTED, which has no value).
my @names = qw(
    SR_ACKNOWLEDGE SR_ALL_METADATA_INVALID SR_CANNOT_ALTER_KEY SR_CANNOT_MALLOC
    SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT SR_CANNOT_SET_ROW_CHANGE_FIELD SR_CANNOT_WRITE
    SR_COL_TYPE_ERROR SR_CONNECTION_LOST SR_CONNECTION_REFUSED SR_COULD_NOT_LOCK SR_COULD_NOT_UNLOCK
    SR_DIRECTORY_EXISTS SR_DIRECTORY_NOT_EMPTY SR_DOWN SR_DUPLICATE_COLUMN SR_DUPLICATE_ENTRY
    SR_DUPLICATE_HANDLE SR_DUPLICATE_KEY SR_ENTRY_EXISTS SR_FILE_LSEEK_ERROR SR_FILE_OPEN_ERROR
    SR_FILE_STAT_ERROR SR_FILE_WRITE_ERROR SR_ILLEGAL_FOREIGN_KEY SR_ILLEGAL_NAME
    SR_ILLEGAL_OPERATION SR_ILLEGAL_SELECTION_STRING SR_INCONSISTENT_FILE_COPIES
    SR_INVALID_BLOCKING_FLAG SR_INVALID_COLUMN SR_INVALID_DIRECTORY SR_INVALID_FORCE
    SR_INVALID_HANDLE SR_INVALID_KEY SR_INVALID_LOCKID SR_INVALID_MODE SR_INVALID_OP
    SR_INVALID_OPCODE SR_INVALID_OVERWRITE SR_INVALID_PATHNAME SR_INVALID_RECURSIVE
    SR_INVALID_RETURN_CODE SR_INVALID_ROW_INDEX SR_INVALID_SERVER_RESULT SR_INVALID_STORAGE
    SR_INVALID_TABLE_HANDLE SR_INVALID_TREE SR_IS_DELETED SR_KEY_EXPECTED SR_KEY_NOT_ESTABLISHED
    SR_KEY_NOT_FOUND SR_LOCK_RELEASED SR_MEMCPY_ERROR SR_MEMORY_ERROR SR_MEMORY_NOT_INITIALIZED
    SR_MEMORY_SYNC_ERROR SR_MMAP_ERROR SR_MUTEX_LOCK_FAILED SR_NOT_ENOUGH_MEMORY SR_NOT_IMPLEMENTED
    SR_NOT_IN_LOCK_SET SR_NO_COLUMN SR_NO_CONNECTION SR_NO_DATA SR_NO_DIRECTORY SR_NO_ENTRY
    SR_NO_PARENT SR_NO_PERMISSION SR_NO_PERMISSION_SO SR_NO_PERMISSION_TA SR_NO_SERVER
    SR_NO_SERVER_LIST SR_NO_SERVER_RESULT SR_NO_TABLE SR_NO_TABLE_FIRST SR_NO_TABLE_SECOND
    SR_NULL_PARAMETER SR_NULL_POINTER SR_OUTSTANDING_USERS SR_OUT_OF_LOCK_SET
    SR_PERSISTENT_UNDER_TRANSIENT SR_REPLIC_GENERAL_ERROR SR_REPLIC_LIST_CORRUPTED
    SR_REPLIC_NO_QUORUM SR_SERVER_LIST_MISMATCH SR_SERVER_LIST_SIZE_MISMATCH SR_SE_COULD_NOT_EVAL
    SR_SE_EXTRA_CHARS SR_SE_ILLEGAL_COLUMN_NAME SR_SE_ILLEGAL_NUMERIC_CONSTANT SR_SE_ILLEGAL_RANGE
    SR_SE_ILLEGAL_RANGE_LIST SR_SE_ILLEGAL_REGEX SR_SE_ILLEGAL_SELECTION_STRING
    SR_SE_ILLEGAL_STRING_CONSTANT SR_SE_INVALID_COMPARISON SR_SE_INVALID_OPERATOR
    SR_SE_INVALID_TYPE_VARIABLE SR_SE_NO_COLUMN SR_SE_NO_VAR_PARAMETER SR_SE_NULL_NUMERIC_CONSTANT
    SR_SE_NULL_STRING_CONSTANT SR_SE_UNMATCHING_PARENTHESIS SR_SE_UNMATCHING_TYPE_VARIABLE
    SR_SOCK_CONNECT_ERROR SR_SOCK_CREATE_ERROR SR_SUCCESS SR_TABLES_LOCKED SR_TABLE_EXISTS
    SR_TOPOLOGY_MISMATCH SR_TRANSIENT_SUBDIRECTORY SR_UNMAP_ERROR SR_UNMATCHING_SEARCH_PARAM
);
for my $name (@names) {
    $! = 99;
    my $value = ZT::SRrc::constant($name, 0);
    my $errno = $! + 0;
    ok(exists $header{$name}, "$name is in the headers");
    is_deeply([$value, $errno], [$header{$name}, 0], "$name is " . ($header{$name} // 'none'));
}
# Every return code the headers define is one the module answers.
my %answered = map { $_ => 1 } @names;
is_deeply([grep { !$answered{$_} } sort keys %header], [], 'no code of the headers is missing');

# [why, name, value, errno]
my @answers = (
    ['success', 'SR_SUCCESS', 0, 0],
    ['a code', 'SR_NULL_POINTER', 207, 0],
    ['a known name without a value', 'SR_TRANSACTION_ABORTED', 0, ENOENT],
    ['a name one letter short', 'SR_SUCCES', 0, EINVAL],
    ['a name in small letters', 'sr_success', 0, EINVAL],
    ['a name one letter long', 'SR_SUCCESSS', 0, EINVAL],
    ['a name that does not begin with S', 'XR_SUCCESS', 0, EINVAL],
    ['an empty name', '', 0, EINVAL],
);
for my $row (@answers) {
    my ($why, $name, $value, $errno) = @$row;
    $! = 99;
    my $got = ZT::SRrc::constant($name, 0);
    my $e = $! + 0;
    is_deeply([$got, $e], [$value, $errno], "$why: constant('$name')");
}
eval { ZT::SRrc::constant('SR_SUCCESS') };
is($@, "Usage: ZT::SRrc::constant(name,arg) at $0 line " . (__LINE__ - 1) . ".\n", 'the usage text');

done_testing();
