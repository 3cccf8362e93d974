/* A C program of the client library as its users build it: the installed headers alone
 * (C11, every warning an error) and the installed library. It touches the types the
 * interface hands out and needs no daemon. */
#include <stdio.h>

#include <topoapi.h>

int main(void)
{
    static Hb_Group group;
    Hb_Subscription_Group sg = {0};
    Hb_Source_Route route = {{0}};
    sg.Hb_subscription_type = Hb_Node_Subscription;
    sg.Hb_num_nodes = 0;
    group.Hb_group_type = Hb_Node_Group;
    set_hb_errno(HB_E_NO_ROUTE);
    if (sizeof sg != 4148 || sizeof route != 44 || hb_get_errno() != HB_E_NO_ROUTE ||
        hb_is_node_in_group(&group, 2049) != Hb_False || hb_get_errno() != HB_E_INVALID_ARGUMENT) {
        printf("unexpected\n");
        return 1;
    }
    printf("ok\n");
    return 0;
}
