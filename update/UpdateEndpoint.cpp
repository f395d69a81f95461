/*
 * Supplies the request's destination: the host comes from the build, the other fields keep their
 * defaults.
 */
#include "update/UpdateEndpoint.h"

#ifndef KQV_UPDATE_SERVICE_HOST
#error "KQV_UPDATE_SERVICE_HOST must name the update service's host"
#endif

namespace KorvaneQV
{

UpdateEndpoint updateServiceEndpoint()
{
    UpdateEndpoint endpoint;
    endpoint.host = KQV_UPDATE_SERVICE_HOST;
    return endpoint;
}

} // namespace KorvaneQV
