// The artwork fetch of one game (internal to package meta).
#pragma once

#include <memory>

#include "internal/meta/meta.h"

namespace velmorant::meta {

// A fetcher downloading from `endpoints` into the settings' covers folder.
FetchFunc newArtFetcher(std::shared_ptr<const config::Config> cfg, Endpoints endpoints);

}  // namespace velmorant::meta
