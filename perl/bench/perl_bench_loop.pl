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
# Each loop prints "calls=N seconds=S cpu=C" (C: this process's user and system seconds);
# a wrong answer ends it with status 1.
use strict;
use warnings;

use Time::HiRes qw(time);

sub cpu { my ($u, $s) = times; $u + $s }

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
} else {
    die "usage: perl_bench_loop.pl handle NAME | mc SECONDS VALUE H0..H5 | snmp SECONDS VALUE PORT\n";
}
