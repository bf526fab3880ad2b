// The record forms, the pairing texts and the stack's error codes.
#include "internal/bluetooth/bluetooth.h"

#include <gtest/gtest.h>

namespace velmorant::bluetooth {
namespace {

// Both text forms must be zero-padded to the full 48 bits: twelve hex digits, or six
// colon-separated pairs. A form that dropped leading zeros would fail on address 1, which has
// eleven of them.
TEST(BluetoothDeviceTest, AddressesKeepTheirLeadingZeros) {
  struct Case {
    uint64_t address;
    const char* hex;
    const char* colon;
  };
  // In the last row 0xAB sits in bits 48 to 55, so masking to the low 48 bits leaves 0xFF, printed
  // as 0000000000FF.
  const Case cases[] = {
      {0x001A7DDA7113, "001A7DDA7113", "00:1A:7D:DA:71:13"},
      {0x000000000001, "000000000001", "00:00:00:00:00:01"},
      {0xFFEEDDCCBBAA, "FFEEDDCCBBAA", "FF:EE:DD:CC:BB:AA"},
      {0xAB0000000000FF, "0000000000FF", "00:00:00:00:00:FF"},  // bits above 48 dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(macHex(c.address), c.hex);
    EXPECT_EQ(macColon(c.address), c.colon);
  }
}

TEST(BluetoothDeviceTest, TheClassGivesIsAudioAndASixDigitHexForm) {
  struct Case {
    uint32_t cls;
    bool isAudio;
    const char* hex;
  };
  // The major class is bits 8 to 12. For 0x240404, shifting right by 8 gives 0x2404, and its low
  // five bits are 4, so it counts as audio; 0x002508 gives 0x25, whose low five bits are 5, so it
  // does not.
  const Case cases[] = {
      {0x240404, true, "0x240404"},                                   // headphones: major class 4
      {0x000414, true, "0x000414"},                                   // loudspeaker
      {0x002508, false, "0x002508"},                                  // game pad: major class 5
      {0x000540, false, "0x000540"},                                  // keyboard
      {0, false, "0x000000"},        {0xFF240404, true, "0x240404"},  // only 24 bits are shown
  };
  for (const auto& c : cases) {
    DeviceRecord r;
    r.classOfDevice = c.cls;
    Device d = toDevice(r);
    EXPECT_EQ(d.isAudio, c.isAudio) << c.hex;
    EXPECT_EQ(d.classHex, c.hex);
  }
}

TEST(BluetoothDeviceTest, TheRecordBecomesTheFrontEndsDevice) {
  // The initializer is positional, so reordering the record's fields changes what this row tests.
  // The explicit length 9 keeps the embedded NUL and the text after it; without it the string
  // would end at "Buds" and the cut in toDevice would go untested.
  DeviceRecord r{0x00025B00A1B2, 0x240404, true, true, false, std::string("Buds\0junk", 9), "/p"};
  nlohmann::ordered_json j = toDevice(r);
  // Comparing the dumped text also pins the key order, which ordered_json keeps as inserted.
  EXPECT_EQ(
      j.dump(),
      R"j({"id":"00025B00A1B2","address":"00:02:5B:00:A1:B2","name":"Buds","connected":true,)j"
      R"j("paired":false,"remembered":true,"isAudio":true,"classHex":"0x240404"})j");
  r.name.clear();
  EXPECT_EQ(toDevice(r).name, "(unnamed)");
}

TEST(BluetoothDeviceTest, PairingCodesHaveThePickersTexts) {
  // Code 31 has no wording of its own here and shows the fallback, which puts the number in the
  // text.
  const std::pair<int, const char*> cases[] = {
      {87, "the radio rejected the request"},
      {258, "timed out waiting for the device"},
      {1167, "device unreachable — turn it on and put it in pairing mode"},
      {1219, "conflicting pairing — remove the device in the Bluetooth settings and retry"},
      {1244, "authentication rejected by the device"},
      {31, "error code 31"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(classifyPairErr(code), text) << code;
}

TEST(BluetoothDeviceTest, StackErrorsGetTheCodesOfThePickersTables) {
  struct Case {
    const char* name;
    const char* message;
    bool timedOut;
    // The requested direction decides whether a state error is harmless: AlreadyConnected gives 0
    // when enabling but 31 when disabling, and NotConnected the reverse.
    bool enable;
    int code;
  };
  // The generic Failed name appears with four messages and three different codes, so the name
  // alone cannot settle the result; an unrecognised message falls to 31.
  const Case cases[] = {
      {"org.bluez.Error.AuthenticationRejected", "", false, true, 1244},
      {"org.bluez.Error.AuthenticationCanceled", "", false, true, 1244},
      {"org.bluez.Error.AuthenticationFailed", "", false, true, 1244},
      {"org.bluez.Error.AuthenticationTimeout", "", false, true, 258},
      {"org.freedesktop.DBus.Error.NoReply", "", true, true, 258},
      {"org.bluez.Error.ConnectionAttemptFailed", "", false, true, 1167},
      {"org.bluez.Error.Failed", "br-connection-page-timeout", false, true, 1167},
      {"org.bluez.Error.Failed", "Host is down", false, true, 1167},
      {"org.bluez.Error.AlreadyExists", "", false, true, 1219},
      {"org.bluez.Error.InProgress", "", false, true, 1219},
      {"org.bluez.Error.InvalidArguments", "", false, true, 87},
      {"org.bluez.Error.NotReady", "", false, true, 87},
      {"org.bluez.Error.DoesNotExist", "", false, true, 1060},
      {"org.bluez.Error.NotSupported", "", false, true, 1060},
      {"org.bluez.Error.Failed", "br-connection-profile-unavailable", false, true, 1060},
      {"org.bluez.Error.NotAvailable", "", false, true, 1168},
      {"org.bluez.Error.AlreadyConnected", "", false, true, 0},
      {"org.bluez.Error.AlreadyConnected", "", false, false, 31},
      {"org.bluez.Error.NotConnected", "", false, false, 0},
      {"org.bluez.Error.NotConnected", "", false, true, 31},
      {"org.bluez.Error.Failed", "Input/output error", false, true, 31},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::bluetooth::CodeOfError(c.name, c.message, c.timedOut, c.enable), c.code)
        << c.name << " " << c.message << " enable=" << c.enable;
}

}  // namespace
}  // namespace velmorant::bluetooth
