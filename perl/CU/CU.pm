# ZT::CU: cluster and node information and resource handles of the cluster utility library (cluperl). See docs/perl.md.
package ZT::CU;

use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
# No version argument: the bootstrap checks $ZT::CU::XS_VERSION, else $VERSION.
XSLoader::load('ZT::CU');

1;
