// Stand-in for resource definition and class attributes until they are built: each
// item of a define, undefine, class attribute read or class attribute change is
// answered "2610-800 The requested service is not available." and the request
// completes.
#include <RMErrorList.h>
#include <RMRccp.h>
#include <RMResponse.h>

#include "rmf_control_internal.h"

namespace kestiv_rmf {

namespace {

// One "not available" error for the whole request.
class NoService {
public:
    NoService() : err_(rmfi::commonError(0x10000)) {}
    ~NoService()
    {
        if (err_)
            cu_rel_error_1(err_);
    }
    NoService(const NoService &) = delete;
    NoService &operator=(const NoService &) = delete;
    cu_error_t *get() const { return err_; }

private:
    cu_error_t *err_;
};

} // namespace

void RMRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *, rm_attribute_value_t *,
                            unsigned int)
{
    NoService e;
    response->defineResourceResponse(nullptr, e.get());
}

void RMRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                               zt_resource_handle_t *handles, unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->undefineResourcesResponse(&handles[i], e.get());
    response->responseComplete();
}

void RMRccp::getClassAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->attributeValueErrorResponse(ids[i], e.get());
    response->responseComplete();
}

void RMRccp::setClassAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                     unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->attributeIdResponse(values[i].rm_attribute_id, e.get());
    response->responseComplete();
}

} // namespace kestiv_rmf
