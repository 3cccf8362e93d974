# ZT::SR: the registry function interface: trees, tables, rows and fields, and their records (regperl). See docs/perl.md.
package ZT::SR;

use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
# No version argument: the bootstrap checks $ZT::SR::XS_VERSION, else $VERSION.
XSLoader::load('ZT::SR');

1;
