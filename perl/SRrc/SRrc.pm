# ZT::SRrc: the registry interface's return codes by name (regrcperl). See docs/perl.md.
package ZT::SRrc;

use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
# No version argument: the bootstrap checks $ZT::SRrc::XS_VERSION, else $VERSION.
XSLoader::load('ZT::SRrc');

1;
