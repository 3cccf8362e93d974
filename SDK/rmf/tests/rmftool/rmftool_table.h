// The table verbs of rmftool: argv is DIR VERB TABLE ARGS...; -1 for a verb it does not
// know (usage), else the exit code.
#pragma once

int tableVerb(int argc, char **argv);
