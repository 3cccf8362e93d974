# ZT::MC: the DIZ client library: sessions, the command functions and the classes of their responses (dizperl). See docs/perl.md.
package ZT::MC;

use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
# No version argument: the bootstrap checks $ZT::MC::XS_VERSION, else $VERSION.
XSLoader::load('ZT::MC');

1;
