# The perl section of the two-node DIZ command-line test (dizcli_cluster), sourced by it
# after its remote section, while node 1's resmond -r and testrm run and the two nodes'
# authd know each other: on node 2 a Perl script starts a session with a
# ZT::ZT::contact_t of type ZT_CONTACT_IP for 10.250.0.1, enumerates TestClass on node 1
# and queries each resource's Name; its handles and names must be those node 1's resquery
# prints there, R1 among them, and its session must have been authenticated as
# root@node2.
# Needs fail() and zt-node of the caller.
perl_remote=$(zt-node 2 "$(dirname "${BASH_SOURCE[0]}")/zt-perl" -MZT::MC -MZT::ZT -e '
  my $c = ZT::ZT::contact_t->new;
  $c->set_array_count(1);
  $c->set_contact_type(0, 0);    # ZT_CONTACT_IP
  $c->set_contact_point(0, "10.250.0.1", 6790);
  my $s = ZT::MC::sess_hndl_t->new;
  my $rc = ZT::MC::start_session($c, 0, $s);
  die "start_session: $rc\n" if $rc != 0;
  my ($r, $e, $q, $a) = (ZT::MC::enumerate_rsp_t->new, ZT::MC::errnum_t->new, ZT::MC::query_rsp_t->new,
                         ZT::MC::attribute_t->new);
  $rc = ZT::MC::enumerate_resources_bp($s, $r, $e, "TestClass", "");
  die "enumerate_resources_bp: $rc\n" if $rc != 0;
  for my $i (0 .. $r->array_count - 1) {
    for my $h (@{$r->rsrc_handles($i) // []}) {
      $rc = ZT::MC::query_p_handle_bp($s, $q, $e, $h, ["Name"], 1);
      die "query_p_handle_bp: $rc, " . ($e->errnum // "-") . "\n" if $rc != 0 || $e->errnum;
      $a->init($q->attrs(0), $q->attr_count(0));
      printf "%s %s\n", join(" ", sprintf("0x%04x 0x%04x", @$h[0, 1]), map { sprintf "0x%08x", $_ & 0xFFFFFFFF } @$h[2 .. 5]),
        $a->at_value(0);
      ZT::MC::free_response($q);
    }
  }
  ZT::MC::free_response($r);
  exit(ZT::MC::end_session($s));' 2>&1) || fail "perl on node 2: $perl_remote"
grep -q ' R1$' <<<"$perl_remote" || fail "node 2's perl did not read R1's Name: $perl_remote"
perl_local=$(zt-node 1 sh -c 'for h in $(/usr/sbin/kestiv/bin/resquery -s "TestClass::" | tr " " "_"); do
  h=$(echo "$h" | tr "_" " "); echo "$h $(/usr/sbin/kestiv/bin/resquery -r "$h::Name")"; done' 2>&1 | sort)
[ -n "$perl_local" ] && [ "$(sort <<<"$perl_remote")" = "$perl_local" ] ||
  fail "node 2's perl read '$perl_remote', node 1's resquery prints '$perl_local'"
zt-node 1 /usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/trace | grep -q 'identity "root@node2"' ||
  fail "resmond did not see root@node2"
echo "dizcli_cluster: perl passed ($(wc -l <<<"$perl_remote") resources of node 1 read from node 2)"
