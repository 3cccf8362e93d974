// classdbgen: assembles the class definition files into one class database.
#include "classdbgen.h"

int main(int argc, char **argv) { return classdbgen_main(argc, argv); }
