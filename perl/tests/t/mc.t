#!/usr/bin/perl
# ZT::MC against the DIZ daemon on a harnessed node: svcmaster as init starts it, resmond
# under it as tools/run --resmond starts it, testrm serving TestClass with R1 to R3.
#  - The handles an enumerate gives and the Name each has are those resquery prints.
#  - Every read-only command function, its records read through the classes' accessors
#    and printed in mcprobe's line format, must print what mcprobe prints for the same
#    calls on the same daemon (an independent C client of the library).
#  - The commands that change resources (define, set, actions, online, offline, reset,
#    undefine) are checked by what mcprobe reads afterwards.
#  - The objects' rules: usage texts, object checks (with the daemon's message trace
#    showing that a refused call sends nothing), counts beyond their lists, views of a
#    released response, records of another class.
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
use ZT::MC;
use ZT::ZT;

my $bin = '/usr/sbin/kestiv/bin';
my $mcprobe = '/usr/lib/zt-test/mcprobe';
my $repo = $ENV{ZT_SOURCE_DIR} // dirname(__FILE__) . '/../../..';

sub run_ok { my ($cmd) = @_; system($cmd) == 0 or BAIL_OUT("$cmd: $?") }
sub wait_for {
    my ($what, $test) = @_;
    for (1 .. 1200) { return 1 if $test->(); select(undef, undef, undef, 0.05) }
    BAIL_OUT("$what did not happen");
}

# ---- The node: master, class database with Bump allowed, testrm, resmond ---------------------------
run_ok(q{setsid -f sh -c 'echo $$ >/run/svcmaster.pid; exec /sbin/svcmaster </dev/null >/dev/null 2>&1'});
wait_for('svcmaster listening', sub { -S '/dev/SVC' && -d '/dev/.SVC-unix' });
make_path('/usr/sbin/kestiv/cfg/rmdefs', '/var/zt/cfg', '/var/zt/IW/cfg');
run_ok('cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/');
write_file('/var/zt/cfg/testrm.resources', "R1 1\nR2 2\nR3 3\n");
# Bump asks for the action permission (bit 0x100), which the list gives root here.
{
    open(my $in, '<', '/usr/lib/zt-test/cdb/test.json') or die;
    local $/;
    my $json = <$in>;
    $json =~ s/"name": "Bump", "permissions": 0/"name": "Bump", "permissions": 256/ or die 'test.json: no Bump';
    write_file('/run/perl_mc.json', $json);
}
run_ok('/usr/lib/zt-test/dizcdb mkcdb /run/perl_mc.json /var/zt/IW/cfg/mc.cdb');
write_file('/var/zt/cfg/ztdiz.acls', "DEFAULT\n root\@LOCALHOST * rwa\n");
chmod(0644, '/var/zt/cfg/testrm.resources', '/var/zt/cfg/ztdiz.acls');
run_ok("$repo/tools/run --resmond");
wait_for('testrm started', sub { -S '/run/testrm.ctl' });

# What mcprobe prints for the calls on one local session (the session's own lines left out).
sub mcprobe {
    my ($calls) = @_;
    my $out = `$mcprobe start2 local -- $calls end 2>&1`;
    $out =~ s/\Acall=mc_start_session_2\nresult=0\n//;
    $out =~ s/call=mc_end_session_1\nresult=0\n\z//;
    return $out;
}

# ---- A session --------------------------------------------------------------------------------------
my $contacts = ZT::ZT::contact_t->new;
$contacts->set_array_count(1);
$contacts->set_contact_type(0, 2);    # ZT_CONTACT_LOCAL
my $sess = ZT::MC::sess_hndl_t->new;
is(ZT::MC::start_session($contacts, 0, $sess), 0, 'start_session with one local contact');
my $err = ZT::MC::errnum_t->new;

# ---- Records in mcprobe's lines --------------------------------------------------------------------
sub str { defined $_[0] ? $_[0] : '(null)' }
sub u32 { $_[0] & 0xFFFFFFFF }
sub id1 { u32($_[0][2]) }
sub rmsg {
    my ($e) = @_;
    return '' if !$e->errnum;
    (my $m = $e->error_msg // '') =~ s/\n+\z//;
    return "rmsg=$m\n";
}
sub attr_lines {
    my ($ref, $n) = @_;
    return '' if !defined $ref;
    my $a = ZT::MC::attribute_t->new;
    $a->init($ref, $n);
    my $out = '';
    for my $i (0 .. $n - 1) {
        my ($t, $v) = ($a->at_dtype($i), $a->at_value($i));
        my $text = $t == 8 ? $v : $t == 6 || $t == 7 ? sprintf('%g', $v)
                 : $t == 10 ? (defined $v ? sprintf('%x.%x', $v->[0] | ($v->[1] << 16), u32($v->[2])) : '')
                 : $t >= 2 && $t <= 5 ? $v : defined $v ? 'set' : '(null)';
        $out .= sprintf("attr=%s:%d:%s\n", str($a->at_name($i)), $t, $text);
    }
    return $out;
}
sub results {
    my ($data) = @_;
    my $out = '';
    for my $sd (@$data) {
        if (!defined $sd) { $out .= "result=(null)\n"; next }
        $out .= 'result=' . join(',', map { $_->{type} == 2 || $_->{type} == 8 ? $_->{value} : "type$_->{type}" } @$sd) . "\n";
    }
    return $out;
}
sub failed {
    my ($r, $i, $cls) = @_;
    my $out = '';
    my $e = ZT::MC::errnum_t->new;
    for my $k (0 .. ($r->attr_count($i) // 0) - 1) {
        $r->at_error($i, $e, $k);
        $out .= sprintf("failed=%s:%u\n", str($r->at_name($i, $k)), $e->errnum);
    }
    return $out;
}
my %print = (
    'ZT::MC::enumerate_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        my $h = $r->rsrc_handles($i);
        sprintf("record=errnum:%u class:%s handles:%u first:%s\n", $e->errnum, str($r->class_name($i)),
                $r->rsrc_handle_count($i), $h && @$h ? id1($h->[0]) : '(null)');
    },
    'ZT::MC::query_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u handle:%u attrs:%u\n", $e->errnum, id1($r->rsrc_hndl($i)), $r->attr_count($i))
          . attr_lines($r->attrs($i), $r->attr_count($i));
    },
    'ZT::MC::class_query_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u class:%s attrs:%u\n", $e->errnum, str($r->class_name), $r->attr_count)
          . attr_lines($r->attrs, $r->attr_count);
    },
    'ZT::MC::rsrc_hndl_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u handle:%u\n", $e->errnum, id1($r->rsrc_hndl($i)));
    },
    'ZT::MC::define_rsrc_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u class:%s handle:%u\n", $e->errnum, str($r->class_name), id1($r->rsrc_hndl));
    },
    'ZT::MC::class_name_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u class:%s\n", $e->errnum, str($r->class_name($i)));
    },
    'ZT::MC::set_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u handle:%u failed:%u\n", $e->errnum, id1($r->rsrc_hndl($i)), $r->attr_count($i))
          . failed($r, $i);
    },
    'ZT::MC::class_set_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u class:%s failed:%u\n", $e->errnum, str($r->class_name($i)), $r->attr_count($i))
          . failed($r, $i);
    },
    'ZT::MC::action_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u handle:%u results:%u\n", $e->errnum, id1($r->rsrc_hndl($i)), $r->count($i))
          . results($r->data($i));
    },
    'ZT::MC::class_action_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        # The node name has no accessor: the local daemon names none.
        sprintf("record=errnum:%u class:%s results:%u node:(null)\n", $e->errnum, str($r->class_name($i)), $r->count($i))
          . results($r->data($i));
    },
    'ZT::MC::qdef_rsrc_class_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        my $out = sprintf("record=errnum:%u class:%s id:%u props:%u mgrs:%u\n", $e->errnum, str($r->class_name($i)),
                          $r->class_id($i), u32($r->properties($i)), $r->rsrc_mgr_count($i));
        $out .= sprintf("mgr=%s:%u:%u\n", $r->mgr_name($i, $_), $r->first_key($i, $_), $r->last_key($i, $_))
          for 0 .. $r->rsrc_mgr_count($i) - 1;
        $out;
    },
    'ZT::MC::qdef_pattr_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u program:%s type:%d varieties:%u\n", $e->errnum, str($r->program_name($i)),
                $r->data_type($i), $r->variety_count($i));
    },
    'ZT::MC::qdef_dattr_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u program:%s type:%d variable:%u varieties:%u\n", $e->errnum, str($r->program_name($i)),
                $r->data_type($i), $r->variable_type($i), $r->variety_count($i));
    },
    'ZT::MC::qdef_sd_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        my $out = sprintf("record=errnum:%u id:%u usage:%u program:%s elements:%u\n", $e->errnum, $r->id($i),
                          $r->sd_usage_t($i), str($r->program_name($i)), $r->element_count($i));
        $out .= sprintf("element=%s:%d:%u\n", str($r->element_name($i, $_)), $r->element_data_type($i, $_),
                        $r->element_index($i, $_)) for 0 .. $r->element_count($i) - 1;
        $out;
    },
    'ZT::MC::qdef_valid_vals_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        sprintf("record=errnum:%u id:%u usage:%u type:%d values:%u action:%s\n", $e->errnum, $r->id($i),
                $r->usage($i), $r->data_type($i), $r->count($i), str($r->action_name($i)));
    },
    'ZT::MC::qdef_actions_rsp_t' => sub {
        my ($r, $i, $e) = @_;
        my $out = sprintf("record=errnum:%u class_id:%u actions:%u\n", $e->errnum, $r->class_id($i), $r->action_count($i));
        my $act = ZT::MC::action_t->new;
        $r->actions($i, $act);
        $out .= sprintf("action=%s:%d\n", str($act->action_name($_)), $act->action_id($_)) for 0 .. $r->action_count($i) - 1;
        $out;
    },
);
my %no_error = map { $_ => 1 } qw(ZT::MC::class_query_rsp_t ZT::MC::define_rsrc_rsp_t ZT::MC::undefine_rsrc_rsp_t);

# Runs one command function on a new response object of `cls`, prints it as mcprobe
# would, and gives the response back.
sub run_perl {
    my ($name, $cls, @args) = @_;
    my $r = $cls->new;
    my $e = ZT::MC::errnum_t->new;
    my $f = \&{"ZT::MC::$name"};
    my $rc = $f->($sess, $r, $e, @args);
    my $out = "call=mc_${name}_" . ($name =~ /^(online|offline|reset|invoke_class_action)_bp$/ ? 2 : 1) . "\nresult=$rc\n";
    return $out if $rc != 0;
    $out .= sprintf("count=%u\n", $r->array_count);
    for my $i (0 .. $r->array_count - 1) {
        $r->error($e, $i) unless $no_error{$cls};
        (my $key = $cls) =~ s/undefine_rsrc/define_rsrc/;
        $out .= $print{$key}->($r, $i, $e) . rmsg($e);
    }
    is(ZT::MC::free_response($r), 0, "free_response after $name");
    return $out;
}

# ---- Read-only commands: Perl and mcprobe print the same --------------------------------------------
my $enum = ZT::MC::enumerate_rsp_t->new;
is(ZT::MC::enumerate_resources_bp($sess, $enum, $err, 'TestClass', ''), 0, 'enumerate_resources_bp');
my @handles = @{$enum->rsrc_handles(0)};
is(scalar(@handles), 3, 'three handles of TestClass');
is(ZT::MC::free_response($enum), 0, 'free_response of the enumerate');

# ---- The handles and values resquery prints ---------------------------------------------------------
# A handle form in the command-line tools' text.
sub handle_text { my ($h) = @_; sprintf('0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x', @$h[0, 1], map { u32($_) } @$h[2 .. 5]) }
{
    my @listed = sort split /\n/, `$bin/resquery -s 'TestClass::' 2>&1`;
    is_deeply([sort map { handle_text($_) } @handles], \@listed,
              "enumerate_resources_bp gives the handles resquery -s 'TestClass::' prints");
    my ($q, $a) = (ZT::MC::query_rsp_t->new, ZT::MC::attribute_t->new);
    for my $h (@handles) {
        my $text = handle_text($h);
        chomp(my $name = `$bin/resquery -r '${text}::Name' 2>&1`);
        is(ZT::MC::query_p_handle_bp($sess, $q, $err, $h, ['Name'], 1), 0, "query_p_handle_bp of $text");
        $a->init($q->attrs(0), $q->attr_count(0));
        is($a->at_value(0), $name, "its Name is resquery's, $name");
        is(ZT::MC::free_response($q), 0, 'free_response');
    }
}

my $validate = [[1, 0, 5, 0, 0, 0], [1, 0, 6, 0, 0, 0]];
# [mcprobe calls, Perl function, response class, its arguments]
my @same = (
    ['enum-bp TestClass -', 'enumerate_resources_bp', 'ZT::MC::enumerate_rsp_t', 'TestClass', ''],
    ['enum-bp TestClass Name==\"R2\"', 'enumerate_resources_bp', 'ZT::MC::enumerate_rsp_t', 'TestClass', 'Name=="R2"'],
    ['query-p-select-bp TestClass - Name,Value', 'query_p_select_bp', 'ZT::MC::query_rsp_t', 'TestClass', '',
     ['Name', 'Value'], 2],
    ['query-d-select-bp TestClass - Status,Count,Level', 'query_d_select_bp', 'ZT::MC::query_rsp_t', 'TestClass', '',
     ['Status', 'Count', 'Level'], 3],
    ['enum-bp TestClass - query-p-handle-bp @1 NodeIDs,Name', 'query_p_handle_bp', 'ZT::MC::query_rsp_t', $handles[0],
     ['NodeIDs', 'Name'], 2],
    ['enum-bp TestClass - query-d-handle-bp @3 Tick', 'query_d_handle_bp', 'ZT::MC::query_rsp_t', $handles[2], ['Tick'], 1],
    ['class-query-p-bp TestClass -', 'class_query_p_bp', 'ZT::MC::class_query_rsp_t', 'TestClass', [], 0],
    ['class-query-d-bp TestClass -', 'class_query_d_bp', 'ZT::MC::class_query_rsp_t', 'TestClass', [], 0],
    ['qdef-resource-class-bp TestClass', 'qdef_resource_class_bp', 'ZT::MC::qdef_rsrc_class_rsp_t', 0, 'TestClass'],
    ['qdef-p-attribute-bp TestClass 0 -', 'qdef_p_attribute_bp', 'ZT::MC::qdef_pattr_rsp_t', 0, 'TestClass', 0, [], 0],
    ['qdef-d-attribute-bp TestClass 0 Status,Count', 'qdef_d_attribute_bp', 'ZT::MC::qdef_dattr_rsp_t', 0, 'TestClass', 0,
     ['Status', 'Count'], 2],
    ['qdef-sd-bp TestClass 4 -', 'qdef_sd_bp', 'ZT::MC::qdef_sd_rsp_t', 0, 'TestClass', 4, [], 0],
    ['qdef-valid-values-bp TestClass 1 -', 'qdef_valid_values_bp', 'ZT::MC::qdef_valid_vals_rsp_t', 0, 'TestClass', 1, [], 0],
    ['qdef-actions-bp TestClass 0 -', 'qdef_actions_bp', 'ZT::MC::qdef_actions_rsp_t', 0, 'TestClass', 0, [], 0],
    ['validate-rsrc-hndl-bp 5,6', 'validate_rsrc_hndl_bp', 'ZT::MC::rsrc_hndl_rsp_t', $validate],
    ['refresh-config-bp TestClass', 'refresh_config_bp', 'ZT::MC::class_name_rsp_t', 'TestClass'],
    ['class-set-bp TestClass X=1', 'class_set_bp', 'ZT::MC::class_set_rsp_t', 'TestClass',
     {x => {at_name => 'X', at_dtype => 2, at_value => 1}}],
    ['invoke-class-action-bp-2 TestClass Nope - -', 'invoke_class_action_bp', 'ZT::MC::class_action_rsp_t', 'TestClass',
     'Nope', [], 0, undef],
    ['enum-bp TestClass - set-handle-bp @1 Name=R7', 'set_handle_bp', 'ZT::MC::set_rsp_t', $handles[0],
     {n => {at_name => 'Name', at_dtype => 8, at_value => 'R7'}}],
);
# The daemon answers resources in no fixed order: the records of a call are compared as a set.
sub in_order {
    my ($out) = @_;
    my ($head, @records) = split /(?=^record=)/m, $out;
    return join('', $head, sort @records);
}
for my $row (@same) {
    my ($calls, $name, $cls, @args) = @$row;
    my $want = mcprobe($calls);
    $want =~ s/\Acall=mc_enumerate_resources_bp_1\n(?:.*\n)*?(?=call=)//s if $calls =~ /^enum-bp \S+ - \S/;
    my $got = run_perl($name, $cls, @args);
    is(in_order($got), in_order($want), "$name prints as mcprobe's $calls");
}

# ---- Commands that change resources, read back by mcprobe ---------------------------------------------
sub value_of {
    my ($name) = @_;
    my $o = mcprobe('query-p-select-bp TestClass - Name,Value');
    return $o =~ /^attr=Name:8:\Q$name\E\nattr=Value:2:(-?\d+)$/m ? $1 : undef;
}
# The calls testrm saw, from its trace.
sub testrm_saw {
    my ($line) = @_;
    return grep { /\Q$line\E$/ } `$bin/traceview /var/zt/IW/log/mc/testrm.trace 2>/dev/null`;
}
{
    my $r = ZT::MC::define_rsrc_rsp_t->new;
    is(ZT::MC::define_resource_bp($sess, $r, $err, 'TestClass',
                                  {n => {at_name => 'Name', at_dtype => 8, at_value => 'R9'},
                                   v => {at_name => 'Value', at_dtype => 2, at_value => 9}}, undef), 0, 'define_resource_bp');
    is($r->array_count, 1, 'define_resource_bp leaves array_count 1');
    is($r->class_name, 'TestClass', 'its class_name');
    is($err->errnum, 0, 'its error view reads the response\'s error');
    my $h9 = $r->rsrc_hndl;
    is(ZT::MC::free_response($r), 0, 'free_response of the define');
    is(value_of('R9'), 9, 'mcprobe reads the new resource R9 with Value 9');

    my $s = ZT::MC::set_rsp_t->new;
    is(ZT::MC::set_handle_bp($sess, $s, $err, $h9, {v => {at_name => 'Value', at_dtype => 2, at_value => 11}}), 0, 'set_handle_bp');
    is_deeply([$s->array_count, $s->attr_count(0)], [1, 0], 'one response, no attribute refused');
    ZT::MC::free_response($s);
    is(value_of('R9'), 11, 'mcprobe reads the Value set by handle');
    is(ZT::MC::set_select_bp($sess, $s, $err, 'TestClass', 'Name=="R9"', {v => {at_name => 'Value', at_dtype => 2, at_value => 40}}),
       0, 'set_select_bp with a selection');
    is_deeply([$s->array_count, $err->errnum, $s->rsrc_hndl(0)], [1, 0, $h9], 'one response, for R9');
    ZT::MC::free_response($s);
    is(value_of('R9'), 40, 'mcprobe reads the Value set by selection');
    is(ZT::MC::set_select_bp($sess, $s, $err, 'TestClass', '', {v => {at_name => 'Value', at_dtype => 2, at_value => -12}}),
       0, 'set_select_bp with an empty selection');
    is_deeply([$s->array_count, map { $s->attr_count($_) } 0 .. 3], [4, 0, 0, 0, 0], 'sets all four resources');
    ZT::MC::free_response($s);
    is_deeply([map { value_of($_) } qw(R1 R9)], [-12, -12], 'mcprobe reads the Value set on every resource');

    my $a = ZT::MC::action_rsp_t->new;
    is(ZT::MC::invoke_action_bp($sess, $a, $err, $h9, 'Bump', [{type => 2, value => 5}]), 0, 'invoke_action_bp');
    is_deeply([$err->errnum, $a->count(0), $a->data(0)], [0, 1, [[{type => 2, value => -7}]]],
              'Bump by 5 answers the new Value in its structured data');
    ZT::MC::free_response($a);
    is(value_of('R9'), -7, 'mcprobe reads the bumped Value');
    ok(testrm_saw('InvokeAction R9 0'), 'testrm saw the action on R9');

    my $hr = ZT::MC::rsrc_hndl_rsp_t->new;
    for my $step (['online_bp', 'Online', $h9, [], 0, undef], ['offline_bp', 'Offline', 0, $h9, undef],
                  ['reset_bp', 'Reset', $h9, undef]) {
        my ($name, $method, @args) = @$step;
        my $f = \&{"ZT::MC::$name"};
        is($f->($sess, $hr, $err, @args), 0, $name);
        is_deeply([$hr->array_count, $err->errnum, $hr->rsrc_hndl(0)], [1, 0, $h9], "$name: one response for the handle");
        ZT::MC::free_response($hr);
        ok(testrm_saw("$method R9"), "testrm saw $method of R9");
    }

    my $u = ZT::MC::undefine_rsrc_rsp_t->new;
    is(ZT::MC::undefine_resource_bp($sess, $u, $err, $h9, undef), 0, 'undefine_resource_bp');
    is_deeply([$u->array_count, $err->errnum, $u->rsrc_hndl], [1, 0, $h9], 'one response for the handle');
    ZT::MC::free_response($u);
    like(mcprobe('enum-bp TestClass -'), qr/handles:3 /, 'mcprobe enumerates three resources again');
}

# ---- Descriptors and the session ----------------------------------------------------------------------
{
    my $fd = -1;
    is(ZT::MC::get_descriptor($sess, $fd), 0, 'get_descriptor');
    cmp_ok($fd, '>=', 0, 'the descriptor comes back in its argument');
    is(ZT::MC::free_descriptor($sess, $fd + 100), 7, 'free_descriptor of another descriptor');
    is(ZT::MC::free_descriptor($sess, $fd), 0, 'free_descriptor');
}

# ---- A refused call sends nothing ---------------------------------------------------------------------
{
    run_ok("$bin/svcreq256 -s ztdiz -a msgs=1 >/dev/null");
    my $trace = '/var/zt/IW/log/mc/msgtrace';
    wait_for('the message trace', sub { -e $trace });
    my $sent = sub { scalar(() = `python3 /usr/lib/zt-test/msgtrace.py --commands $trace` =~ /^\d+\//mg) };
    my $before = $sent->();
    my ($w, @got) = warnings_of { ZT::MC::query_p_select_bp($sess, 5, $err, 'TestClass', '', [], 0) };
    is_deeply(\@got, [undef], 'a plain 5 as response gives undef');
    is_deeply($w, ['ZT::MC::mc_query_p_select_bp() -- response is not a blessed SV reference'], 'and its warning');
    ($w, @got) = warnings_of { ZT::MC::query_p_handle_bp($sess, ZT::MC::query_rsp_t->new, $err, $handles[0], ['Name'], 2) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::mc_query_p_handle_bp() -- attr_count is out of range']],
              'a count beyond its list gives undef');
    is($sent->(), $before, 'the daemon got no command for either');
    my $q = ZT::MC::query_rsp_t->new;
    is(ZT::MC::query_p_select_bp($sess, $q, $err, 'TestClass', '', [], 0), 0, 'the same query with a response object');
    ZT::MC::free_response($q);
    wait_for('the query in the trace', sub { $sent->() == $before + 1 });
    pass('the daemon got the one query');
}

# ---- Views of a response, before and after free_response ------------------------------------------------
{
    my $q = ZT::MC::query_rsp_t->new;
    is(ZT::MC::query_p_handle_bp($sess, $q, $err, $handles[1], ['Name', 'Value'], 2), 0, 'query_p_handle_bp');
    is($q->array_count, 1, 'a query by handle leaves array_count 1');
    my $attrs = $q->attrs(0);
    is(ref($attrs), 'mc_attribute_tPtr', 'attrs is a list reference');
    my $a = ZT::MC::attribute_t->new;
    $a->init($attrs, $q->attr_count(0));
    is_deeply([$a->at_name(0), $a->at_id(0), $a->at_dtype(0)], ['Name', $a->at_id(0), 8], 'the first attribute');
    my $name = $a->at_value(0);
    like(mcprobe('enum-bp TestClass - query-p-handle-bp @2 Name'), qr/^attr=Name:8:\Q$name\E$/m,
         "Name of the second handle, $name, is mcprobe's");
    my ($w, @got) = warnings_of { $a->at_name(2) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::attribute_t::at_name() -- index is out of range']], 'an attribute beyond the list');
    ($w, @got) = warnings_of { $a->init($attrs, 3) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::attribute_t::init() -- attr_cnt is out of range']], 'init with a count beyond the list');
    ($w, @got) = warnings_of { $q->attrs(1) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::query_rsp_t::attrs() -- index is out of range']], 'a response beyond the count');
    ($w, @got) = warnings_of { ZT::MC::enumerate_rsp_t::class_name($q, 0) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::enumerate_rsp_t::class_name() -- self holds records of another class']],
              'a query response read as an enumerate response');

    is(ZT::MC::free_response($q), 0, 'free_response');
    is_deeply([$q->array_count, $q->attrs(0)], [0, undef], 'the response object is cleared');
    # [why, call, warning]
    my @released = (
        ['the error view', sub { $err->errnum }, 'ZT::MC::errnum_t::errnum() -- self points into a released response'],
        ['the attribute view', sub { $a->at_value(0) }, 'ZT::MC::attribute_t::at_value() -- self points into a released response'],
        ['the list reference', sub { ZT::MC::attribute_t->new->init($attrs, 1) },
         'ZT::MC::attribute_t::init() -- attr_ptr points into a released response'],
    );
    for my $row (@released) {
        my ($why, $call, $warning) = @$row;
        ($w, @got) = warnings_of { $call->() };
        is_deeply([\@got, $w], [[undef], [$warning]], "$why of a released response warns and gives undef");
    }
    eval { ZT::MC::attribute_t->new->init(undef, 0) };
    like($@, qr/\Aattr_ptr is not of type mc_attribute_tPtr at /, 'init of undef dies');
    eval { ZT::MC::attribute_t->new->init('mc_attribute_tPtr', 0) };
    like($@, qr/\Aattr_ptr is not of type mc_attribute_tPtr at /, 'init of the class name dies');
    eval { ZT::MC::attribute_t->new->init(bless(\(my $x = 0), 'mc_variety_tPtr'), 0) };
    like($@, qr/\Aattr_ptr is not of type mc_attribute_tPtr at /, 'init of a variety list dies');
    ($w, @got) = warnings_of { ZT::MC::attribute_t->new->init(bless(\(my $y = 4096), 'mc_attribute_tPtr'), 0) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::attribute_t::init() -- attr_ptr is not a list of ZT::MC']],
              'init of an address blessed by hand');

    my $qa = ZT::MC::qdef_actions_rsp_t->new;
    is(ZT::MC::qdef_actions_bp($sess, $qa, $err, 0, 'TestClass', 0, ['Bump'], 1), 0, 'qdef_actions_bp');
    my $act = ZT::MC::action_t->new;
    $qa->actions(0, $act);
    is_deeply([$act->action_name(0), $act->permissions(0), $act->variety_count(0)], ['Bump', 256, $act->variety_count(0)],
              'the action through its view');
    ZT::MC::free_response($qa);
    ($w, @got) = warnings_of { $act->action_name(0) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::action_t::action_name() -- self points into a released response']],
              'the action view of a released response');
}

# ---- New objects and object checks --------------------------------------------------------------------
{
    my $q = ZT::MC::query_rsp_t->new;
    my $e = ZT::MC::errnum_t->new;
    my ($w, @got) = warnings_of { ($q->array_count, $q->rsrc_hndl(0), $q->attrs(0), $q->attr_count(0)) };
    is_deeply([\@got, $w], [[0, undef, undef, undef], []], 'a new response: count 0, every accessor undef, silently');
    is_deeply([$q->error($e, 0)], [], 'error on a new response returns nothing');
    ($w, @got) = warnings_of { ($e->errnum, $e->ffdc_id, $e->error_msg, $e->arg_count) };
    is_deeply([\@got, $w], [[undef, undef, undef, undef], []], 'and points the view at nothing');
    ($w, @got) = warnings_of { ZT::MC::query_rsp_t::attrs(5, 0) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::query_rsp_t::attrs() -- self is not a blessed SV reference']], 'a number as self');
    ($w, @got) = warnings_of { ZT::MC::query_rsp_t::attrs($contacts, 0) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::query_rsp_t::attrs() -- self is not an object of ZT::MC']],
              "another module's object as self");
    ($w, @got) = warnings_of { ZT::MC::start_session($sess, 0, $sess) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::mc_start_session() -- server_list is not an object of ZT::ZT']],
              'a session object as the contact list');
    ($w, @got) = warnings_of { $q->error(7, 0) };
    is_deeply([\@got, $w], [[undef], ['ZT::MC::query_rsp_t::error() -- error is not a blessed SV reference']], 'a number as error');
    # A usage error ends perl as a die does, whatever errno its loading left.
    my ($died, $status) = perl_output('use ZT::MC; ZT::MC::end_session()');
    is_deeply([$died, $status], ["Usage: ZT::MC::end_session(sessHandle) at -e line 1.\n", 255], 'a usage error: its text, status 255');
    my ($out) = perl_output('use ZT::MC; ZT::MC::sess_hndl_t->new->print');
    like($out, qr/\Asess_hndl_t is \d+  0x[0-9a-f]+ \nmc_sess_hndl_t is 0 0 \n\z/, 'print on a new session prints the handle 0');
}

# Each command function refuses each object argument that is no object, in order.
{
    my $r = ZT::MC::query_rsp_t->new;
    my %plain = (
        enumerate_resources_bp => ['TestClass', ''], query_p_select_bp => ['TestClass', '', [], 0],
        query_d_select_bp => ['TestClass', '', [], 0], query_p_handle_bp => [$handles[0], [], 0],
        query_d_handle_bp => [$handles[0], [], 0], class_query_p_bp => ['TestClass', [], 0],
        class_query_d_bp => ['TestClass', [], 0], qdef_resource_class_bp => [0, 'TestClass'],
        qdef_p_attribute_bp => [0, 'TestClass', 0, [], 0], qdef_d_attribute_bp => [0, 'TestClass', 0, [], 0],
        qdef_sd_bp => [0, 'TestClass', 0, [], 0], qdef_valid_values_bp => [0, 'TestClass', 0, [], 0],
        qdef_actions_bp => [0, 'TestClass', 0, [], 0], validate_rsrc_hndl_bp => [[$handles[0]]],
        define_resource_bp => ['TestClass', {}, undef], undefine_resource_bp => [$handles[0], undef],
        refresh_config_bp => ['TestClass'], set_select_bp => ['TestClass', '', {}], set_handle_bp => [$handles[0], {}],
        class_set_bp => ['TestClass', {}], invoke_action_bp => [$handles[0], 'Bump', undef],
        invoke_class_action_bp => ['TestClass', 'Bump', [], 0, undef], online_bp => [$handles[0], [], 0, undef],
        offline_bp => [0, $handles[0], undef], reset_bp => [$handles[0], undef],
    );
    for my $name (sort keys %plain) {
        my $f = \&{"ZT::MC::$name"};
        my @objects = ($sess, $r, $err);
        for my $k (0 .. 2) {
            my @args = @objects;
            $args[$k] = 5;
            my ($w, @got) = warnings_of { $f->(@args, @{$plain{$name}}) };
            my $arg = (qw(sessHandle response error))[$k];
            is_deeply([\@got, $w], [[undef], ["ZT::MC::mc_$name() -- $arg is not a blessed SV reference"]], "$name refuses a plain $arg");
        }
    }
}

# ---- constant -----------------------------------------------------------------------------------------
{
    my %table = (
        MC_CMD_GRPS_LIMIT => 65535, MC_CMD_GRP_LIMIT => 65535, MC_EAGAIN => 19, MC_EAUTHENTICATE => 39,
        MC_EAUTHORIZATION => 40, MC_EBUSY => 17, MC_ECMDGRPLIMIT => 14, MC_ECMDGRPSLIMIT => 13, MC_ECMDTOOLARGE => 24,
        MC_EDEADLOCK => 34, MC_EINVALIDCB => 20, MC_EINVALIDCMD => 8, MC_EINVALIDCNTPTR => 22, MC_EINVALIDCONTACT => 32,
        MC_EINVALIDDATA => 12, MC_EINVALIDDATATYPE => 28, MC_EINVALIDDSCRP => 7, MC_EINVALIDEID => 15,
        MC_EINVALIDNAME => 35, MC_EINVALIDOPT => 16, MC_EINVALIDRSPPTR => 21, MC_EINVALIDRSRCCNT => 23,
        MC_EINVALIDSBSLEN => 30, MC_EINVALIDSDTYPE => 31, MC_EINVALIDSESS => 5, MC_EINVALIDVALUEPTR => 29, MC_ELIB => 1,
        MC_ELIBNOMEM => 25, MC_ELIBSECURITY => 37, MC_EMUTUALAUTHENT => 41, MC_ENOCMDS => 9, MC_ENODSCRP => 6,
        MC_ENOMEM => 18, MC_ENOTSUPPORTED => 33, MC_EORDERGROUP => 26, MC_ESENTENDED => 10, MC_ESENTINTRPT => 11,
        MC_ESESSENDED => 4, MC_ESESSINTRPT => 3, MC_ESESSREFUSED => 2, MC_ESUBSECURITY => 38, MC_ETARGETMISMATCH => 27,
        MC_VERSION => 2,
        # Not names: a longer or shorter name, another case.
        MC_VERSIONS => [0, EINVAL], MC_EAGAI => [0, EINVAL], mc_eagain => [0, EINVAL], '' => [0, EINVAL],
    );
    for my $name (sort keys %table) {
        my ($value, $errno) = ref $table{$name} ? @{$table{$name}} : ($table{$name}, 0);
        $! = 99;
        my $got = ZT::MC::constant($name, 0);
        my $e = $! + 0;
        is_deeply([$got, $e], [$value, $errno], "constant('$name')");
    }
}

# ---- Usage texts --------------------------------------------------------------------------------------------
{
    my $cmd = 'sessHandle, response, error';
    my @usages = (
        'constant(name,arg)', 'start_session(server_list, options, sessHandle)', 'end_session(sessHandle)',
        'get_descriptor(sessHandle, descriptor)', 'free_descriptor(session_hndl, descriptor)', 'free_response(response)',
        "enumerate_resources_bp($cmd, rsrc_class_name, select_str)",
        "query_p_select_bp($cmd, rsrc_class_name, select_str, attr_names, attr_count)",
        "query_d_select_bp($cmd, rsrc_class_name, select_str, attr_names, attr_count)",
        "query_p_handle_bp($cmd, rsrc_hndl, attr_names, attr_count)", "query_d_handle_bp($cmd, rsrc_hndl, attr_names, attr_count)",
        "class_query_p_bp($cmd, rsrc_class_name, attr_names, attr_count)",
        "class_query_d_bp($cmd, rsrc_class_name, attr_names, attr_count)",
        "qdef_resource_class_bp($cmd, options, rsrc_class_name)",
        "qdef_p_attribute_bp($cmd, options, rsrc_class_name, qry_class_attrs, attr_names, attr_count)",
        "qdef_d_attribute_bp($cmd, options, rsrc_class_name, qry_class_attrs, attr_names, attr_count)",
        "qdef_sd_bp($cmd, options, rsrc_class_name, sd_use, attr_names, attr_count)",
        "qdef_valid_values_bp($cmd, options, rsrc_class_name, vv_use, names, attr_count)",
        "qdef_actions_bp($cmd, options, rsrc_class_name, qry_class_actions, action_names, action_count)",
        "validate_rsrc_hndl_bp($cmd, rsrc_hndls)", "define_resource_bp($cmd, rsrc_class_name, attributes, data)",
        "undefine_resource_bp($cmd, rsrc_hndl, data)", "refresh_config_bp($cmd, rsrc_class_name)",
        "set_select_bp($cmd, rsrc_class_name, select_str, attributes)", "set_handle_bp($cmd, rsrc_hndl, attributes)",
        "class_set_bp($cmd, rsrc_class_name, attributes)", "invoke_action_bp($cmd, rsrc_hndl, action_name, sd)",
        "invoke_class_action_bp($cmd, rsrc_class_name, action_name, node_names, name_count, sd)",
        "online_bp($cmd, rsrc_hndl, node_names, name_count, data)", "offline_bp($cmd, options, rsrc_hndl, data)",
        "reset_bp($cmd, rsrc_hndl, data)",
    );
    my $rsp = 'array_count(self) error(self, error, index)';
    my $vv = 'first_variety(self, index, variety_index) last_variety(self, index, variety_index)';
    my %classes = (
        sess_hndl_t => 'print(self)',
        attribute_t => 'init(self, attr_ptr, attr_cnt) at_name(self, index) at_id(self, index) at_dtype(self, index) at_value(self, index)',
        errnum_t => 'errnum(self) ffdc_id(self) error_msg(self) arg_count(self)',
        enumerate_rsp_t => "$rsp class_name(self, index) rsrc_handle_count(self,index) rsrc_handles(self, index)",
        query_rsp_t => "$rsp rsrc_hndl(self, index) attrs(self, index) attr_count(self, index)",
        class_query_rsp_t => 'array_count(self) class_name(self) attrs(self) attr_count(self)',
        qdef_rsrc_class_rsp_t => "$rsp " . join(' ', map { "$_(self, index)" } qw(properties class_name display_name
            description locator class_id class_pattr_count class_dattr_count class_action_count pattr_count dattr_count
            action_count error_count rsrc_mgr_count)) . ' ' . join(' ', map { "$_(self, rsp_index, mgr_index)" } qw(mgr_name first_key last_key)),
        qdef_pattr_rsp_t => "$rsp " . join(' ', map { "$_(self, index)" } qw(properties attribute_id data_type program_name
            display_name group_name description group_id variety_count variety_list default_value)) . " $vv",
        qdef_dattr_rsp_t => "$rsp " . join(' ', map { "$_(self, index)" } qw(properties attribute_id data_type variable_type
            program_name display_name group_name description expression expression_description rearm_expression
            rearm_description TKV_name group_id variety_count variety_list init_value min_value max_value)) . " $vv",
        qdef_sd_rsp_t => "$rsp " . join(' ', map { "$_(self, index)" } qw(element_count id program_name sd_usage_t)) . ' '
            . join(' ', map { "$_(self, rsp_index, el_index)" } qw(element_name display_name description element_data_type element_index)),
        qdef_valid_vals_rsp_t => "$rsp " . join(' ', map { "$_(self, index)" } qw(count id usage data_type action_type action_name))
            . ' ' . join(' ', map { "$_(self, index, vv_index)" } qw(low_value high_value label sd_element_index sd_data_type)),
        qdef_actions_rsp_t => "$rsp action_count(self, index) class_id(self, index) actions(self, index, action)",
        action_t => join(' ', map { "$_(self, index)" } qw(properties action_name display_name description confirm_prompt
            action_id variety_list variety_count timeout permissions)) . " $vv",
        define_rsrc_rsp_t => 'array_count(self) class_name(self) rsrc_hndl(self)',
        undefine_rsrc_rsp_t => 'array_count(self) class_name(self) rsrc_hndl(self)',
        rsrc_hndl_rsp_t => "$rsp rsrc_hndl(self,index)",
        class_name_rsp_t => "$rsp class_name(self, index)",
        set_rsp_t => "$rsp rsrc_hndl(self, index) attr_count(self, index) at_name(self, index, attr_index) "
            . 'at_error(self, index, error, attr_index)',
        class_set_rsp_t => "$rsp class_name(self, index) attr_count(self, index) at_name(self, index, attr_index) "
            . 'at_error(self, index, error, attr_index)',
        action_rsp_t => "$rsp rsrc_hndl(self, index) count(self, index) data(self, index)",
        class_action_rsp_t => "$rsp class_name(self, index) count(self, index) data(self, index)",
    );
    for my $cls (sort keys %classes) {
        my @m = ('new(CLASS)', 'DESTROY(self)', $classes{$cls} =~ /(\w+\([^)]*\))/g);
        push @usages, map { "$cls\::$_" } @m;
    }
    for my $usage (@usages) {
        my ($name, $args) = $usage =~ /^(\S+)\((.*)\)$/;
        my @args = split /,/, $args;
        no strict 'refs';
        my $f = \&{"ZT::MC::$name"};
        eval { $f->((1) x (@args + 1)) };
        is($@, "Usage: ZT::MC::$usage at $0 line " . (__LINE__ - 1) . ".\n", "usage of ZT::MC::$name");
    }
}

is(ZT::MC::end_session($sess), 0, 'end_session');
is(ZT::MC::end_session($sess), 5, 'a second end_session: the handle names no session');

done_testing();
