// The front end's built files (frontend/dist), linked into the executable by
// the build; a one-page placeholder when the front end was not built.
#pragma once

#include <string_view>
#include <vector>

#include "internal/platform/webview/net/http.h"

namespace velmorant::app {

// Every embedded file by its site path ("/index.html", "/assets/...").
std::vector<webview::Asset> EmbeddedAssets();

// The program's icon (app/resources/velmorant.ico: 16, 32, 48 and 256 pixels,
// each stored as PNG).
std::string_view EmbeddedIcon();

}  // namespace velmorant::app
