// clident: prints the name and identifier of the cluster the node belongs to and the
// node's number in it, as the topology and group services daemons see them.
//   clident [-c] [-n] [-i] [-h]
// Each of -c (name), -i (identifier) and -n (number) adds its field to one line, in the
// order given; without them three labelled lines. The fields come from the node's cluster
// files (cu_get_tsgs_cluster_info_1).
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <cu_cluster.h>

int main(int argc, char **argv)
{
    cu_cluster_info_t info{};
    const int rc = cu_get_tsgs_cluster_info_1(&info);
    std::string line;
    bool any = false;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "cnih")) != -1;) {
        std::string field;
        switch (c) {
        case 'c': field = info.cu_cluster_name; break;
        case 'i': field = info.cu_cluster_ID; break;
        case 'n': field = std::to_string(info.cu_node_number); break;
        default: fputs("usage: clident [-c] [-n] [-i] [-h]\n", stderr); return 1;
        }
        line += (any ? " " : "") + field;
        any = true;
    }
    if (rc != 0) {
        fprintf(stderr, "# clident - cu_get_cluster_info() returns %d\n", rc);
        return rc;
    }
    if (!any)
        printf("CLUSTER_NAME %s\nCLUSTER_ID   %s\nNODE_NUMBER  %d\n", info.cu_cluster_name, info.cu_cluster_ID,
               info.cu_node_number);
    else
        printf("%s\n", line.c_str());
    return 0;
}
