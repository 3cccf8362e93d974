// The node record's wire form: fixed fields, every text terminated inside its field on
// both sides, and no local pointer ever put on the wire.
#include <tpsv_state.h>

#include <tpsv_mem.h>

#include <string.h>

void node_t_internal_to_external(const node_t *in, external_ccst_node *out)
{
    memset(out, 0, sizeof *out);
    out->number = in->number;
    copy_to_field(out->type, sizeof out->type, in->type, sizeof in->type);
    copy_to_field(out->name, 18, in->name, sizeof in->name);
    out->defined = in->defined;
    out->address = in->address;
    copy_to_field(out->devName, sizeof out->devName, in->devName, sizeof in->devName);
}

void node_t_external_to_internal(node_t *out, const external_ccst_node *in)
{
    out->number = in->number;
    copy_to_field(out->type, sizeof out->type, in->type, sizeof in->type);
    copy_to_field(out->name, sizeof out->name, in->name, sizeof in->name);
    out->defined = in->defined;
    out->address = in->address;
    copy_to_field(out->devName, sizeof out->devName, in->devName, sizeof in->devName);
}
