# Helpers of the modules' test scripts (perl/tests/t): the warnings a call draws, files,
# and the output of a perl of its own.
package ZTTestUtil;

use strict;
use warnings;

use Exporter 'import';
our @EXPORT = qw(warnings_of write_file perl_output);

# The warnings a call draws, without the position perl adds to a text that does not end
# in a newline, then the call's results.
sub warnings_of(&) {
    my ($code) = @_;
    my @w;
    local $SIG{__WARN__} = sub { my $t = shift; $t =~ s/ at \S+ line \d+\.\n\z//; push @w, $t };
    my @r = $code->();
    return (\@w, @r);
}

sub write_file {
    my ($path, $text) = @_;
    open(my $f, '>', $path) or die "$path: $!";
    print $f $text;
    close($f) or die "$path: $!";
}

# What `perl -e SCRIPT` prints on standard output and error, and its exit status.
sub perl_output {
    my ($script) = @_;
    my $pid = open(my $fh, '-|') // die "fork: $!";
    if ($pid == 0) {
        open(STDERR, '>&', \*STDOUT) or die;
        exec($^X, '-e', $script) or die "exec: $!";
    }
    local $/;
    my $out = <$fh> // '';
    close($fh);
    return ($out, $? >> 8);
}

1;
