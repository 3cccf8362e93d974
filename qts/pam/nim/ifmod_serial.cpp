// ifmod_serial: the network interface module that tpsvd starts for a serial line.
#include "nim_process.h"

int main(int argc, char **argv) { return nim_main(argc, argv); }
