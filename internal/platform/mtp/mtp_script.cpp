/*
 * Turns a JSON script into a FakeDevice. LoadScriptedDevice reads the whole file and passes its
 * text to ScriptedDevice, which checks the serial and name, creates the device and then adds the
 * objects one by one in script order. The first bad field ends the work with an error, and the
 * partly filled device is dropped.
 */
#include "internal/platform/mtp/mtp_script.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/util/jsonin.h"

namespace velmorant::mtp {

namespace {

Error scriptError(std::string_view what) { return Errorf("console script: {}", what); }

// Gives null both for a missing key and for a value of another kind; callers that must tell these
// apart also ask contains(). The pointer leads into `obj`, which has to outlive it.
const nlohmann::ordered_json* textField(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Result<std::shared_ptr<FakeDevice>> ScriptedDevice(std::string_view text) {
  auto doc = util::ParseOrderedJson(text);
  if (!doc) return Fail(Wrap(doc.error(), "console script"));
  if (!doc->is_object()) return Fail(scriptError("not an object"));
  const auto* serial = textField(*doc, "serial");
  if (!serial || serial->get_ref<const std::string&>().empty()) {
    return Fail(scriptError("\"serial\" must be a non-empty text"));
  }
  const auto* name = textField(*doc, "name");
  // The name is optional but must be a text when present: leaving it out gives the default below,
  // while 3 is refused.
  if (doc->contains("name") && !name) return Fail(scriptError("\"name\" must be a text"));
  auto dev = std::make_shared<FakeDevice>(FakeDevice::Switch(
      serial->get_ref<const std::string&>(),
      name ? name->get_ref<const std::string&>() : std::string("Nintendo Switch")));

  auto objects = doc->find("objects");
  if (objects == doc->end()) return dev;
  if (!objects->is_array()) return Fail(scriptError("\"objects\" must be a list"));
  for (size_t i = 0; i < objects->size(); i++) {
    const auto& o = (*objects)[i];
    // An element that is not an object is reported the same way as a missing path. Its index in
    // the message counts from 0.
    const auto* path = o.is_object() ? textField(o, "path") : nullptr;
    if (!path || path->get_ref<const std::string&>().empty()) {
      return Fail(scriptError(fmt::format("object {}: \"path\" must be a non-empty text", i)));
    }
    const std::string& p = path->get_ref<const std::string&>();
    // The key's presence decides, not its value: an empty "content" makes an empty file, and only
    // its absence makes a folder.
    if (!o.contains("content")) {
      dev->MakeFolder(p);
      continue;
    }
    const auto* content = textField(o, "content");
    if (!content) return Fail(scriptError(fmt::format("object {}: \"content\" must be a text", i)));
    dev->Put(p, content->get_ref<const std::string&>());
  }
  return dev;
}

Result<std::shared_ptr<FakeDevice>> LoadScriptedDevice(const std::string& hostPath) {
  // Binary mode keeps the script's bytes as they are.
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return Fail(Errorf("console script: cannot open {}", hostPath));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(Errorf("console script: cannot read {}", hostPath));
  return ScriptedDevice(text.str());
}

}  // namespace velmorant::mtp
