/* A procedural library of the right soname that lacks all but its first name. */
__attribute__((visibility("default"))) int gr_sv_setup(void) { return 0; }
