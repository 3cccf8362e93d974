#!/usr/bin/perl
# Independent builder of DIZ protocol messages for the byte-order tests: a command group
# holding every command that has a command converter, and a response group holding a
# response of every command that has a response converter, each built from one field
# list in both byte orders with pack. Each field is a number of 16, 32 or 64 bits (which
# the conversion reverses) or raw bytes (which it must leave alone). Prints
#
#     <name> TAB <big-endian message, hex> TAB <little-endian message, hex>
#
# for the messages "commands" and "responses", and "command <index>" / "response <index>"
# for groups of one, which localise a failure.
use strict;
use warnings;
no warnings 'portable'; # 64-bit fields

# ---- Fields -------------------------------------------------------------------------

sub u16 { ['u16', $_[0]] }
sub u32 { ['u32', $_[0]] }
sub u64 { ['u64', $_[0]] }
sub raw { ['raw', $_[0]] }

sub size_of {
    my $n = 0;
    for my $f (@_) {
        my ($k, $v) = @$f;
        $n += $k eq 'u16' ? 2 : $k eq 'u32' ? 4 : $k eq 'u64' ? 8 : length $v;
    }
    return $n;
}

sub pad8 {
    my $n = size_of(@_);
    return $n % 8 ? (@_, raw("\0" x (8 - $n % 8))) : @_;
}

sub emit {
    my ($order, @fields) = @_;
    my $out = '';
    for my $f (@fields) {
        my ($k, $v) = @$f;
        if ($k eq 'u16') { $out .= pack($order eq 'BE' ? 'n' : 'v', $v) }
        elsif ($k eq 'u32') { $out .= pack($order eq 'BE' ? 'N' : 'V', $v) }
        elsif ($k eq 'u64') { $out .= pack($order eq 'BE' ? 'Q>' : 'Q<', $v) }
        else { $out .= $v }
    }
    return $out;
}

# Words that a converter must not touch: bytes that differ in every position, so that a
# wrongly reversed field shows.
my $filler = 0;
sub untouched {
    my ($n) = @_;
    return raw(join '', map { chr(0x10 + ($filler++ % 0xE0)) } 1 .. $n);
}

# A resource handle: two 16-bit fields, then four 32-bit fields.
sub handle {
    my ($seed) = @_;
    return (u16(0x1100 + $seed), u16(0x2200 + $seed), map { u32(0x01020300 + 16 * $seed + $_) } 1 .. 4);
}

# ---- Protocol values ----------------------------------------------------------------

my %TYPE = (none => 1, i32 => 2, u32 => 3, i64 => 4, u64 => 5, f32 => 6, f64 => 7, str => 8,
            bin => 9, rh => 10, sd => 11, sbs => 12);
my %ARRAY_OF = (13 => 'i32', 14 => 'u32', 15 => 'i64', 16 => 'u64', 17 => 'f32', 18 => 'f64',
                19 => 'str', 20 => 'bin', 21 => 'rh', 22 => 'sd');

sub type_of { my ($v) = @_; return $v->[0] eq 'arr' ? $v->[1] : $TYPE{$v->[0]} }

# The variable data of a value (padded), or nothing for a scalar.
sub piece {
    my ($v) = @_;
    my $k = $v->[0];
    return () if $k eq 'null' || ($TYPE{$k} && $TYPE{$k} <= 7);
    return pad8(raw($v->[1] . "\0")) if $k eq 'str';
    return pad8(u32(length $v->[1]), raw($v->[1])) if $k eq 'bin';
    return (handle($v->[1]), raw("\0" x 4)) if $k eq 'rh';
    my ($sd, @elements) = $k eq 'sd' ? (1, @{$v->[1]}) : (0, @{$v->[2]});
    # Spare words are converted too: they carry values here so that a missed one shows.
    my @fixed = (u32(scalar @elements), u32($sd ? 0xA001 : 0xC003));
    my @data;
    my $off = 8 + ($sd ? 16 : 8) * @elements;
    for my $e (@elements) {
        die "element of the wrong type" if !$sd && $e->[0] ne $ARRAY_OF{$v->[1]};
        my @p = piece($e);
        push @fixed, u32(type_of($e)), u32(0xB002) if $sd;
        push @fixed, slot($e, $off, size_of(@p));
        $off += size_of(@p);
        push @data, @p;
    }
    return (@fixed, @data);
}

# The 8-byte slot: a 32-bit value in the first four bytes, a 64-bit value, or an anchor.
sub slot {
    my ($v, $off, $len) = @_;
    my $k = $v->[0];
    return (raw("\0" x 8)) if $k eq 'none';
    return (u32($v->[1] & 0xFFFFFFFF), raw("\0" x 4)) if $k eq 'i32' || $k eq 'u32' || $k eq 'f32';
    return (u64($v->[1])) if $k eq 'i64' || $k eq 'u64' || $k eq 'f64';
    return (u32(0xFFFFFFFF), u32(0)) if $k eq 'null';
    return (u32($off), u32($len));
}

# ---- Commands and responses ----------------------------------------------------------
#
# A body builder gets a context and returns its fixed fields. Through the context it
# places values and other data in the data area: val() returns a value's slot (anchor
# from the area's start), blob() returns the offset of raw data from the start of the
# command or response. Bodies are built twice, the second time with the area's real
# position.

sub val {
    my ($ctx, $v) = @_;
    my @p = piece($v);
    my $off = size_of(@{$ctx->{area}});
    push @{$ctx->{area}}, @p;
    return slot($v, $off, size_of(@p));
}

sub blob {
    my ($ctx, @fields) = @_;
    my $off = $ctx->{area_start} + size_of(@{$ctx->{area}});
    push @{$ctx->{area}}, pad8(@fields);
    return $off;
}

sub build_body {
    my ($header_size, $body) = @_;
    my $ctx = {area => [], area_start => 0};
    my $fixed = size_of(pad8($body->($ctx)));
    $ctx = {area => [], area_start => $header_size + $fixed};
    my @fields = pad8($body->($ctx));
    return (\@fields, $ctx);
}

sub command {
    my ($code, $body) = @_;
    my ($fields, $ctx) = build_body(32, $body);
    my @area = @{$ctx->{area}};
    my $len = 32 + size_of(@$fields) + size_of(@area);
    return [u32($len), u32($code), u32(0x00070001), u32(5), u32(6), u32($ctx->{area_start}),
            u32(size_of(@area)), u32(0xA5A5), @$fields, @area];
}

# Error data: the identifier and four more words (offset of the argument records from the
# response's start at +12, their number at +16).
sub error_data {
    my ($ctx, $id, @args) = @_;
    # No error: the whole record stays as it is, in any order.
    return (raw("\0\0\0\0"), untouched(16)) if $id == 0;
    my @records;
    for my $arg (@args) {
        my ($type, $value) = @$arg;
        my @v = $type == 0 || $type == 1 ? (u32($value), untouched(4))
              : $type == 5 ? (u32(blob($ctx, raw("text\0"))), untouched(4))
              : $type == 2 || $type == 3 ? (u64($value))
              : (untouched(8));
        push @records, u32($type), untouched(4), @v;
    }
    my $at = @records ? blob($ctx, @records) : 0xFFFFFFFF;
    return (u32($id), u32(0x10), u32(0x20), u32($at), u32(scalar @args));
}

sub response {
    my ($code, $body, $error) = @_;
    my $full = sub {
        my ($ctx) = @_;
        my @err = $error ? error_data($ctx, @$error) : error_data($ctx, 0);
        return (@err, untouched(4), $body->($ctx)); # the word at 52 is never converted
    };
    my ($fields, $ctx) = build_body(32, $full);
    my @area = @{$ctx->{area}};
    my $len = 32 + size_of(@$fields) + size_of(@area);
    return [u32($len), u32($code), u32(0x00070001), u32(1), u32(0x00090002), u32($ctx->{area_start}),
            u32(size_of(@area)), untouched(4), @$fields, @area];
}

# A group: the prefix, the header and the offsets, then the members at multiples of 8.
sub group {
    my ($order, $members) = @_;
    my $n = scalar @$members;
    my $header = 28 + 4 * $n;
    my $first = $header + (-$header % 8);
    my @offsets;
    my $at = $first;
    for my $m (@$members) {
        push @offsets, $at;
        $at += size_of(@$m);
    }
    my @fields = (u32($at), raw(chr(17) . chr($order eq 'BE' ? 1 : 2) . chr(1) . chr(0)),
                  u32(0x524D4350), u16(0x4344), u16(0x0102), u32(0x00770001), u32($first), u32($n),
                  map({ u32($_) } @offsets), raw("\0" x ($first - $header)), map({ @$_ } @$members));
    return emit($order, @fields);
}

# ---- The values that travel -----------------------------------------------------------

sub values_sd {
    return ['sd', [['i32', -7], ['str', 'text'], ['arr', 19, [['str', 'ab'], ['str', 'c']]],
                   ['bin', "\x01\x02\x03"], ['rh', 5], ['i64', 0x0102030405060708],
                   ['f64', 0x400921FB54442D18], ['arr', 15, [['i64', 1], ['i64', -2]]],
                   ['arr', 21, [['rh', 6]]]]];
}

# Attribute records: name offset, identifier, data type, spare, then the value.
sub attributes {
    my ($ctx) = @_;
    my @values = (['i32', 0x11223344], ['u64', 0x1122334455667788], ['f32', 0x3FC00000], ['str', 'plain'],
                  ['bin', "bytes"], ['rh', 3], values_sd(), ['arr', 13, [['i32', 1], ['i32', -1]]],
                  ['arr', 14, [['u32', 7]]], ['arr', 16, [['u64', 9]]], ['arr', 17, [['f32', 0x40000000]]],
                  ['arr', 18, [['f64', 0x3FF0000000000000]]], ['arr', 20, [['bin', 'x'], ['bin', '']]],
                  ['arr', 22, [['sd', [['str', 'in sd'], ['u32', 4]]], ['sd', []]]], ['none'],
                  ['null', 11]);
    my @records;
    for my $i (0 .. $#values) {
        my $v = $values[$i];
        my $type = $v->[0] eq 'null' ? $v->[1] : type_of($v);
        push @records, u32(0x100 + $i), u32($i), u32($type), u32(0), val($ctx, $v);
    }
    return (u32(scalar @values), @records);
}

sub run32 { my @w = @_; return (u32(scalar @w), map { u32($_) } @w) }

# The target of a command: a handle, or a class (and a selection string).
sub target {
    my ($code) = @_;
    return (handle(9)) unless $code & 0x0C000000;
    return (u32(0x50), u32(0x60), untouched(12)) if $code & 0x08000000;
    return (u32(0x50), untouched(16));
}

sub locale_block {
    my ($ctx) = @_;
    my $strings = "C\0en_US.UTF-8\0C\0C\0C\0C\0.\0";
    return blob($ctx, u32(36 + length $strings), raw("\0\0\0\0"),
                map({ u32($_) } 36, 38, 50, 52, 54, 56, 58), raw($strings));
}

my %COMMANDS = (
    1 => [0x1, sub { my ($c) = @_; (u32(locale_block($c)), u32(2), u32(3), u32(4), u64(0x0A0B0C0D0E0F1011),
                                   u64(0x1213141516171819), map { u32(0x40 + $_) } 0 .. 7) }],
    2 => [0x2, sub { (u32(0x30), u32(0x31)) }],
    3 => [0x48000003, sub { (target(0x48000003), u32(1), u32(2), u32(3), run32(7, 8, 9)) }],
    4 => [0x40000004, sub { (target(0x40000004), u32(1), u32(2), u32(3), run32(7)) }],
    5 => [0x44000005, sub { (target(0x44000005), u32(1), u32(2), u32(3), run32()) }],
    8 => [0x10000008, sub { (untouched(16)) }],
    9 => [0x9, sub { (u32(0x30), u32(0x31)) }],
    16 => [0x10, sub { (u32(0x30), u32(0x31)) }],
    25 => [0x19, sub { (u32(2), handle(1), handle(2)) }],
    26 => [0x1A, sub { my ($c) = @_; (val($c, values_sd()), u32(3), attributes($c)) }],
    27 => [0x1B, sub { my ($c) = @_; (handle(4), u32(0x34), val($c, values_sd())) }],
    28 => [0x1C, sub { (u32(0x30), u32(0x31)) }],
    44 => [0x2C, sub { my ($c) = @_; (u32(locale_block($c)), u32(17), run32(16, 17)) }],
    45 => [0x2D, sub { (u32(0x30), u32(0x31)) }],
    46 => [0x2E, sub { (u32(1), u32(2), u32(3), u32(4), u64(0x0102030405060708), u64(0x1112131415161718),
                        map { u32(0x40 + $_) } 0 .. 7) }],
    50 => [0x02000032, sub { (untouched(8)) }],
);
for my $i (10 .. 15) {
    my $code = (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8800000A, 0x0800000B, 0x8000000C, 0xD, 0x0400000E,
                0x0400000F)[$i];
    $COMMANDS{$i} = [$code, sub { (target($code), u32(0x52), run32(1, 2, 3)) }];
}
for my $i (17, 18, 20, 21, 22) {
    $COMMANDS{$i} = [0x11 + $i - 17, sub { (u32(0x30), u32(0x31), u32(0x32), u32(0x33), run32(4, 5)) }];
}
for my $pair ([30, 0x8800001E], [31, 0x8000001F], [32, 0x04000020]) {
    my ($i, $code) = @$pair;
    $COMMANDS{$i} = [$code, sub { my ($c) = @_; (target($code), attributes($c)) }];
}
for my $pair ([33, 0x80000021], [34, 0x04000022]) {
    my ($i, $code) = @$pair;
    $COMMANDS{$i} = [$code, sub { my ($c) = @_; (target($code), u32(0x52), val($c, values_sd())) }];
}
for my $pair ([51, 0x80000033], [52, 0x04000034]) {
    my ($i, $code) = @$pair;
    $COMMANDS{$i} = [$code, sub { my ($c) = @_; (target($code), u32(0x52), val($c, values_sd()),
                                                 run32(3, 4)) }];
}
for my $pair ([38, 0x80000026], [39, 0x80000027], [40, 0x80000028], [54, 0x80000036]) {
    my ($i, $code) = @$pair;
    $COMMANDS{$i} = [$code, sub { my ($c) = @_; (handle($i), u32(0x52), val($c, values_sd())) }];
}
$COMMANDS{53} = [0x80000035, sub { my ($c) = @_; (handle(53), u32(0x52), val($c, values_sd()), run32(5, 6, 7)) }];

sub on_handle { (handle(7), u32(0x4C)) }

sub pairs_blob {
    my ($c, $n) = @_;
    return $n ? blob($c, map { u32(0x900 + $_) } 1 .. 2 * $n) : 0xFFFFFFFF;
}

my %RESPONSES = (
    1 => [0x1, sub { (u32(0x38), u32(0x3C)) }, [0x70001, [5, 0], [0, 0x12345678]]],
    2 => [0x2, sub { (u32(0x38), u32(0x3C)) }],
    3 => [0x48000003, sub { () }],
    4 => [0x40000004, sub { () }, [0x30001, [1, 0xCAFEBABE], [2, 0x0102030405060708], [3, 0x400921FB54442D18],
                                   [4, 0], [6, 0]]],
    5 => [0x44000005, sub { () }],
    8 => [0x10000008, sub { () }],
    9 => [0x9, sub { (handle(1), u32(0x4C), u32(2), handle(2), handle(3)) }],
    16 => [0x10, sub { (u32(1), u32(2), u16(3), u16(4), map({ u32(0x60 + $_) } 0 .. 10), u32(2),
                        map { u32(0x70 + $_) } 1 .. 6) }],
    17 => [0x11, sub { my ($c) = @_; my $at = pairs_blob($c, 2);
                       (map({ u32(0x30 + $_) } 0 .. 6), u32(7), u32($at), u32(2), val($c, ['i64', -5])) }],
    18 => [0x12, sub { my ($c) = @_; my $at = pairs_blob($c, 1);
                       (map({ u32(0x30 + $_) } 0 .. 6), u32(2), u32(0x58), u32($at), u32(1), u32(0x64),
                        val($c, ['i32', 1]), val($c, ['i32', -100]), val($c, ['i32', 100]),
                        map { u32(0x80 + $_) } 0 .. 5) }],
    20 => [0x14, sub { (u32(1), u32(2), u32(3), u32(4), u32(2), map { u32(0x50 + $_) } 1 .. 10) }],
    21 => [0x15, sub { my ($c) = @_;
                       (u32(1), u32(2), u32(4), u32(3), u32(5), u32(2),
                        val($c, ['i64', 10]), val($c, ['i64', 20]), u32(1), u32(2), u32(0), u32(3),
                        val($c, ['i64', -1]), val($c, ['i64', 1]), u32(4), u32(5), u32(0), u32(6)) }],
    22 => [0x16, sub { my ($c) = @_; my ($a, $b) = (pairs_blob($c, 2), pairs_blob($c, 0));
                       (u16(1), u16(2), u32(2), map({ u32(0x10 + $_) } 0 .. 5), u32($a), u32(2), u32(8), u32(9),
                        map({ u32(0x20 + $_) } 0 .. 5), u32($b), u32(0), u32(8), u32(9)) }],
    25 => [0x19, sub { on_handle() }],
    26 => [0x1A, sub { (handle(1), u32(0x4C), handle(2), u32(0x64)) }],
    27 => [0x1B, sub { (handle(1), u32(0x4C), handle(2), u32(0x64)) }],
    28 => [0x1C, sub { on_handle() }],
    44 => [0x2C, sub { (u32(0x38), u32(17)) }],
    45 => [0x2D, sub { (u32(0x38), u32(0x3C)) }],
    46 => [0x2E, sub { (u32(0x38), u32(0x3C)) }],
    50 => [0x02000032, sub { (u32(3), u32(0x3C)) }],
);
# Valid values of a structured data attribute: each entry's values take the element's type,
# and only numeric ones have a second value.
my $valid_sd = [0x15, sub { my ($c) = @_;
                            (u32(1), u32(2), u32(11), u32(3), u32(5), u32(2),
                             val($c, ['str', 'low']), untouched(8), u32(1), u32(0), u32(8), u32(3),
                             val($c, ['i32', 5]), val($c, ['i32', 9]), u32(4), u32(1), u32(2), u32(6)) }];
for my $pair ([10, 0x8800000A], [11, 0x0800000B], [12, 0x8000000C], [13, 0xD], [14, 0x0400000E],
              [15, 0x0400000F]) {
    my ($i, $code) = @$pair;
    $RESPONSES{$i} = [$code, sub { my ($c) = @_; (handle($i), u32(0x4C), u32(0x50), attributes($c)) }];
}
for my $pair ([6, 0x20000006], [7, 0x20000007], [48, 0x20000030], [49, 0x20000031]) {
    my ($i, $code) = @$pair;
    $RESPONSES{$i} = [$code, sub { my ($c) = @_; (u32(0x200), handle($i), u32(0x50), u32(0x54),
                                                  u64(0x0000000065432100), u32(999), attributes($c)) }];
}
for my $pair ([30, 0x8800001E], [31, 0x8000001F], [32, 0x04000020]) {
    my ($i, $code) = @$pair;
    $RESPONSES{$i} = [$code, sub { my ($c) = @_;
                                   (handle($i), u32(0x4C), u32(0x50), u32(3),
                                    error_data($c, 0x40001, [0, 7]), u32(0x4000),
                                    error_data($c, 0), u32(0x4001),
                                    error_data($c, 0x40002), u32(0xFFFFFFFF)) }];
}
for my $pair ([33, 0x80000021], [34, 0x04000022], [51, 0x80000033], [52, 0x04000034]) {
    my ($i, $code) = @$pair;
    $RESPONSES{$i} = [$code, sub { my ($c) = @_; (handle($i), u32(0x4C), u32(0x50), u32(3),
                                                  val($c, values_sd()), val($c, ['null', 11]),
                                                  val($c, ['sd', []])) }];
}
for my $pair ([38, 0x80000026], [39, 0x80000027], [40, 0x80000028], [53, 0x80000035], [54, 0x80000036]) {
    $RESPONSES{$pair->[0]} = [$pair->[1], sub { on_handle() }];
}

sub build_commands { map { command(@{$COMMANDS{$_}}) } @_ }
sub build_responses { map { response(@{$RESPONSES{$_}}) } @_ }

my @cmd = sort { $a <=> $b } keys %COMMANDS;
my @rsp = sort { $a <=> $b } keys %RESPONSES;
sub line {
    my ($name, $members) = @_;
    print join("\t", $name, unpack('H*', group('BE', $members)), unpack('H*', group('LE', $members))), "\n";
}
line('commands', [build_commands(@cmd)]);
line('responses', [build_responses(@rsp), response(@$valid_sd)]);
line("command $_", [build_commands($_)]) for @cmd;
line("response $_", [build_responses($_)]) for @rsp;
