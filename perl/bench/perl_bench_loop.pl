#!/usr/bin/perl
# The Perl clients of perl_bench, one process a round and side:
#   perl_bench_loop.pl handle NAME
#       prints the handle form (six integers) of TestClass's resource NAME
#   perl_bench_loop.pl mc SECONDS VALUE H0 H1 H2 H3 H4 H5
#       one local session; for SECONDS, calls back to back, each one
#       ZT::MC::query_p_handle_bp of Name of the handle, its value read through the
#       record classes and checked, then free_response
#   perl_bench_loop.pl snmp SECONDS VALUE PORT
#       one SNMP::Session (libsnmp-perl) to 127.0.0.1:PORT; for SECONDS, one get of
#       sysName.0 (by its numbers, no MIB loaded) at a time, its value checked
#   perl_bench_loop.pl sr-setup DIR ROWS | sqlite-setup DIR ROWS
#       a table of ROWS rows (Key 1 to ROWS, Text "rowKEY"): a registry tree mounted on DIR
#       (ZT::SR), or DIR/bench.db (DBI with DBD::SQLite)
#   perl_bench_loop.pl sr SECONDS DIR ROWS | sqlite SECONDS DIR ROWS
#       one read by key of the column Text at a time, the keys in one fixed order that
#       visits every row: ZT::SR::get_field_by_key, or one prepared SELECT by primary key
# Each loop prints "calls=N seconds=S cpu=C" (C: this process's user and system seconds);
# a wrong answer ends it with status 1.
use strict;
use warnings;

use Time::HiRes qw(time);

sub cpu { my ($u, $s) = times; $u + $s }

# The key of the n-th read: a step prime to the row count visits every row in turn.
sub key_at { my ($n, $rows) = @_; ($n * 7919) % $rows + 1 }

sub session {
    require ZT::MC;
    require ZT::ZT;
    my $c = ZT::ZT::contact_t->new;
    $c->set_array_count(1);
    $c->set_contact_type(0, 2);    # ZT_CONTACT_LOCAL
    my $s = ZT::MC::sess_hndl_t->new;
    ZT::MC::start_session($c, 0, $s) == 0 or die "start_session failed\n";
    return $s;
}

my $side = shift // '';
if ($side eq 'handle') {
    my ($name) = @ARGV;
    my $s = session();
    my ($r, $e, $q) = (ZT::MC::enumerate_rsp_t->new, ZT::MC::errnum_t->new, ZT::MC::query_rsp_t->new);
    ZT::MC::enumerate_resources_bp($s, $r, $e, 'TestClass', '') == 0 or die "enumerate failed\n";
    my $a = ZT::MC::attribute_t->new;
    for my $h (@{$r->rsrc_handles(0) // []}) {
        ZT::MC::query_p_handle_bp($s, $q, $e, $h, ['Name'], 1) == 0 or die "query failed\n";
        $a->init($q->attrs(0), 1);
        my $value = $a->at_value(0);
        ZT::MC::free_response($q);
        if ($value eq $name) {
            print "@$h\n";
            exit 0;
        }
    }
    die "no resource $name\n";
} elsif ($side eq 'mc') {
    my ($seconds, $value, @h) = @ARGV;
    my $s = session();
    my $h = [map { $_ + 0 } @h];
    my ($q, $e, $a) = (ZT::MC::query_rsp_t->new, ZT::MC::errnum_t->new, ZT::MC::attribute_t->new);
    my $names = ['Name'];
    my ($calls, $cpu0, $t0) = (0, cpu(), time);
    my $t = $t0;
    while ($t - $t0 < $seconds) {
        my $rc = ZT::MC::query_p_handle_bp($s, $q, $e, $h, $names, 1);
        $a->init($q->attrs(0), 1) if $rc == 0 && $e->errnum == 0;
        my $got = $rc == 0 ? $a->at_value(0) : undef;
        ZT::MC::free_response($q);
        die "query $calls: $rc\n" if !defined $got || $got ne $value;
        ++$calls;
        $t = time;
    }
    printf("calls=%d seconds=%.6f cpu=%.6f\n", $calls, $t - $t0, cpu() - $cpu0);
    ZT::MC::end_session($s);
} elsif ($side eq 'snmp') {
    my ($seconds, $value, $port) = @ARGV;
    require SNMP;
    my $s = SNMP::Session->new(DestHost => "udp:127.0.0.1:$port", Community => 'public', Version => '2c',
                               UseNumeric => 1, Timeout => 1_000_000, Retries => 0)
      or die "no SNMP session\n";
    my $oid = '.1.3.6.1.2.1.1.5.0';
    my ($calls, $cpu0, $t0) = (0, cpu(), time);
    my $t = $t0;
    while ($t - $t0 < $seconds) {
        my $got = $s->get($oid);
        die "get $calls: " . ($s->{ErrorStr} // '') . "\n" if !defined $got || $got ne $value;
        ++$calls;
        $t = time;
    }
    printf("calls=%d seconds=%.6f cpu=%.6f\n", $calls, $t - $t0, cpu() - $cpu0);
} elsif ($side eq 'sr-setup' || $side eq 'sr') {
    my ($seconds, $dir, $rows) = $side eq 'sr' ? @ARGV : (0, @ARGV);
    require ZT::SR;
    my ($tree, $table) = (ZT::SR::tree_handle_t->new, ZT::SR::table_handle_t->new);
    ZT::SR::open_tree($tree, 0, 0) == 0 or die "open_tree\n";
    ZT::SR::mount_local_tree($tree, '/b', $dir, 1) == 0 or die "mount_local_tree\n";
    if ($side eq 'sr-setup') {
        ZT::SR::create_table($tree, '/b/T', [{name => 'Key', type => 3, qualifier => 3}, {name => 'Text', type => 8, qualifier => 1}],
                             $table) == 0 or die "create_table\n";
        for my $k (1 .. $rows) {
            ZT::SR::add_row($table, ['Key', 'Text'], [[$k, "row$k"], [3, 8]]) == 0 or die "add_row $k\n";
        }
        exit 0;
    }
    ZT::SR::open_table($tree, '/b/T', 1, $table) == 0 or die "open_table\n";
    my ($calls, $cpu0, $t0) = (0, cpu(), time);
    my $t = $t0;
    my $template = {type => 8};
    while ($t - $t0 < $seconds) {
        my $k = key_at($calls, $rows);
        my ($rc, $got) = ZT::SR::get_field_by_key($table, {type => 3, value => $k}, 'Text', $template);
        die "read $k: $rc\n" if $rc != 0 || $got->{value} ne "row$k";
        ++$calls;
        $t = time;
    }
    printf("calls=%d seconds=%.6f cpu=%.6f\n", $calls, $t - $t0, cpu() - $cpu0);
} elsif ($side eq 'sqlite-setup' || $side eq 'sqlite') {
    my ($seconds, $dir, $rows) = $side eq 'sqlite' ? @ARGV : (0, @ARGV);
    require DBI;
    my $db = DBI->connect("dbi:SQLite:dbname=$dir/bench.db", '', '', {RaiseError => 1, AutoCommit => 1});
    if ($side eq 'sqlite-setup') {
        $db->do('CREATE TABLE T (Key INTEGER PRIMARY KEY, Text TEXT)');
        my $add = $db->prepare('INSERT INTO T (Key, Text) VALUES (?, ?)');
        $add->execute($_, "row$_") for 1 .. $rows;
        exit 0;
    }
    my $read = $db->prepare('SELECT Text FROM T WHERE Key = ?');
    my ($calls, $cpu0, $t0) = (0, cpu(), time);
    my $t = $t0;
    while ($t - $t0 < $seconds) {
        my $k = key_at($calls, $rows);
        $read->execute($k);
        my ($got) = $read->fetchrow_array;
        $read->finish;
        die "read $k\n" if !defined $got || $got ne "row$k";
        ++$calls;
        $t = time;
    }
    printf("calls=%d seconds=%.6f cpu=%.6f\n", $calls, $t - $t0, cpu() - $cpu0);
} else {
    die "usage: perl_bench_loop.pl handle NAME | mc SECONDS VALUE H0..H5 | snmp SECONDS VALUE PORT\n"
      . "       | sr-setup DIR ROWS | sr SECONDS DIR ROWS | sqlite-setup DIR ROWS | sqlite SECONDS DIR ROWS\n";
}
