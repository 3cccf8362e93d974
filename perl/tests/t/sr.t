#!/usr/bin/perl
# ZT::SR's functions on a harnessed node: a tree mounted on a scratch directory, a table
# made, filled and read back, a second perl process reading what this one wrote (the
# registry's files the only thing they share), every function's usage text, the object
# checks, the selection rule, lock_tables' arguments, constant and putenv.
use strict;
use warnings;

use File::Basename qw(dirname);
use lib dirname(__FILE__) . '/../lib';
use Errno qw(EINVAL);
use File::Path qw(make_path remove_tree);
use POSIX ();
use Test::More;
use ZTTestUtil;
use ZT::SR;
use ZT::SRrc;

my $dir = '/tmp/perl_sr';
remove_tree($dir);
make_path($dir);
sub rc { ZT::SRrc::constant($_[0], 0) }

# ---- A table, written here and read by another process -------------------------------------------
my $tree = ZT::SR::tree_handle_t->new;
my $table = ZT::SR::table_handle_t->new;
is(ZT::SR::open_tree($tree, 0, 0), 0, 'open_tree');
is(ZT::SR::mount_local_tree($tree, '/p', $dir, 1), 0, 'mount_local_tree on a scratch directory');
is(ZT::SR::create_directory($tree, '/p/d', 1, 0), 0, 'create_directory');
is(ZT::SR::create_table($tree, '/p/d/T', [{name => 'Key', type => 3, qualifier => 3}, {name => 'Text', type => 8, qualifier => 1}],
                        $table), 0, 'create_table with Key (ZT_UINT32, primary key) and Text (ZT_CHAR_PTR)');
is(ZT::SR::add_row($table, ['Key', 'Text'], [[7, 'x'], [3, 8]]), 0, 'add_row of (7, "x")');
is(ZT::SR::close_table($table), 0, 'close_table');
is(ZT::SR::close_tree($tree), 0, 'close_tree');

my $reader = <<'READ';
use ZT::SR;
my ($tree, $table) = (ZT::SR::tree_handle_t->new, ZT::SR::table_handle_t->new);
ZT::SR::open_tree($tree, 0, 0) == 0 or die "open_tree\n";
ZT::SR::mount_local_tree($tree, '/p', 'DIR', 1) == 0 or die "mount\n";
ZT::SR::open_table($tree, '/p/d/T', 1, $table) == 0 or die "open_table\n";
for my $key (7, 9) {
    my @r = ZT::SR::get_field_by_key($table, {type => 3, value => $key}, 'Text', {type => 8});
    print scalar(@r), " $r[0]", (@r > 1 ? " $r[1]{type} $r[1]{value}" : ''), "\n";
}
READ
$reader =~ s/DIR/$dir/;
my ($out, $status) = perl_output($reader);
is($out, "2 0 8 x\n1 " . rc('SR_KEY_NOT_FOUND') . "\n",
   'a second process reads key 7: 0 and a data element of type 8 and value "x"; a missing key: the code alone');
is($status, 0, 'the second process ends well');

is(ZT::SR::open_tree($tree, 0, 0), 0, 'open_tree again');
is(ZT::SR::mount_local_tree($tree, '/p', $dir, 1), 0, 'the same tree mounted again');
is(ZT::SR::open_table($tree, '/p/d/T', ZT::SR::constant('SR_READ', 0) | ZT::SR::constant('SR_WRITE', 0), $table), 0,
   'open_table for reading and writing');

# ---- Fields ---------------------------------------------------------------------------------------------------
is(ZT::SR::add_row($table, ['Key', 'Text'], [[8, 'y'], [3, 8]]), 0, 'a second row');
is(ZT::SR::set_field_by_key($table, {type => 3, value => 8}, 'Text', {type => 8, value => 'y2'}), 0, 'set_field_by_key');
is_deeply([ZT::SR::get_field_by_index($table, 1, 'Text', {type => 8})], [0, {type => 8, value => 'y2'}],
          'get_field_by_index reads it: rows lie in key order');
is(ZT::SR::set_field_by_index($table, 0, 'Text', {type => 8, value => 'x2'}), 0, 'set_field_by_index');
is_deeply([ZT::SR::get_fields_by_key($table, {type => 3, value => 7}, ['Key', 'Text'], [[], [3, 8]])],
          [0, [['7', 'x2'], [3, 8], 2]], 'get_fields_by_key into a template of two types');
is(ZT::SR::set_fields_by_key($table, {type => 3, value => 7}, ['Text'], [['x3'], [8]]), 0, 'set_fields_by_key');
is(ZT::SR::set_fields_by_index($table, 1, ['Text'], [['y3'], [8]]), 0, 'set_fields_by_index');
is_deeply([ZT::SR::get_fields_by_index($table, 0, ['Text'], [[], [8]])], [0, [['x3'], [8], 1]], 'get_fields_by_index, row 0');
is_deeply([ZT::SR::get_fields_by_index($table, 1, ['Text'], [[], [8]])], [0, [['y3'], [8], 1]], 'and row 1');
is_deeply([ZT::SR::get_fields_by_index($table, 5, ['Text'], [[], [8]])], [rc('SR_INVALID_ROW_INDEX')],
          'a row beyond the table: the code alone');

# Selections: none (every row), and one the registry evaluates.
{
    my $result = ZT::SR::table_handle_t->new;
    my $m = ZT::SR::table_metadata_t->new;
    is(ZT::SR::select($table, [], 0, $result, ''), 0, 'select with an empty selection');
    is(ZT::SR::get_table_metadata($result, 0, $m), 0, 'the result table\'s metadata');
    is($m->getNumRows, 2, 'holds every row');
    is(ZT::SR::close_table($result), 0, 'close the result');
    is(ZT::SR::select($table, ['Text'], 1, $result, 'Key == 8'), 0, 'select of one column with a selection');
    is(ZT::SR::get_table_metadata($result, 1, $m), 0, 'its metadata');
    is_deeply([$m->getNumRows, $m->getColumnList(0)], [1, 'RowChangeCounter Key Text '], 'one row, the chosen column and the key');
    is_deeply([ZT::SR::get_field_by_index($result, 0, 'Text', {type => 8})], [0, {type => 8, value => 'y3'}], 'the row chosen');
    is(ZT::SR::close_table($result), 0, 'close it');
    # A $ conversion would make the registry read arguments the module never passes.
    is(ZT::SR::open_table($tree, '/p/d/T', 1, $result), 0, 'a handle in the result object');
    my ($w, @got) = warnings_of { ZT::SR::select($table, [], 0, $result, 'Key==$S') };
    is_deeply([\@got, $w], [[undef], ['ZT::SR::sr_select() -- selection_string holds a $ conversion']],
              'select with a $ conversion is refused');
    is(ZT::SR::get_table_metadata($result, 0, $m), 0, 'and made no registry call: the result object keeps its handle');
    ($w, @got) = warnings_of { ZT::SR::delete_rows($table, 'Key==$I') };
    is_deeply([\@got, $w], [[undef], ['ZT::SR::sr_delete_rows() -- selection_criteria holds a $ conversion']],
              'delete_rows with a $ conversion is refused');
    ($w, @got) = warnings_of { ZT::SR::select($table, ['Text'], 2, $result, '') };
    is_deeply([\@got, $w], [[undef], ['ZT::SR::sr_select() -- array_count is out of range']], 'a count beyond the names');
    is(ZT::SR::delete_rows($table, 'Key == 8'), 0, 'delete_rows with a selection');
    is(ZT::SR::get_table_metadata($table, 0, $m), 0, 'the table\'s metadata');
    is($m->getNumRows, 1, 'one row left');
    ZT::SR::close_table($result);
}

# Columns and defaults.
is(ZT::SR::add_columns($table, [{name => 'N', type => 2, qualifier => 1, default => 5}]), 0, 'add_columns');
is_deeply([ZT::SR::get_field_by_key($table, {type => 3, value => 7}, 'N', {type => 2})], [0, {type => 2, value => 5}],
          'the new column holds its default');
is(ZT::SR::change_default_value($table, 'N', {type => 2, value => 6}), 0, 'change_default_value');
is(ZT::SR::change_column_name($table, 'N', 'M'), 0, 'change_column_name');
{
    my $m = ZT::SR::table_metadata_t->new;
    ZT::SR::get_table_metadata($table, 1, $m);
    is_deeply([$m->getIntDefVal('M'), $m->getColumnList(0)], [6, 'RowChangeCounter Key Text M '], 'the renamed column and its default');
}
is(ZT::SR::delete_columns($table, ['M'], 1), 0, 'delete_columns');

# ---- Directories and entries --------------------------------------------------------------------------------
{
    my $e = ZT::SR::entry_metadata_t->new;
    is(ZT::SR::get_directory_list($tree, '/p/d', 0, $e), 0, 'get_directory_list');
    is($e->get_array_count, 1, 'one entry');
    # Names within the mounted tree.
    is_deeply([$e->getName(0), $e->getType(0), $e->getStorage(0)], ['/d/T', 1, 1], 'the table, persistent');
    my ($w, @got) = warnings_of { $e->getType(1) };
    is_deeply([\@got, $w], [[undef], ['ZT::SR::entry_metadata_t::getType() -- index is out of range']], 'an index beyond it');
    isnt(ZT::SR::get_directory_list($tree, '/p/nosuch', 0, $e), 0, 'get_directory_list of a directory that is not');
    is($e->get_array_count, 0, 'leaves no listing');
    ZT::SR::get_directory_list($tree, '/p', 1, $e);
    is(ZT::SR::free_directory_list($e), 0, 'free_directory_list');
    is($e->get_array_count, 0, 'empties the object');
    my ($type, $storage) = (9, 9);
    is(ZT::SR::is_in_directory($tree, '/p/d', 'T', $type, $storage), 0, 'is_in_directory');
    is_deeply([$type, $storage], [1, 1], 'a persistent table');
    is(ZT::SR::change_current_directory($tree, '/p/d'), 0, 'change_current_directory');
    my $cwd = 'before';
    is(ZT::SR::get_current_directory($tree, $cwd), 0, 'get_current_directory');
    is($cwd, '/p/d', 'writes the current directory');
    is(ZT::SR::copy_table($table, '/p/d/U', 0), 0, 'copy_table');
    is(ZT::SR::copy_entry($tree, '/p/d/U', '/p/d/V', 0), 0, 'copy_entry');
    is(ZT::SR::move_entry($tree, '/p/d/V', '/p/d/W', 0), 0, 'move_entry');
    ZT::SR::get_directory_list($tree, '/p/d', 0, $e);
    is_deeply([sort map { $e->getName($_) } 0 .. $e->get_array_count - 1], ['/d/T', '/d/U', '/d/W'], 'the copies and the move');
    is(ZT::SR::delete_table($tree, '/p/d/U'), 0, 'delete_table');
    ($out) = perl_output("use ZT::SR; my \$t = ZT::SR::tree_handle_t->new; ZT::SR::open_tree(\$t, 0, 0);
      ZT::SR::mount_local_tree(\$t, '/p', '$dir', 1); my \$b = ZT::SR::table_handle_t->new;
      ZT::SR::open_table(\$t, '/p/d/T', 1, \$b); print 'code ', ZT::SR::dump_table(\$b), qq(\\n)");
    like($out, qr/\bx3\b.*^code 0$/ms, 'dump_table prints the table, then its code');
}

# ---- Handles and objects --------------------------------------------------------------------------------------
{
    my $as_tree = ZT::SR::table_handle_t->new;
    is(ZT::SR::open_tree($as_tree, 0, 0), 0, 'a table handle object given as a tree handle is taken');
    is(ZT::SR::close_tree($as_tree), 0, 'and closed');
    # A handle the registry no longer knows: its tree closed under it.
    my $other = ZT::SR::tree_handle_t->new;
    ZT::SR::open_tree($other, 0, 0);
    ZT::SR::mount_local_tree($other, '/q', $dir, 1);
    my $dead = ZT::SR::table_handle_t->new;
    is(ZT::SR::open_table($other, '/q/d/T', 1, $dead), 0, 'a table opened through a second tree');
    is(ZT::SR::close_tree($other), 0, 'that tree closed, with its tables');
    my $m = ZT::SR::table_metadata_t->new;
    is(ZT::SR::get_table_metadata($dead, 0, $m), rc('SR_INVALID_HANDLE'), 'its handle gives ZT::SRrc\'s SR_INVALID_HANDLE');
    is(rc('SR_INVALID_HANDLE'), 30, 'which is 30');
    # The registry's close gives 0 for a handle it does not know (sr_api.h), and the
    # module hands its code on.
    is(ZT::SR::close_table($dead), 0, 'close_table of that handle: the registry\'s 0');
    ($out) = perl_output("use ZT::SR; my \$t = ZT::SR::tree_handle_t->new; ZT::SR::open_tree(\$t, 0, 0);
      ZT::SR::mount_local_tree(\$t, '/p', '$dir', 1); my \$b = ZT::SR::table_handle_t->new;
      ZT::SR::open_table(\$t, '/p/d/T', 1, \$b); ZT::SR::close_tree(\$t); ZT::SR::close_table(\$b); \$b->print");
    like($out, qr/^sr_table_handle is 0  0   0$/m, 'and leaves the object\'s handle 0');
    my ($w, @got);

    # [why, call, warning]
    my $meta = ZT::SR::table_metadata_t->new;
    my @objects = (
        ['a number as TreeHandle', sub { ZT::SR::open_tree(5, 0, 0) },
         'ZT::SR::sr_open_tree() -- TreeHandle is not a blessed SV reference'],
        ['table metadata as a handle', sub { ZT::SR::open_tree($meta, 0, 0) },
         'ZT::SR::sr_open_tree() -- TreeHandle is not a tree or table handle'],
        ['a number as result_table_handle',
         sub { ZT::SR::create_table($tree, '/p/X', [{name => 'K', type => 3, qualifier => 3}], 1) },
         'ZT::SR::sr_create_table() -- result_table_handle is not a blessed SV reference'],
        ['a handle as table metadata', sub { ZT::SR::get_table_metadata($tree, 0, $tree) },
         'ZT::SR::sr_get_table_metadata() -- metadata is not a table_metadata_t'],
        ['a plain server list', sub { ZT::SR::mount_global_tree($tree, '/g', 'list') },
         'ZT::SR::sr_mount_global_tree() -- server_list is not a blessed SV reference'],
        ['a value structure that does not convert', sub { ZT::SR::add_row($tree, ['Key'], [[1], []]) },
         'XS_unpack_value_struct_tPtr: Empty type array'],
        ['fewer names than values', sub { ZT::SR::add_row($tree, ['Key'], [[1, 'a'], [3, 8]]) },
         'ZT::SR::sr_add_row() -- values is out of range'],
        ['a data element that is no hash', sub { ZT::SR::get_field_by_key($tree, 7, 'Text', {type => 8}) },
         'ZT::SR::sr_get_field_by_key() -- row_key is not a data element'],
        ['a column array that does not convert', sub { ZT::SR::add_columns($tree, [{type => 2}]) },
         'XS_unpack_column_array_tPtr: column name required'],
    );
    for my $row (@objects) {
        my ($why, $call, $warning) = @$row;
        ($w, @got) = warnings_of { $call->() };
        is_deeply([\@got, $w], [[undef], [$warning]], "$why: a warning and undef");
    }
    is(ZT::SR::mount_global_tree($tree, '/g', $meta), 1, 'an object as the server list: not implemented (1)');
}

# ---- lock_tables ----------------------------------------------------------------------------------------------
{
    my $id = ZT::SR::resource_id_t->new;
    my $t1 = ZT::SR::table_handle_t->new;
    # [why, arguments after lock_id, result, warnings]
    my @locks = (
        ['exactly three arguments: two empty lists', [], [1], []],
        ['two lists of handles', [0, [$t1], [$t1]], [1], []],
        ['a hash as the first list', [0, {}], [1], ['SvTYPE for input: 12']],
        ['a plain scalar as the first list', [0, 5], [1], []],
        ['a number in a list', [0, [$t1, 5]], [undef], ['ZT::SR::table_handle_t: Entry 1 is not a blessed object']],
    );
    for my $row (@locks) {
        my ($why, $more, $result, $warned) = @$row;
        my ($w, @got) = warnings_of { ZT::SR::lock_tables(1, '5', $id, @$more) };
        is_deeply([\@got, $w], [$result, $warned], "lock_tables: $why");
    }
    my ($w, @got) = warnings_of { ZT::SR::lock_tables(1, 5, 7) };
    is_deeply([\@got, $w], [[undef], ['ZT::SR::sr_lock_tables() -- lock_id is not a blessed SV reference']], 'lock_tables without a lock id');
    eval { ZT::SR::lock_tables(1, 5) };
    like($@, qr/\AUsage: ZT::SR::lock_tables\(blocking_flag, timeout, lock_id, \.\.\.\) at /, 'lock_tables with two arguments');
    is(ZT::SR::unlock_tables($id), 1, 'unlock_tables: not implemented');
    is(ZT::SR::who_has_lock($tree, '/p/d/T', $id), 1, 'who_has_lock: not implemented');
    is(ZT::SR::join($t1, 'a', [], 0, $t1, 'b', [], 0, 'Key', $t1, ''), 1, 'join: not implemented');
    is(ZT::SR::server_acknowledge(), 1, 'server_acknowledge: not implemented');
}

# ---- constant and putenv ---------------------------------------------------------------------------------------
{
    # [name, value, errno]
    my @constants = (['SR_METADATA', 4, 0], ['SR_READ', 1, 0], ['SR_WRITE', 2, 0], ['SR_BLOCKING', 1, 0],
                     ['SR_NONBLOCKING', 0, 0], ['SR_ACLS_PLACEHOLDER', 0, 0], ['sr_read', 0, EINVAL], ['SR_REA', 0, EINVAL]);
    for my $row (@constants) {
        my ($name, $value, $errno) = @$row;
        $! = 99;
        my $got = ZT::SR::constant($name, 0);
        my $e = $! + 0;
        is_deeply([$got, $e], [$value, $errno], "constant('$name')");
    }
    is(ZT::SR::putenv('ZT_X=1'), 0, 'putenv');
    is(ZT::SR::putenv('TZ=ZTX5'), 0, 'putenv of the time zone');
    POSIX::tzset();
    is(POSIX::strftime('%Z', localtime(0)), 'ZTX', 'the C library in this process reads it');
    is(`sh -c 'echo \$ZT_X'`, "1\n", 'a program started from here gets it');
}

# ---- Usage texts -------------------------------------------------------------------------------------------------
{
    my @usages = (
        'constant(name,arg)', 'putenv(value)', 'open_tree(TreeHandle, number_of_retries, timeout)',
        'mount_local_tree(tree_handle, directory_name, fs_directory_name, create)',
        'mount_global_tree(tree_handle, directory_name, server_list)', 'mount_directory(TreeHandle, directory_name, server_list)',
        'unmount_directory(TreeHandle, directory_name)', 'close_tree(TreeHandle)',
        'change_current_directory(TreeHandle, directory_name)', 'get_current_directory(TreeHandle, directory_name)',
        'create_directory(TreeHandle, directory_name, storage, force)', 'delete_directory(TreeHandle, directory_name, recursive)',
        'get_directory_list(TreeHandle, directory_name, recursive, entryMetaData)', 'free_directory_list(entryMetaData)',
        'is_in_directory(TreeHandle, directory_name, entry_name, entry_type, entry_storage)',
        'move_entry(TreeHandle, source_entry_name, target_entry_name, overwrite)',
        'copy_entry(TreeHandle, source_entry_name, target_entry_name, overwrite)',
        'create_table(tree_handle, table_name, columns, result_table_handle)', 'delete_table(tree_handle, table_name)',
        'add_columns(table_handle, new_columns)', 'delete_columns(table_handle, column_names, array_count)',
        'get_table_metadata(table_handle, all_metadata, metadata)', 'free_table_metadata(metadata)',
        'change_column_name(table_handle, column_name, new_name)', 'change_default_value(table_handle, column_name, new_value)',
        'open_table(tree_handle, table_name, mode, result_table_handle)', 'close_table(table_handle)',
        'select(table_handle, column_names, array_count,result_table_handle, selection_string)',
        'join(first_table_handle, first_prefix, first_column_names, first_column_count, second_table_handle, '
          . 'second_prefix, second_column_names, second_column_count, foreign_key, new_table_handle, selection_string)',
        'copy_table(TableHandle, target_table_name, overwrite)', 'move_table(TableHandle, target_table_name, overwrite)',
        'add_row(table_handle, columns, values)', 'delete_rows(table_handle, selection_criteria)',
        'get_field_by_key(table_handle, row_key, column_name, result)',
        'get_fields_by_key(table_handle, row_key, column_names, result)',
        'get_field_by_index(table_handle, row_index, column_name, result)',
        'get_fields_by_index(table_handle, row_index, column_names, result)',
        'set_field_by_key(table_handle, row_key, column_name, new_field)',
        'set_fields_by_key(table_handle, row_key, column_names, values)',
        'set_field_by_index(table_handle, row_index, column_name, new_field)',
        'set_fields_by_index(table_handle, row_index, column_names, values)', 'who_has_lock(tree_handle, table_name, result)',
        'unlock_tables(lock_id)', 'dump_tree(TreeHandle)', 'dump_table(TableHandle)', 'server_acknowledge()',
    );
    for my $cls (qw(tree_handle_t table_handle_t)) {
        push @usages, "$cls\::new(CLASS)", "$cls\::DESTROY(self)", "$cls\::print(self)";
    }
    push @usages, map { "entry_metadata_t::$_" } 'new(CLASS)', 'DESTROY(self)', 'get_array_count(self)',
      'getName(self, index)', 'getType(self, index)', 'getStorage(self,index)';
    push @usages, map { "table_metadata_t::$_" } 'new(CLASS)', 'DESTROY(self)',
      (map { "$_(self)" } qw(getName getNumRows getNumColumns getTblChgCtr getProperties getColumnDefs)),
      'getColumnList(self, size)', 'getColumnQualifier(self, column_name)', 'getColumnType(self, column_name, column_type)',
      (map { "$_(self, column_name)" } qw(getColumnProperties getIntDefVal getUIntDefVal getLongDefVal getULongDefVal
        getFloatDefVal getDoubleDefVal getBinLen getBinaryDefVal getStringDefVal)),
      'getRsrcHdlDefVal(self, column_name, handle)';
    push @usages, 'resource_id_t::new(CLASS)', 'resource_id_t::DESTROY(self)';
    for my $usage (@usages) {
        my ($name, $args) = $usage =~ /^(\S+)\((.*)\)$/;
        my @args = split /,/, $args;
        no strict 'refs';
        my $f = \&{"ZT::SR::$name"};
        eval { $f->((1) x (@args + 1)) };
        is($@, "Usage: ZT::SR::$usage at $0 line " . (__LINE__ - 1) . ".\n", "usage of ZT::SR::$name");
    }
    eval { ZT::SR::resource_id_t::Entry() };
    is($@, "Usage: ZT::SR::resource_id_t::Entry(self, ...) at $0 line " . (__LINE__ - 1) . ".\n", 'usage of Entry');
}

is(ZT::SR::close_tree($tree), 0, 'close_tree');
remove_tree($dir);
done_testing();
