#include "internal/testing/test_machine.h"

namespace velmorant::testing {

TestMachine::TestMachine() : TestMachine(TestMachineOptions{}) {}
TestMachine::TestMachine(TestMachineOptions opts) : opts_(std::move(opts)) {}
TestMachine::~TestMachine() = default;
TestMachine& TestMachine::Drive(char, platform::DriveType) { return *this; }
TestMachine& TestMachine::DriveAt(char, const std::string&, platform::DriveType) { return *this; }
TestMachine& TestMachine::File(std::string_view, std::string_view) { return *this; }
TestMachine& TestMachine::SparseFile(std::string_view, uint64_t) { return *this; }
TestMachine& TestMachine::Dir(std::string_view) { return *this; }
TestMachine& TestMachine::ModTime(std::string_view, int64_t) { return *this; }
TestMachine& TestMachine::RegString(platform::Hive, std::string_view, std::string_view, std::string_view) { return *this; }
TestMachine& TestMachine::RegExpandString(platform::Hive, std::string_view, std::string_view, std::string_view) { return *this; }
TestMachine& TestMachine::RegDword(platform::Hive, std::string_view, std::string_view, uint32_t) { return *this; }
TestMachine& TestMachine::RegQword(platform::Hive, std::string_view, std::string_view, uint64_t) { return *this; }
TestMachine& TestMachine::RegMulti(platform::Hive, std::string_view, std::string_view, const std::vector<std::string>&) { return *this; }
TestMachine& TestMachine::RegBinary(platform::Hive, std::string_view, std::string_view, const std::vector<uint8_t>&) { return *this; }
TestMachine& TestMachine::RegKey(platform::Hive, std::string_view) { return *this; }
TestMachine& TestMachine::Env(std::string_view, std::string_view) { return *this; }
std::string TestMachine::Host(std::string_view) const { return ""; }
const std::string& TestMachine::DriveHost(char) const { return root_.path(); }

}  // namespace velmorant::testing
