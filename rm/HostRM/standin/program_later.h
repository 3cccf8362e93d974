// A stand-in of the program class "QOR.Program" until it is built: a skeleton class over
// the class's own tables (so that the rows a later daemon finds are its own), answering
// the standard requests and no define, scan or process report.
#ifndef HOSTRM_PROGRAM_LATER_H
#define HOSTRM_PROGRAM_LATER_H

#include <rm_skeleton.h>

namespace hostrm {

const rmsk::ClassValues &programValues();

class ProgramRccp : public rmsk::Rccp {
public:
    ProgramRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
};

} // namespace hostrm

#endif
