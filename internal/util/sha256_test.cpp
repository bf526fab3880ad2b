/*
 * Holds the one-call digest and the incremental one against the same known values, so a mistake in
 * joining chunks shows up apart from one in the whole digest.
 */
#include "internal/util/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorant::util {
namespace {

// Known digests (FIPS 180-2 examples), whole and fed in uneven chunks.
TEST(Sha256Test, KnownDigestsWholeAndInChunks) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.hex) << c.input.size() << " bytes";
    Sha256 h;
    // Chunks grow as 1, 4, 13, 40 bytes: the 56-byte input is fed as 1, 4, 13 and a last 38, cut
    // short by substr. The empty input gets no Update at all.
    for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 + 1)
      h.Update(std::string_view(c.input).substr(at, step));
    EXPECT_EQ(h.HexDigest(), c.hex) << c.input.size() << " bytes in chunks";
  }
}

}  // namespace
}  // namespace velmorant::util
