// The streaming host's cover pictures: a cover (PNG or JPEG) turned into the
// PNG the host shows (ensureCoverPNG in apps.h), encoded with zlib.
#pragma once

#include <string>

namespace velmorant::sunshine {

// The PNG file of an 8-bit RGBA picture of w x h pixels (rows of w * 4
// bytes, top first): each row filtered by the filter that leaves the
// smallest sum of differences (as common encoders choose), the rows deflated
// at zlib's default level. "" when w or h is not positive or too large for PNG.
std::string encodePNG(const unsigned char* rgba, int w, int h);

}  // namespace velmorant::sunshine
