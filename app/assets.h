// The front end's built files (frontend/dist), linked into the executable by
// the build; a one-page placeholder when the front end was not built.
#pragma once

#include <vector>

#include "internal/platform/webview/http.h"

namespace velmorant::app {

// Every embedded file by its site path ("/index.html", "/assets/...").
std::vector<webview::Asset> EmbeddedAssets();

}  // namespace velmorant::app
