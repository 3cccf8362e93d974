#!/usr/bin/perl
# The conversions every module shares, through ZT::TestConv's round trips: each row a
# Perl value, the C form it must take (where it shows) and the Perl value it must come
# back as, with the warnings it must draw; the expected values worked out by hand from
# the types' rules. Then the printer's lines and the bootstrap's version check, each in
# a perl of its own.
use strict;
use warnings;

# The helpers' folder beside this one (found without Cwd, whose abs_path memcheck
# faults in perl's own copy).
use File::Basename qw(dirname);
use lib dirname(__FILE__) . '/../lib';
use Test::More;
use ZTTestUtil;
use ZT::TestConv;

use constant {
    ZT_UNKNOWN => 0, ZT_NONE => 1, ZT_INT32 => 2, ZT_UINT32 => 3, ZT_INT64 => 4, ZT_UINT64 => 5,
    ZT_FLOAT32 => 6, ZT_FLOAT64 => 7, ZT_CHAR_PTR => 8, ZT_BINARY_PTR => 9, ZT_RSRC_HANDLE_PTR => 10,
    ZT_SD_PTR => 11, ZT_SBS_PTR => 12, ZT_INT32_ARRAY => 13, ZT_UINT32_ARRAY => 14, ZT_INT64_ARRAY => 15,
    ZT_UINT64_ARRAY => 16, ZT_FLOAT32_ARRAY => 17, ZT_FLOAT64_ARRAY => 18, ZT_CHAR_PTR_ARRAY => 19,
    ZT_BINARY_PTR_ARRAY => 20, ZT_RSRC_HANDLE_PTR_ARRAY => 21, ZT_SD_PTR_ARRAY => 22,
};

# A scalar's own slots, as the conversions test them.
use B ();
sub flags_of { my $f = B::svref_2object(\$_[0])->FLAGS; ($f & B::SVf_IOK() ? 'I' : '') . ($f & B::SVf_POK() ? 'P' : '') }

my $h = { type => ZT_INT32, value => 5 };

# ---- One value, Perl to C and back ---------------------------------------------------------
# [why, type, Perl value, status, expected Perl value (undef: none), warnings]
my @values = (
    ['int32 keeps its sign', ZT_INT32, -7, 0, -7, []],
    ['uint32 comes back as a decimal string', ZT_UINT32, 4294967295, 0, '4294967295', []],
    ['uint32 from a decimal string', ZT_UINT32, '4294967295', 0, '4294967295', []],
    ['uint32 keeps 32 bits of -1', ZT_UINT32, -1, 0, '4294967295', []],
    ['int64 -5 comes back as the string -5', ZT_INT64, -5, 0, '-5', []],
    ['a Perl integer given as int64', ZT_INT64, 7, 0, '7', []],
    ['int64 beyond 2^53 from its string', ZT_INT64, '-9223372036854775808', 0, '-9223372036854775808', []],
    ['uint64 at its maximum from its string', ZT_UINT64, '18446744073709551615', 0, '18446744073709551615', []],
    ['int64 from a string that holds no number', ZT_INT64, 'abc', 0, '0', []],
    ['float64 keeps its value', ZT_FLOAT64, 0.1, 0, 0.1, []],
    ['a string', ZT_CHAR_PTR, 'abc', 0, 'abc', []],
    ['an empty string', ZT_CHAR_PTR, '', 0, '', []],
    ['a binary of three bytes', ZT_BINARY_PTR, {length => 3, image => 'abc'}, 0, {length => 3, image => 'abc'}, []],
    ['a binary keeps its zero byte', ZT_BINARY_PTR, {length => 3, image => "a\0c"}, 0, {length => 3, image => "a\0c"}, []],
    ['a binary shorter than its image', ZT_BINARY_PTR, {length => 1, image => 'abc'}, 0, {length => 1, image => 'a'}, []],
    ['a binary longer than its image is refused', ZT_BINARY_PTR, {length => 5, image => 'abc'}, 1, undef,
     ['unpack_simple_value: value array not correct']],
    # A missing key reads as undefined, which perl's warnings name as such.
    ['a binary without its keys is empty', ZT_BINARY_PTR, {}, 0, {length => 0, image => ''}, [('Use of uninitialized value in subroutine entry') x 2]],
    ['a binary that is not a hash', ZT_BINARY_PTR, [3, 'abc'], 1, undef, ['unpack_simple_value: value array not correct']],
    ['a handle', ZT_RSRC_HANDLE_PTR, [0x1234, 5, 1, 2, 3, 4], 0, [0x1234, 5, 1, 2, 3, 4], []],
    ['a handle that is not an array', ZT_RSRC_HANDLE_PTR, 'h', 1, undef, ['unpack_simple_value: value array not correct']],
    ['structured data', ZT_SD_PTR, [{type => ZT_INT32, value => 5}, {type => ZT_CHAR_PTR, value => 'x'}], 0,
     [{type => ZT_INT32, value => 5}, {type => ZT_CHAR_PTR, value => 'x'}], []],
    ['empty structured data', ZT_SD_PTR, [], 0, [], []],
    ['structured data holding structured data does not come back', ZT_SD_PTR,
     [{type => ZT_SD_PTR, value => [$h]}], 0, undef, ['pack_sd: SDs cannont contain SDs or SD Arrays']],
    ['structured data whose element is no hash', ZT_SD_PTR, [5], 1, undef, ['unpack_sd: inner reference not hash']],
    ['structured data that is no array', ZT_SD_PTR, {}, 1, undef, ['unpack_sd: input reference not array']],
    ['an element without a type', ZT_SD_PTR, [{value => 5}], 1, undef,
     ['Use of uninitialized value in subroutine entry', 'unpack_value_t: unsupported data type 0']],
    ['zt_none is not taken from Perl', ZT_NONE, 'x', 1, undef, ['unpack_value_t: unsupported data type 1']],
    ['a structured byte string is not taken from Perl', ZT_SBS_PTR, 'x', 1, undef,
     ['unpack_value_t: unsupported data type 12']],
    ['a code beyond the types', 23, 'x', 1, undef, ['unpack_value_t: unsupported data type 23']],
    ['an int32 array', ZT_INT32_ARRAY, [1, -2], 0, [1, -2], []],
    ['a uint32 array comes back as strings', ZT_UINT32_ARRAY, [4294967295, 0], 0, ['4294967295', '0'], []],
    ['an int64 array', ZT_INT64_ARRAY, [-5, '123456789012345'], 0, ['-5', '123456789012345'], []],
    ['an empty array has no elements', ZT_INT32_ARRAY, [], 0, [], []],
    ['a string array', ZT_CHAR_PTR_ARRAY, ['a', '', 'bc'], 0, ['a', '', 'bc'], []],
    ['a binary array', ZT_BINARY_PTR_ARRAY, [{length => 1, image => 'z'}], 0, [{length => 1, image => 'z'}], []],
    ['a handle array', ZT_RSRC_HANDLE_PTR_ARRAY, [[1, 2, 3, 4, 5, 6], [7, 0, 0, 0, 0, -1]], 0,
     [[1, 2, 3, 4, 5, 6], [7, 0, 0, 0, 0, -1]], []],
    ['a structured data array', ZT_SD_PTR_ARRAY, [[$h], [$h, $h]], 0, [[$h], [$h, $h]], []],
    ['an array that is not an array', ZT_FLOAT64_ARRAY, 3, 1, undef, ['unpack_array_value: value array not correct']],
    ['an array element refused, the last good', ZT_BINARY_PTR_ARRAY, [[1], {length => 0, image => ''}], 0,
     [undef, {length => 0, image => ''}], ['unpack_simple_value: value array not correct']],
);
for my $row (@values) {
    my ($why, $type, $in, $status, $out, $warned) = @$row;
    my ($w, $st, $back) = warnings_of { ZT::TestConv::value($type, $in) };
    is($st, $status, "$why: status");
    is_deeply($back, $out, "$why: value") if $status == 0;
    is_deeply($w, $warned, "$why: warnings");
}

# What the decimal forms are: strings, not numbers.
{
    my (undef, undef, $u) = warnings_of { ZT::TestConv::value(ZT_UINT32, 4294967295) };
    is(length($u), 10, 'uint32 4294967295 is ten characters');
    is(flags_of($u), 'P', 'uint32 comes back as a string only');
    my (undef, undef, $i) = warnings_of { ZT::TestConv::value(ZT_INT64, -5) };
    is(flags_of($i), 'P', 'int64 comes back as a string only');
    is(length($i), 2, 'int64 -5 is two characters');
    my (undef, undef, $n) = warnings_of { ZT::TestConv::value(ZT_INT32, 7) };
    is(flags_of($n), 'I', 'int32 comes back as an integer');
    my (undef, undef, $f) = warnings_of { ZT::TestConv::value(ZT_FLOAT32, 0.1) };
    is(sprintf('%.9g', $f), '0.100000001', 'float32 narrows to single precision');
}

# The C bits of scalars.
is((ZT::TestConv::value_bits(ZT_UINT32, -1))[0], 0xFFFFFFFF, 'uint32 -1 is 0xFFFFFFFF in C');
is((ZT::TestConv::value_bits(ZT_INT64, 7))[0], 7, 'int64 7 is 7 in C');
is((ZT::TestConv::value_bits(ZT_UINT64, '18446744073709551615'))[0], 18446744073709551615, 'uint64 maximum in C');

# C to Perl of the values Perl cannot give.
is(ZT::TestConv::pack_raw(ZT_NONE, 0), 'zt_none', 'zt_none comes back as its name');
is(ZT::TestConv::pack_raw(ZT_SBS_PTR, 0), undef, 'a structured byte string comes back undefined');
is(ZT::TestConv::pack_raw(ZT_UNKNOWN, 0), undef, 'an unknown value comes back undefined');
is(ZT::TestConv::pack_raw(40, 0), undef, 'a code beyond the types comes back undefined');
is(ZT::TestConv::pack_raw(ZT_CHAR_PTR, 0), undef, 'a null string comes back undefined');
is(ZT::TestConv::pack_raw(ZT_INT32, 0xFFFFFFFF), -1, 'int32 bits 0xFFFFFFFF come back as -1');

# ---- Handles and identifiers ---------------------------------------------------------------
# [why, handle form, header, id1, id2, id3, id4]
my @handles = (
    ['class and flags low, location high', [0x1234, 5, 1, 2, 3, 4], 0x00051234, 1, 2, 3, 4],
    ['an undefined location gives 0', [7, undef, 1, 2, 3, 4], 0x00000007, 1, 2, 3, 4],
    ['the halves keep their low 16 bits', [0x1FFFF, 0x10002, 0, 0, 0, 0], 0x0002FFFF, 0, 0, 0, 0],
    ['a negative identifier word is its 32 bits', [0, 0, -1, 0, 0, 0], 0, 0xFFFFFFFF, 0, 0, 0],
    ['a short form gives 0 for the missing words', [1, 2], 0x00020001, 0, 0, 0, 0],
);
for my $row (@handles) {
    my ($why, $form, @words) = @$row;
    is_deeply([ZT::TestConv::handle_words($form)], \@words, "handle: $why");
}
is_deeply(ZT::TestConv::handle_from_words(0xFFFF3FFF, 0xFFFFFFFF, 0x80000000, 1, 0x7FFFFFFF),
          [0x3FFF, 0xFFFF, -1, -2147483648, 1, 2147483647], 'handle words come back signed, the halves unsigned');
{
    my ($w) = warnings_of { ZT::TestConv::handle_words('h') };
    is_deeply($w, ['XS_unpack_resource_handle_tPtr: rv was not an AV ref'], 'a handle pointer from no array');
    my ($w2, $back) = warnings_of { ZT::TestConv::handle({}) };
    is_deeply($w2, ['XS_unpack_resource_handle_t: rv was not an AV ref'], 'a handle by value from no array');
    is_deeply($back, [0, 0, 0, 0, 0, 0], 'a handle by value from no array is all zero');
}

# [why, identifier form, words, back]
my @ids = (
    ['four words', [9, 8, 7, 6], [9, 8, 7, 6], [9, 8, 7, 6]],
    ['a string is no integer', ['9', 8, 7, 6], [0, 8, 7, 6], [0, 8, 7, 6]],
    ['a negative word', [-1, 0, 0, 0], [0xFFFFFFFF, 0, 0, 0], [-1, 0, 0, 0]],
    ['missing words are 0', [5], [5, 0, 0, 0], [5, 0, 0, 0]],
);
for my $row (@ids) {
    my ($why, $form, $words, $back) = @$row;
    is_deeply([ZT::TestConv::resource_id_words($form)], $words, "identifier: $why");
    is_deeply(ZT::TestConv::resource_id($form), $back, "identifier back: $why");
}
{
    my ($w, @words) = warnings_of { ZT::TestConv::resource_id_words(5) };
    is_deeply(\@words, [0, 0, 0, 0], 'an identifier from no array is zero');
    is_deeply($w, ['XS_unpack_resource_id_ext_t: rv was not an AV ref'], 'an identifier from no array warns');
}

# ---- Lists ------------------------------------------------------------------------------
# [why, string list, slots (the terminating one too; none for no list), warnings]
my @strings = (
    ['three strings', ['a', 'b', 'c'], ['a', 'b', 'c', undef], []],
    ['a plain number leaves its slot null', ['a', 5, 'c'], ['a', undef, 'c', undef],
     ['XS_unpack_char_ptr_tPtr: array elem 1 was not a string.']],
    ['an undefined element and a reference', [undef, [], 'x'], [undef, undef, 'x', undef],
     ['XS_unpack_char_ptr_tPtr: array elem 0 was not a string.', 'XS_unpack_char_ptr_tPtr: array elem 1 was not a string.']],
    ['an empty list is no list', [], [], []],
    ['no array is no list', 'abc', [], ['XS_unpack_char_ptr_tPtr: rv was not an AV ref']],
);
for my $row (@strings) {
    my ($why, $in, $slots, $warned) = @$row;
    my ($w, @got) = warnings_of { ZT::TestConv::string_slots($in) };
    is_deeply(\@got, $slots, "string list: $why");
    is_deeply($w, $warned, "string list warnings: $why");
}
is_deeply(ZT::TestConv::strings(['x', 'yz']), ['x', 'yz'], 'a string list comes back');
is_deeply(ZT::TestConv::strings([]), [undef], 'no list comes back as one undefined element');

is_deeply(ZT::TestConv::handle_list([[1, 2, 3, 4, 5, 6], [0x4011, 3, 0, 0, 5, 0]]),
          [[1, 2, 3, 4, 5, 6], [0x4011, 3, 0, 0, 5, 0]], 'a handle list comes back');
{
    my ($w, $back) = warnings_of { ZT::TestConv::handle_list('x') };
    is($back, undef, 'a handle list from no array is none');
    is_deeply($w, [], 'a handle list from no array draws no warning');
    ($w, $back) = warnings_of { ZT::TestConv::handle_list([[1], 5]) };
    is($back, undef, 'a handle list with a plain element is none');
    is_deeply($w, ['XS_unpack_resource_handle_array_tPtr: rv was not an AV ref'], 'its warning');
}

# Three structured data of three elements each: records longer than one element side by
# side in one block.
{
    my @list = map {
        my $k = $_;
        [{type => ZT_INT32, value => $k}, {type => ZT_CHAR_PTR, value => "s$k"},
         {type => ZT_UINT64_ARRAY, value => ["$k", '18446744073709551615']}]
    } 1 .. 3;
    is_deeply(ZT::TestConv::structured_data_list(\@list), \@list, 'three structured data of three elements round-trip');
    is_deeply(ZT::TestConv::structured_data_list([[], [$h], []]), [[], [$h], []], 'empty structured data among others');
    my ($w, $back) = warnings_of { ZT::TestConv::structured_data_list([[$h], 'x']) };
    is($back, undef, 'a structured data list with a plain element is none');
    is_deeply($w, ['XS_unpack_structured_data_array_tPtr: rv was not an AV ref'], 'its warning');
    ($w, $back) = warnings_of { ZT::TestConv::structured_data_list({}) };
    is_deeply($w, ['XS_unpack_structured_data_array_tPtr: must be pointer to AV'], 'a structured data list from no array');
    is_deeply(ZT::TestConv::structured_data([$h, $h]), [$h, $h], 'structured data by pointer comes back');
    ($w, $back) = warnings_of { ZT::TestConv::structured_data('x') };
    is_deeply($w, ['calc_sd_memory: input reference not array'], 'structured data by pointer from no array');
}

# ---- Attribute lists and data elements -----------------------------------------------------------
# [why, attribute list, fields ([name, id, type, value] each), warnings]
my $attr = sub { my ($n, $t, $v) = @_; {at_name => $n, at_dtype => $t, at_value => $v} };
my @attributes = (
    ['one string attribute', {a => $attr->('Name', ZT_CHAR_PTR, 'n1')}, [['Name', 0, ZT_CHAR_PTR, 'n1']], []],
    ['an array attribute', {b => $attr->('NodeIDs', ZT_UINT64_ARRAY, [1, 2])},
     [['NodeIDs', 0, ZT_UINT64_ARRAY, ['1', '2']]], []],
    ['a missing value is undefined (0 as an int32)', {c => {at_name => 'Value', at_dtype => ZT_INT32}},
     [['Value', 0, ZT_INT32, 0]], ['Use of uninitialized value in subroutine entry']],
    ['an empty hash is an empty list', {}, [], []],
    ['a type given as a string', {a => $attr->('Name', '8', 'n1')}, [],
     ["XS_unpack_attribute_array_tPtr: data_type not an INT\n"]],
    ['a name given as a number', {a => $attr->(5, ZT_INT32, 1)}, [], ["XS_unpack_attribute_array_tPtr: at_name not a string\n"]],
    ['an entry that is no hash', {a => [1]}, [], ['XS_unpack_attribute_array_tPtr: attr key value was not a HV ref']],
    ['a value refused', {a => $attr->('Bin', ZT_BINARY_PTR, 5)}, [], ['unpack_simple_value: value array not correct']],
    ['no hash', [], [], ['XS_unpack_attribute_array_tPtr: rv was not a HV ref']],
);
for my $row (@attributes) {
    my ($why, $in, $fields, $warned) = @$row;
    my ($w, @got) = warnings_of { ZT::TestConv::attribute_fields($in) };
    is_deeply(\@got, $fields, "attributes: $why");
    is_deeply($w, $warned, "attribute warnings: $why");
}
is_deeply(ZT::TestConv::attributes({x => $attr->('Name', ZT_CHAR_PTR, 'n1'), y => $attr->('Value', ZT_INT32, -3)}),
          {Name => $attr->('Name', ZT_CHAR_PTR, 'n1'), Value => $attr->('Value', ZT_INT32, -3)},
          'an attribute list comes back keyed by name');

# [why, data element form, back, warnings]
my @elements = (
    ['an int32 element', {type => ZT_INT32, value => 5}, {type => ZT_INT32, value => 5}, []],
    ['a handle element', {type => ZT_RSRC_HANDLE_PTR, value => [1, 2, 3, 4, 5, 6]},
     {type => ZT_RSRC_HANDLE_PTR, value => [1, 2, 3, 4, 5, 6]}, []],
    ['an array reference is none, silently', [ZT_INT32, 5], undef, []],
    ['a type given as a string', {type => '2', value => 5}, undef, ['XS_unpack_data_element_tPtr: data_type not an INT']],
);
for my $row (@elements) {
    my ($why, $in, $back, $warned) = @$row;
    my ($w, $got) = warnings_of { ZT::TestConv::data_element($in) };
    is_deeply($got, $back, "data element: $why");
    is_deeply($w, $warned, "data element warnings: $why");
}
{
    my ($w) = warnings_of { ZT::TestConv::value_tPtr(5) };
    is_deeply($w, ['XS_unpack_value_tPtr: INPUT function not implemented'], 'a value record is not taken from Perl');
}

# ---- Sizes ---------------------------------------------------------------------------------
# [why, type, value, bytes, warnings]
my @sizes = (
    ['a scalar', ZT_INT64, 5, 8, []],
    ['a string and its zero byte', ZT_CHAR_PTR, 'abc', 4, []],
    ['a binary: its length and 8', ZT_BINARY_PTR, {length => 3, image => 'abc'}, 11, []],
    ['a handle', ZT_RSRC_HANDLE_PTR, [1], 20, []],
    ['structured data of two elements', ZT_SD_PTR, [$h, $h], 56, []],
    ['an int32 array of three', ZT_INT32_ARRAY, [1, 2, 3], 24, []],
    ['a string array', ZT_CHAR_PTR_ARRAY, ['ab', 'c'], 5, []],
    ['a binary array', ZT_BINARY_PTR_ARRAY, [{length => 2}, {length => 3}], 21, []],
    ['a handle array of two', ZT_RSRC_HANDLE_PTR_ARRAY, [[1], [2]], 40, []],
    ['a structured data array', ZT_SD_PTR_ARRAY, [[$h, $h], [$h]], 96, []],
    ['a structured byte string', ZT_SBS_PTR, 'x', 0, ['calc_memory_reqs: unsupported data type 12']],
    ['an array from no array', ZT_INT32_ARRAY, 5, 0, ['calc_memory_reqs: input reference not array']],
    ['structured data from no array', ZT_SD_PTR, 5, 0, ['calc_sd_memory: input reference not array']],
);
for my $row (@sizes) {
    my ($why, $type, $in, $bytes, $warned) = @$row;
    my ($w, $got) = warnings_of { ZT::TestConv::calc($type, $in) };
    is($got, $bytes, "size: $why");
    is_deeply($w, $warned, "size warnings: $why");
}

# ---- The printer and the bootstrap, in perls of their own -------------------------------------------
# [why, type, value (a Perl expression), lines]
my @printed = (
    ['zt_none', ZT_NONE, 'undef', "\tdata_type: zt_none\n\tvalue    : zt_none\n"],
    ['an int32', ZT_INT32, '-5', "\tdata_type: zt_int32_t 2\n\tvalue    : -5\n"],
    ['a uint32', ZT_UINT32, '4294967295', "\tdata_type: zt_uint32_t 3\n\tvalue    : 4294967295\n"],
    ['a float64', ZT_FLOAT64, '1.5', "\tdata_type: zt_float64_t 7\n\tvalue    : 1.500000\n"],
    ['a string', ZT_CHAR_PTR, '"ab"', "\tdata_type: zt_char_ptr_t 8\n\tvalue    : ab\n"],
    ['a binary', ZT_BINARY_PTR, '{length => 2, image => "a\\0"}',
     "\tdata_type: zt_binary_ptr 9\n\tlength:    2\n\tvalue   :\t 61\t 0\n"],
    ['a handle', ZT_RSRC_HANDLE_PTR, '[0x1234, 5, 1, 2, 3, -1]',
     "\tdata_type: zt_resource_handle_ptr_t 10\n\tvalue    : 0x1234 0x0005 0x00000001 0x00000002 0x00000003 0xffffffff\n"],
    ['structured data', ZT_SD_PTR, '[{type => 2, value => 1}]',
     "\tdata_type: zt_sd_ptr 11\n\telement_count:       1\n\tdata_type: zt_int32_t 2\n\tvalue    : 1\n"],
    ['a uint32 array', ZT_UINT32_ARRAY, '[1, 2]',
     "\tdata_type: zt_uint32_array 14\n\telement_count:             2\n"
       . "\tdata_type: zt_uint32_t 3\n\tvalue    : 1\n\tdata_type: zt_uint32_t 3\n\tvalue    : 2\n"],
    ['a handle array', ZT_RSRC_HANDLE_PTR_ARRAY, '[]',
     "\tdata_type: zt_rsrc_handle_ptr_array 21\n\telement_count:                      0\n"],
    ['a structured byte string', ZT_SBS_PTR, 'undef', "display_zt_value_t: data_type 12 not supported yet\n"],
);
for my $row (@printed) {
    my ($why, $type, $value, $lines) = @$row;
    my ($out) = perl_output("use ZT::TestConv; ZT::TestConv::display($type, $value)");
    is($out, $lines, "printer: $why");
}

# [why, script, output (a pattern), status]
my @boots = (
    ['a bootstrap parameter other than 0.01', 'require XSLoader; XSLoader::load("ZT::TestConv", "0.02")',
     qr/^ZT::TestConv object version 0\.01 does not match bootstrap parameter 0\.02 at /, 255],
    ['the version text must be exactly 0.01', 'require XSLoader; XSLoader::load("ZT::TestConv", "0.010")',
     qr/^ZT::TestConv object version 0\.01 does not match bootstrap parameter 0\.010 at /, 255],
    ['XS_VERSION before VERSION', 'BEGIN { $ZT::TestConv::XS_VERSION = "0.03" } use ZT::TestConv',
     qr/^ZT::TestConv object version 0\.01 does not match \$ZT::TestConv::XS_VERSION 0\.03 at /, 255],
    ['VERSION when XS_VERSION is undefined',
     'package ZT::TestConv; our $XS_VERSION; our $VERSION = "1.0"; require XSLoader; XSLoader::load("ZT::TestConv")',
     qr/^ZT::TestConv object version 0\.01 does not match \$ZT::TestConv::VERSION 1\.0 at /, 255],
    ['neither version variable', 'require XSLoader; XSLoader::load("ZT::TestConv"); print "loaded\n"', qr/^loaded\n\z/, 0],
    ['the module as installed', 'use ZT::TestConv; print "loaded\n"', qr/^loaded\n\z/, 0],
);
for my $row (@boots) {
    my ($why, $script, $pattern, $status) = @$row;
    my ($out, $rc) = perl_output($script);
    like($out, $pattern, "bootstrap: $why");
    is($rc, $status, "bootstrap status: $why");
}

done_testing();
