#!/usr/bin/perl
# ZT::SR's record classes and its two conversions (value structures, column arrays):
# the conversions as round trips through ZT::TestConv, the records on new objects, and
# table metadata read from a real table of a tree mounted on a scratch directory (its
# change counter moved past 2^32 by sr_counter on the table's files). Run once more
# under memcheck (perl_sr_valgrind).
use strict;
use warnings;

use File::Basename qw(dirname);
use lib dirname(__FILE__) . '/../lib';
use File::Path qw(make_path remove_tree);
use Test::More;
use ZTTestUtil;
use ZT::SR;
use ZT::TestConv;

# ---- Value structures -------------------------------------------------------------------------------
# [why, value structure, back (undef: none), warnings, standard output]
my @structs = (
    ['a template: two empty slots of an int32 and a string', [[], [2, 8]], [[0, undef], [2, 8], 2], [], ''],
    ['values of their types', [[-3, 'ab', '18446744073709551615'], [2, 8, 5]],
     [[-3, 'ab', '18446744073709551615'], [2, 8, 5], 3], [], ''],
    ['a handle and structured data', [[[1, 2, 3, 4, 5, 6], [{type => 2, value => 9}]], [10, 11]],
     [[[1, 2, 3, 4, 5, 6], [{type => 2, value => 9}]], [10, 11], 2], [], ''],
    ['no types', [[5], []], undef, ['XS_unpack_value_struct_tPtr: Empty type array'], ''],
    ['no array', 'x', undef, ['XS_unpack_value_struct_tPtr: RV is not an AV ref.'], ''],
    ['types that are no array', [[1], 2], undef, ['XS_unpack_value_struct_tPtr: second array entry was not an AV ref'], ''],
    ['values that are no array', [5, [2]], undef, ['XS_unpack_value_struct_tPtr: first array entry was not an AV ref'], ''],
    ['fewer values than types', [[1], [2, 2]], undef, ['XS_unpack_value_struct_tPtr: fewer values than types'], ''],
    ['a value that does not convert', [[1, [1]], [2, 9]], undef, ['unpack_simple_value: value array not correct'], ''],
);
for my $row (@structs) {
    my ($why, $in, $back, $warned, $stdout) = @$row;
    next if length $stdout;
    my ($w, $got) = warnings_of { ZT::TestConv::value_struct($in) };
    is_deeply($got, $back, "value structure: $why");
    is_deeply($w, $warned, "value structure warnings: $why");
}
# A type with no slot prints its line on standard output: in a perl of its own.
{
    my ($out) = perl_output('use ZT::TestConv; my $w; local $SIG{__WARN__} = sub { $w = shift };
      print defined(ZT::TestConv::value_struct([[1], [12]])) ? "some\n" : "none\n"; print $w');
    like($out, qr/\Aassign_value_memory: type not supported yet: 12\nnone\nunpack_value_t: unsupported data type 12 at /,
         'value structure: a type with no slot prints its line, warns and gives none');
}

# ---- Column arrays ---------------------------------------------------------------------------------------
my $col = sub { my %c = @_; {name => $c{name}, type => $c{type} // 0, qualifier => $c{qualifier} // 0,
                              properties => $c{properties} // 0, default => $c{default}, ($c{sd_defn} ? (sd_defn => $c{sd_defn}) : ())} };
# [why, column array, back, warnings]
my @columns = (
    ['a key and a string with its default',
     [{name => 'Key', type => 3, qualifier => 3}, {name => 'Text', type => 8, qualifier => 1, properties => 4, default => 'd'}],
     [$col->(name => 'Key', type => 3, qualifier => 3, default => '0'),
      $col->(name => 'Text', type => 8, qualifier => 1, properties => 4, default => 'd')], []],
    ['structured data with its definition',
     [{name => 'S', type => 11, qualifier => 1, sd_defn => [['f1', 'f2'], [2, 8]],
       default => [{type => 2, value => 1}, {type => 8, value => 'a'}]}],
     [$col->(name => 'S', type => 11, qualifier => 1, sd_defn => [['f1', 'f2'], [2, 8]],
             default => [{type => 2, value => 1}, {type => 8, value => 'a'}])], []],
    ['structured data without a definition', [{name => 'S', type => 11}], [$col->(name => 'S', type => 11)], []],
    ['a definition of a column of another type is not read', [{name => 'I', type => 2, sd_defn => [['f'], [2]]}],
     [$col->(name => 'I', type => 2, default => 0)], []],
    ['a default that does not convert leaves none', [{name => 'B', type => 9, default => 'x'}],
     [$col->(name => 'B', type => 9)], ['unpack_simple_value: value array not correct']],
    ['a column without a name', [{type => 2}], undef, ['XS_unpack_column_array_tPtr: column name required']],
    ['a column that is no hash', [[1]], undef, ['XS_unpack_column_array_tPtr: something wrong with the input hash']],
    ['no array', {}, undef, ['XS_unpack_column_array_tPtr: RV is not an AV ref.']],
);
for my $row (@columns) {
    my ($why, $in, $back, $warned) = @$row;
    my ($w, $got) = warnings_of { ZT::TestConv::column_array($in) };
    is_deeply($got, $back, "column array: $why");
    is_deeply($w, $warned, "column array warnings: $why");
}

# ---- New records ------------------------------------------------------------------------------------------
{
    my $m = ZT::SR::table_metadata_t->new;
    my ($type, $handle) = (7, 'given');
    my ($w, @got) = warnings_of { ($m->getName, $m->getNumRows, $m->getNumColumns, $m->getTblChgCtr, $m->getColumnDefs,
                                   $m->getColumnList(0), $m->getColumnType('a', $type), $type,
                                   $m->getRsrcHdlDefVal('a', $handle), $handle, $m->getIntDefVal('a'),
                                   $m->getLongDefVal('a'), $m->getBinLen('a'), $m->getStringDefVal('a')) };
    is_deeply(\@got, [undef, 0, 0, 0, undef, '', 1, 7, 1, 'given', 0, undef, 0, undef], 'a new table_metadata_t');
    is_deeply($w, [], 'reads as empty silently');
    my $e = ZT::SR::entry_metadata_t->new;
    ($w, @got) = warnings_of { ($e->get_array_count, $e->getName(0)) };
    is_deeply([\@got, $w], [[0, undef], ['ZT::SR::entry_metadata_t::getName() -- index is out of range']],
              'a new entry_metadata_t: no entries, index 0 out of range');
    my $r = ZT::SR::resource_id_t->new;
    is_deeply([$r->Entry], [0, [0, 0, 0, 0]], 'a new resource_id_t holds four zero words');
    is_deeply([$r->Entry([1, 2, 3, 4])], [0], 'Entry with an array sets the words');
    is_deeply([$r->Entry], [0, [1, 2, 3, 4]], 'and gives them back');
    is_deeply([$r->Entry([9])], [0], 'Entry with a shorter array');
    is_deeply([$r->Entry], [0, [9, 0, 0, 0]], 'sets the missing words to 0');
    ($w, @got) = warnings_of { $r->Entry(5) };
    is_deeply([\@got, $w], [[undef], ['ZT::SR::resource_id_t: Not a valid RV value']], 'Entry with no array');
    my ($out) = perl_output('use ZT::SR; ZT::SR::table_handle_t->new->print; ZT::SR::tree_handle_t->new->print');
    like($out, qr/\Atable_handle_t is \d+   0x[0-9a-f]+ \nsr_table_handle is 0  0   0\ntree_handle_t is \d+   0x[0-9a-f]+ \nsr_tree_handle is 0   0\n\z/,
         'print of new handles');
}

# ---- Metadata of a real table --------------------------------------------------------------------------------
my $dir = '/tmp/perl_sr_records';
remove_tree($dir);
make_path($dir);
my $tree = ZT::SR::tree_handle_t->new;
is(ZT::SR::open_tree($tree, 0, 0), 0, 'open_tree');
is(ZT::SR::mount_local_tree($tree, '/r', $dir, 1), 0, 'mount_local_tree on a scratch directory');
my $table = ZT::SR::table_handle_t->new;
my @defs = (
    {name => 'a', type => 3, qualifier => 3},
    {name => 'b', type => 5, qualifier => 1, default => '18446744073709551615'},
    {name => 'c', type => 8, qualifier => 1, default => 'text'},
    {name => 'bin', type => 9, qualifier => 1, default => {length => 3, image => "x\0y"}},
    {name => 'h', type => 10, qualifier => 1, default => [0x11, 3, 1, 2, 3, -1]},
    {name => 'f', type => 7, qualifier => 1, default => 2.5},
    {name => 'i', type => 2, qualifier => 1, default => -4},
);
is(ZT::SR::create_table($tree, '/r/T', \@defs, $table), 0, 'create_table with seven columns and their defaults');
is(ZT::SR::close_table($table), 0, 'close_table');
is(ZT::SR::close_tree($tree), 0, 'close_tree');
# The table's file set, and its change counter past 2^32.
my ($base) = map { s/\.key$//r } grep { !/TopologyTable/ } glob("$dir/Data/*.key");
ok(defined $base, 'the table has a file set');
is(`/usr/lib/zt-test/sr_counter $base 4294967301`, "4294967301\n", 'sr_counter moves the counter to 2^32 + 5');

is(ZT::SR::open_tree($tree, 0, 0), 0, 'open_tree again');
is(ZT::SR::mount_local_tree($tree, '/r', $dir, 1), 0, 'mount the same tree');
is(ZT::SR::open_table($tree, '/r/T', ZT::SR::constant('SR_METADATA', 0), $table), 0, 'open_table');
my $m = ZT::SR::table_metadata_t->new;
is(ZT::SR::get_table_metadata($table, 1, $m), 0, 'get_table_metadata with the column definitions');
{
    my $names = join(' ', map { $_->{name} } @defs);
    # The registry keeps a column of its own ahead of the table's.
    is($m->getColumnList(0), "RowChangeCounter $names ", 'getColumnList: each name followed by a blank');
    is($m->getTblChgCtr, 5, 'getTblChgCtr of 2^32 + 5: its low 32 bits');
    is($m->getNumColumns, 1 + @defs, 'getNumColumns');
    is($m->getName, '/T', 'getName: the table within its tree');
    is($m->getULongDefVal('b'), '18446744073709551615', 'getULongDefVal of all bits set');
    is($m->getLongDefVal('b'), '-1', 'getLongDefVal of the same');
    is($m->getStringDefVal('c'), 'text', 'getStringDefVal');
    is($m->getColumnProperties('c'), 0, 'getColumnProperties');
    is($m->getColumnQualifier('a'), 3, 'getColumnQualifier of the key');
    is_deeply([$m->getBinLen('bin'), $m->getBinaryDefVal('bin')], [3, "x\0y"], 'the binary default, its zero byte kept');
    my $h = '';
    is($m->getRsrcHdlDefVal('h', $h), 0, 'getRsrcHdlDefVal');
    is($h, '"0x00030011 0x00000001 0x00000002 0x00000003 0xffffffff"', 'the handle default in its words');
    is($m->getDoubleDefVal('f'), 2.5, 'getDoubleDefVal');
    is($m->getIntDefVal('i'), -4, 'getIntDefVal');
    is($m->getUIntDefVal('i'), 4294967292, 'getUIntDefVal reads the same bits unsigned');
    my $type = 0;
    is_deeply([$m->getColumnType('c', $type), $type], [0, 8], 'getColumnType of a column found');
    is_deeply([$m->getColumnType('nosuch', $type), $type], [1, 8], 'getColumnType of none leaves its argument');
    # Defaults behind a pointer are read only from a column of that type.
    my ($w, @got) = warnings_of { ($m->getStringDefVal('i'), $m->getBinaryDefVal('c'), $m->getBinLen('c')) };
    is_deeply([\@got, $w], [[undef, undef, undef], []], 'no pointer of another type is followed');
    my $defs = $m->getColumnDefs;
    is_deeply([map { $_->{name} } @$defs], ['RowChangeCounter', map { $_->{name} } @defs], 'getColumnDefs');
    is_deeply($defs->[3], {name => 'c', type => 8, qualifier => 1, properties => 0, default => 'text'}, 'a column as a hash');
    is(ZT::SR::free_table_metadata($m), 0, 'free_table_metadata');
    is_deeply([$m->getName, $m->getColumnDefs, $m->getColumnList(0)], [undef, undef, ''], 'the object is empty again');
    is(ZT::SR::get_table_metadata($table, 0, $m), 0, 'get_table_metadata without the definitions');
    is_deeply([$m->getNumColumns, $m->getColumnDefs], [1 + @defs, undef], 'counts but no definitions');
}
is(ZT::SR::close_table($table), 0, 'close_table');
is(ZT::SR::close_tree($tree), 0, 'close_tree');
remove_tree($dir);

done_testing();
