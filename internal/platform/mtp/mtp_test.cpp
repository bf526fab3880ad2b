// The libmtp layer on this machine, where no portable device is attached: it
// must list nothing without failing and without writing to the terminal; an
// open of a device that is not there names it.
#include "internal/platform/mtp/mtp.h"

#include <gtest/gtest.h>

namespace velmorant::mtp {
namespace {

TEST(LibMtpTest, NoDeviceListsNothingQuietly) {
  for (uint16_t vendor : {uint16_t{0x057E}, uint16_t{0}}) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Result<std::vector<DeviceInfo>> found = LibMtp()->List(vendor);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->empty()) << found->front().PnPID;
    EXPECT_EQ(out + err, "") << "vendor " << vendor;
  }
}

TEST(LibMtpTest, OpenOfAMissingDeviceNamesIt) {
  const std::string id = USBPnPID(0x057E, 0x201D, "XKW0000");
  auto c = LibMtp()->Open(id, false);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find(id), std::string::npos) << c.error().message();
}

TEST(LibMtpTest, PnPIDCarriesVendorProductAndSerial) {
  EXPECT_EQ(USBPnPID(0x057E, 0x201D, "XKW1"),
            "\\\\?\\usb#vid_057e&pid_201d#XKW1#{6ac27878-a6fa-4155-ba85-f98f491d4f33}");
}

}  // namespace
}  // namespace velmorant::mtp
