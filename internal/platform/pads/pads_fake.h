// Scripted pad facilities for tests: slots whose states a test sets between
// ticks, HID interfaces with report queues, and a device tree given as a list
// of nodes. Every call is counted so a test can show that nothing was asked.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "internal/platform/pads/pads.h"

namespace velmorant::pads {

class FakeXInput final : public XInputBackend {
 public:
  explicit FakeXInput(std::string name = "fake") : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  uint32_t GetState(int slot, XInputState& out) override;
  std::optional<VidPid> Capabilities(int slot) override;
  void Release() override;

  // Puts a pad in `slot` (or changes its state); Unplug removes it.
  void Set(int slot, XInputState st, VidPid ids = {});
  void Unplug(int slot);
  int Calls() const;             // GetState calls in all
  int CallsFor(int slot) const;  // GetState calls for one slot
  int Releases() const;

 private:
  std::string name_;
  mutable std::mutex mu_;
  std::map<int, std::pair<XInputState, VidPid>> pads_;
  std::map<int, int> calls_;
  int releases_ = 0;
};

class FakeHid final : public HidPlatform {
 public:
  std::optional<std::vector<std::string>> ListInterfaces() override;
  std::optional<VidPid> Attributes(const std::string& path) override;
  Result<std::unique_ptr<HidReader>> OpenRead(const std::string& path) override;
  // A present interface whose open is not made to fail.
  bool NodeOpens(const std::string& path) override;

  // A present interface; reports are queued with Push and read in order.
  void Add(const std::string& path, VidPid ids);
  // Removes the interface; an open reader answers Gone.
  void Unplug(const std::string& path);
  void Push(const std::string& path, std::vector<uint8_t> report);
  void FailOpen(const std::string& path, std::string err);
  void FailList(bool fail);
  int Opens(const std::string& path) const;
  int AttributeQueries(const std::string& path) const;
  // Readers now open (opened and not yet destroyed).
  int OpenReaders() const;
  // Blocks until every report pushed to `path` was read and its reader is
  // waiting for the next one (so the last report has been handled).
  void WaitDrained(const std::string& path);

 private:
  struct Dev {
    VidPid ids;
    std::deque<std::vector<uint8_t>> queue;
    bool present = true;
    std::string openErr;
    uint64_t generation = 0;
    int waiting = 0;  // readers inside Read
  };
  class Reader;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> order_;
  std::map<std::string, Dev> devs_;
  std::map<std::string, int> opens_, attrs_;
  bool failList_ = false;
  int openReaders_ = 0;
};

class FakeTree final : public DeviceTree {
 public:
  std::optional<std::vector<DeviceNode>> Nodes() override;
  std::optional<std::vector<std::string>> XusbInterfaces() override;
  std::optional<std::array<uint8_t, 3>> XusbLed(const std::string& path) override;

  void SetNodes(std::vector<DeviceNode> nodes);
  void SetNodesFail(bool fail);
  // An XUSB interface whose LED query answers `led` (none: no answer).
  void AddXusb(const std::string& path, std::optional<uint8_t> led);
  int LedQueries() const;

 private:
  mutable std::mutex mu_;
  std::vector<DeviceNode> nodes_;
  bool fail_ = false;
  std::vector<std::pair<std::string, std::optional<uint8_t>>> xusb_;
  int ledQueries_ = 0;
};

}  // namespace velmorant::pads
