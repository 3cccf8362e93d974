# ZT::TestConv: the shared value conversions of the Perl modules as round trips, for
# their tests (installed in the test stage only).
package ZT::TestConv;

use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
XSLoader::load('ZT::TestConv');

1;
