// Pictures for the cover tests.
#pragma once

#include <stb/stb_image_write.h>

#include <string>
#include <vector>

namespace velmorant::meta {

// A PNG of w x h grey pixels.
inline std::string GreyPng(int w, int h) {
  std::string out;
  std::vector<unsigned char> px(static_cast<size_t>(w * h), 128);
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
      },
      &out, w, h, 1, px.data(), w);
  return out;
}

}  // namespace velmorant::meta
