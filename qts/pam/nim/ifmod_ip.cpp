// ifmod_ip: the IPv4 network interface module that tpsvd starts for one adapter.
#include "nim_process.h"

int main(int argc, char **argv) { return nim_main(argc, argv); }
