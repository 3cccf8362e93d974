#!/usr/bin/perl
# ZT::CU and ZT::ZT on a harnessed node: the cluster facts of a cluster written here
# (current_cluster, its nodedef.cfg with two registry servers, the clusters file), the
# handle functions against handles worked out by hand from the header layout (class id
# in bits 0-12, fixed bit 14, location in the upper half), the contact lists, and every
# function's usage text and object checks.
use strict;
use warnings;

use Errno qw(EINVAL);
use File::Path qw(make_path);
# The helpers' folder beside this one (found without Cwd, whose abs_path memcheck
# faults in perl's own copy).
use File::Basename qw(dirname);
use lib dirname(__FILE__) . '/../lib';
use Test::More;
use ZTTestUtil;
use ZT::CU;
use ZT::ZT;


# The cluster of this node: directory PerlC, named PerlName, node 7, two registry servers.
make_path('/var/zt/cfg', '/var/zt/PerlC/cfg');
write_file('/var/zt/cfg/current_cluster', "PerlC\n");
write_file('/var/zt/PerlC/cfg/nodedef.cfg', "7 node7 node7 PerlC PerlName\n10.0.0.1 1234 0 0\n10.0.0.2 5678 0 0\n");
write_file('/var/zt/cfg/clusters', "PerlC PerlName\n");

# ---- constant ----------------------------------------------------------------------------------
# [module, name, value, errno]
my @constants = (
    ['CU', 'CU_EFAILURE', 1, 0], ['CU', 'CU_EINVALIDNAME', 2, 0], ['CU', 'CU_ID_LEN', 64, 0],
    ['CU', 'CU_IP_ADDR_LEN', 64, 0], ['CU', 'CU_MAX_NAME_LEN', 64, 0], ['CU', 'CU_VERSION', 1, 0],
    ['CU', 'CU_VERSIONS', 0, EINVAL], ['CU', 'CU_ID', 0, EINVAL], ['CU', 'cu_id_len', 0, EINVAL],
    ['ZT', '_H_ZT', 0, 0], ['ZT', '_H_ZTX', 0, EINVAL], ['ZT', '', 0, EINVAL],
);
for my $row (@constants) {
    my ($m, $name, $value, $errno) = @$row;
    $! = 99;
    my $got = $m eq 'CU' ? ZT::CU::constant($name, 0) : ZT::ZT::constant($name, 0);
    my $e = $! + 0;
    is($got, $value, "ZT::${m}::constant('$name')");
    is($e, $errno, "ZT::${m}::constant('$name') errno");
}

# ---- Resource handles ---------------------------------------------------------------------------
{
    my $h = ZT::CU::gen_resource_handle(5, 3, 17, 1);
    is_deeply($h, [16401, 3, 0, 0, 5, 0], 'gen_resource_handle(5, 3, 17, 1): class 17 and the fixed bit, location 3');
    is(ZT::CU::get_resource_location($h), 3, 'its location');
    is(ZT::CU::get_resource_class_id($h), 17, 'its class');
    is(ZT::CU::rsrc_hndl_cmp($h, $h), 0, 'a handle compared with itself');
    is(ZT::CU::rsrcs_are_same($h, $h), 1, 'a handle is the same resource as itself');
}
# [why, id, node_num, class_id, is_fixed, handle form]
my @generated = (
    ['the halves keep 16 bits, the class 13', 2**40 + 3, 0x12345, 0x2ABCD, 0, [0x0BCD, 0x2345, 0, 0, 3, 256]],
    ['a fraction is dropped', 5.9, 1, 1, 0, [1, 1, 0, 0, 5, 0]],
    ['a negative id is 0', -1, 1, 1, 0, [1, 1, 0, 0, 0, 0]],
    ['an id with its top bit set', 18446744073709551615, 0, 2, 0, [2, 0, 0, 0, -1, -1]],
);
for my $row (@generated) {
    my ($why, @args) = @$row;
    my $form = pop @args;
    is_deeply(ZT::CU::gen_resource_handle(@args), $form, "gen_resource_handle: $why");
}
{
    my $ext = ZT::CU::gen_resource_handle_ext([9, 8, 7, 6], 3, 17, 1);
    is_deeply($ext, [0x6011, 0xFFFF, 9, 8, 7, 6], 'gen_resource_handle_ext: node id flag, any location');
    is_deeply(ZT::CU::get_resource_id_ext($ext), [9, 8, 7, 6], 'get_resource_id_ext gives its words back');
    is_deeply(ZT::CU::gen_resource_handle_ext(ZT::CU::get_resource_id_ext([1, 2, -1, 5, 6, 7]), 0, 1, 0),
              [0x2001, 0xFFFF, -1, 5, 6, 7], 'identifier words through get_resource_id_ext and back');
    is(ZT::CU::get_resource_id([1, 0, 1, 2, 0, 0]), 4294967298, 'get_resource_id: id1 high, id2 low');
    my $top = ZT::CU::get_resource_id([1, 0, -1, -1, 0, 0]);
    cmp_ok($top, '>', 0, 'an id with its top bit set stays positive');
    is(sprintf('%.0f', $top), '18446744073709551616', 'an id beyond 2^53 is its nearest double');
    is_deeply(ZT::CU::get_canon_hndl([0x11, 3, 1, 2, 3, 4]), [0x11, 0xFFFF, 1, 2, 3, 4], 'the canonical handle');
    is(ZT::CU::rsrc_hndl_cmp([1, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 2]), -1, 'a lower id4 sorts first');
    is(ZT::CU::rsrc_hndl_cmp([1, 0, 0, 0, 0, 2], [1, 0, 0, 0, 0, 1]), 1, 'a higher id4 sorts last');
    is(ZT::CU::rsrcs_are_same([1, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 2]), 0, 'two ids are two resources');
    is(ZT::CU::rsrcs_are_same([1, 4, 1, 2, 3, 4], [1, 9, 1, 2, 3, 4]), 1, 'the location does not tell resources apart');
}
# A handle that is not a reference to an array: the conversion's warning and undef.
for my $call (['get_resource_location', 'x'], ['get_resource_id', {}], ['get_resource_id_ext', 5],
              ['get_resource_class_id', undef], ['get_canon_hndl', 'x'], ['rsrc_hndl_cmp', [1], 5],
              ['rsrcs_are_same', 5, [1]]) {
    my ($name, @args) = @$call;
    my $f = \&{"ZT::CU::$name"};
    my ($w, $got) = warnings_of { $f->(@args) };
    is($got, undef, "$name without a handle");
    is_deeply([grep { !/uninitialized/ } @$w], ['XS_unpack_resource_handle_tPtr: rv was not an AV ref'],
              "$name without a handle: warning");
}

# ---- Cluster information --------------------------------------------------------------------------
{
    my $ci = ZT::CU::cluster_info_t->new;
    is($ci->get_cluster_ID, '', 'a new cluster_info_t holds no identifier');
    is($ci->get_node_number, 0, 'a new cluster_info_t holds node 0');
    is(ZT::CU::get_cluster_info($ci), 0, 'get_cluster_info');
    is($ci->get_cluster_ID, 'PerlC', 'the cluster identifier');
    is($ci->get_cluster_name, 'PerlName', 'the cluster name');
    is($ci->get_node_number, 7, 'the node number');

    my $id = 'left over';
    is(ZT::CU::get_cluster_ID('PerlName', $id), 0, 'get_cluster_ID of a listed cluster');
    is($id, 'PerlC', 'its identifier');
    is(ZT::CU::get_cluster_ID('NoSuch', $id), 2, 'get_cluster_ID of a name not listed');
    is($id, '', 'the identifier is then empty');

    my $l = ZT::CU::registry_server_list_t->new;
    is($l->get_list_size, 0, 'a new list is empty');
    is(ZT::CU::get_registry_server_list('PerlName', $l), 0, 'get_registry_server_list');
    is($l->get_list_size, 2, 'two servers');
    is_deeply([map { [$l->get_ip_address($_), $l->get_port_number($_)] } 0, 1],
              [['10.0.0.1', 1234], ['10.0.0.2', 5678]], 'each server\'s address and port');
    my ($w, $got) = warnings_of { $l->get_ip_address(2) };
    is($got, undef, 'an index beyond the list');
    is_deeply($w, ['ZT::CU::registry_server_list_t::get_ip_address() -- index is out of range'], 'its warning');
    is(ZT::CU::get_registry_server_list('PerlName', $l), 0, 'a second fill gives the first list back first');
    is_deeply([ZT::CU::free_registry_server_list($l)], [], 'free_registry_server_list returns nothing');
    ($w, $got) = warnings_of { [$l->get_list_size, $l->get_ip_address(0), $l->get_port_number(0)] };
    is_deeply($got, [undef, undef, undef], 'a list given back reads as none');
    is_deeply($w, [], 'silently');
    is(ZT::CU::get_registry_server_list('NoSuch', $l), 2, 'get_registry_server_list of an unknown cluster');

    unlink('/var/zt/cfg/clusters');
    is(ZT::CU::get_cluster_ID('PerlName', $id), 1, 'get_cluster_ID without the clusters file');
}

# ---- Contact lists -----------------------------------------------------------------------------------
{
    my $c = ZT::ZT::contact_t->new;
    my ($w, @got) = warnings_of { ($c->get_array_count, $c->get_contact_type(0), $c->get_contact_name(0),
                                   $c->get_contact_port(0)) };
    is_deeply(\@got, [0, undef, undef, undef], 'a new list: count 0, nothing in it');
    is_deeply($w, [], 'a new list reads as none silently');
    ($w, @got) = warnings_of { $c->set_contact_type(0, 1) };
    is_deeply(\@got, [undef], 'a setter before set_array_count');
    is_deeply($w, ['ZT::ZT::contact_t::set_contact_type() -- index is out of range'], 'its warning');

    is_deeply([$c->set_array_count(2)], [], 'set_array_count returns nothing');
    is_deeply([$c->set_contact_type(1, 0)], [], 'set_contact_type returns nothing');
    is_deeply([$c->set_contact_point(1, 'node1', 1234)], [], 'set_contact_point returns nothing');
    is_deeply([$c->get_array_count, $c->get_contact_type(1), $c->get_contact_name(1), $c->get_contact_port(1)],
              [2, 0, 'node1', 1234], 'index 1 reads back node1, 1234, count 2');
    is_deeply([$c->get_contact_type(0), $c->get_contact_name(0), $c->get_contact_port(0)], [0, undef, 0],
              'a contact never set is zero, with no name');
    $c->set_contact_point(0, '', 5);
    is_deeply([$c->get_contact_name(0), $c->get_contact_port(0)], [undef, 5], 'an empty name reads as none');
    $c->set_contact_point(1, 'node2', 99);
    is($c->get_contact_name(1), 'node2', 'a second name replaces the first');
    for my $m (qw(get_contact_type get_contact_name get_contact_port)) {
        ($w, @got) = warnings_of { $c->$m(2) };
        is_deeply([\@got, $w], [[undef], ["ZT::ZT::contact_t::$m() -- index is out of range"]], "$m beyond the count");
    }
    ($w, @got) = warnings_of { $c->set_contact_point(2, 'x', 1) };
    is_deeply([\@got, $w], [[undef], ['ZT::ZT::contact_t::set_contact_point() -- index is out of range']],
              'set_contact_point beyond the count');
    $c->set_array_count(1);
    is_deeply([$c->get_array_count, $c->get_contact_name(0), $c->get_contact_port(0)], [1, undef, 0],
              'a second set_array_count starts a new, zeroed array');
    ($w, @got) = warnings_of { $c->set_array_count(0xFFFFFFFF) };
    is_deeply([\@got, $w], [[undef], ['unable to allocate array of contact_t']], 'an array too large for memory');
    is(ref(ZT::ZT::contact_t::new('My::Contacts')), 'My::Contacts', 'new blesses into the class named');
}

# ---- Objects -------------------------------------------------------------------------------------------
# [why, code, result, warning]
my $contacts = ZT::ZT::contact_t->new;
my $info = ZT::CU::cluster_info_t->new;
my @objects = (
    ['a number as cluster_info', sub { ZT::CU::get_cluster_info(5) },
     'ZT::CU::cu_get_cluster_info() -- cluster_info is not a blessed SV reference'],
    ['a reference to an array as registry_server_list', sub { ZT::CU::get_registry_server_list('PerlName', bless [], 'X') },
     'ZT::CU::cu_get_registry_server_list() -- registry_server_list is not a blessed SV reference'],
    ['a plain reference to free', sub { ZT::CU::free_registry_server_list(\my $x) },
     'ZT::CU::cu_free_registry_server_list() -- registry_server_list is not a blessed SV reference'],
    ['a contact list as cluster_info', sub { ZT::CU::get_cluster_info($contacts) },
     'ZT::CU::cu_get_cluster_info() -- cluster_info is not an object of ZT::CU'],
    # (its DESTROY refuses it as well, and frees nothing)
    ['a number blessed by hand', sub { ZT::CU::cluster_info_t::get_node_number(bless \(my $x = 4096), 'ZT::CU::cluster_info_t') },
     'ZT::CU::cluster_info_t::get_node_number() -- self is not an object of ZT::CU',
     'ZT::CU::cluster_info_t::DESTROY() -- self is not an object of ZT::CU'],
    ['a number as self', sub { ZT::CU::registry_server_list_t::get_port_number(5, 0) },
     'ZT::CU::registry_server_list_t::get_port_number() -- self is not a blessed SV reference'],
    ['cluster information as a contact list', sub { ZT::ZT::contact_t::get_array_count($info) },
     'ZT::ZT::contact_t::get_array_count() -- self is not an object of ZT::ZT'],
    ['a number as a contact list', sub { ZT::ZT::contact_t::set_array_count(5, 1) },
     'ZT::ZT::contact_t::set_array_count() -- self is not a blessed SV reference'],
);
for my $row (@objects) {
    my ($why, $code, @warnings) = @$row;
    my ($w, @got) = warnings_of { $code->() };
    is_deeply(\@got, [undef], "$why: undef");
    is_deeply($w, \@warnings, "$why: warning");
}

# ---- Usage texts ------------------------------------------------------------------------------------------
my @usages = (
    'ZT::CU::constant(name,arg)', 'ZT::CU::get_cluster_info(cluster_info)',
    'ZT::CU::get_registry_server_list(cluster_name, registry_server_list)',
    'ZT::CU::free_registry_server_list(registry_server_list)', 'ZT::CU::get_cluster_ID(cluster_name, clusterID)',
    'ZT::CU::get_resource_location(rsrc_hndl)', 'ZT::CU::get_resource_id(rsrc_hndl)',
    'ZT::CU::get_resource_id_ext(rsrc_hndl)', 'ZT::CU::get_resource_class_id(rsrc_hndl)',
    'ZT::CU::gen_resource_handle(id, node_num, class_id, is_fixed)',
    'ZT::CU::gen_resource_handle_ext(id, node_num, class_id, is_fixed)',
    'ZT::CU::rsrcs_are_same(rsrc_hndl_1, rsrc_hndl_2)', 'ZT::CU::rsrc_hndl_cmp(rsrc_hndl_1, rsrc_hndl_2)',
    'ZT::CU::get_canon_hndl(rsrc_hndl)',
    'ZT::CU::cluster_info_t::new(CLASS)', 'ZT::CU::cluster_info_t::DESTROY(self)',
    'ZT::CU::cluster_info_t::get_cluster_ID(self)', 'ZT::CU::cluster_info_t::get_cluster_name(self)',
    'ZT::CU::cluster_info_t::get_node_number(self)', 'ZT::CU::registry_server_list_t::new(CLASS)',
    'ZT::CU::registry_server_list_t::DESTROY(self)', 'ZT::CU::registry_server_list_t::get_list_size(self)',
    'ZT::CU::registry_server_list_t::get_ip_address(self,index)',
    'ZT::CU::registry_server_list_t::get_port_number(self,index)',
    'ZT::ZT::constant(name,arg)', 'ZT::ZT::contact_t::new(CLASS)', 'ZT::ZT::contact_t::DESTROY(self)',
    'ZT::ZT::contact_t::set_array_count(self, count)', 'ZT::ZT::contact_t::set_contact_point(self, index, name, port)',
    'ZT::ZT::contact_t::set_contact_type(self, index, type)', 'ZT::ZT::contact_t::get_array_count(self)',
    'ZT::ZT::contact_t::get_contact_type(self, index)', 'ZT::ZT::contact_t::get_contact_name(self, index)',
    'ZT::ZT::contact_t::get_contact_port(self, index)',
);
for my $usage (@usages) {
    my ($name, $args) = $usage =~ /^(\S+)\((.*)\)$/;
    my @args = split /,/, $args;
    my $count = @args;
    no strict 'refs';
    my $f = \&{$name};
    eval { $f->((1) x ($count + 1)) };
    is($@, "Usage: $usage at $0 line " . (__LINE__ - 1) . ".\n", "usage of $name");
}

done_testing();
