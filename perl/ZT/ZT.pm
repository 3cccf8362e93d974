# ZT::ZT: contact lists for ZT::MC::start_session (contactperl). See docs/perl.md.
package ZT::ZT;

use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
# No version argument: the bootstrap checks $ZT::ZT::XS_VERSION, else $VERSION.
XSLoader::load('ZT::ZT');

1;
