// Inside the package: the authorisation rule shared by every request.
#pragma once

#include "internal/platform/http/http.h"
#include "internal/releases/releases.h"

namespace velmorant::releases {

// Sets "Authorization: token <token>" only for a self-hosted source with a
// token and only when the request's address lies under its Base + "/".
void authorize(const Source& src, http::Request& req);

}  // namespace velmorant::releases
