// Bound operations that reach the desktop around the window: the folder
// picker, toasts shown by the page, the browser and the file manager.
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// The string keys are the names the page calls, so renaming one breaks its callers. A handler
// takes just those of face, facilities and arguments that it uses, in that order.
const BoundOps kDesktopOps({
    {"PickFolder",
     [](const Face& face, const Facilities& f, const Args& args) -> Result<json> {
       // With converts the page's arguments to the listed types first; a wrong type is rejected
       // there, so the lambda can rely on having a string.
       return args.With<std::string>([&](const std::string& title) -> Result<json> {
         auto r = PickFolder(face, *f.machine(), title);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
    {"CheckTypedFolder",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& typed) -> Result<json> {
         auto r = CheckTypedFolder(*f.machine(), typed);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
    {"Toast",
     [](const Face& face, const Args& args) -> Result<json> {
       return args.With<std::string, std::string>(
           [&](const std::string& level, const std::string& message) -> Result<json> {
             // Level and message go on as given, with no check of the level's value here.
             face.Toast(level, message);
             return NoResult();
           });
     }},
    {"OpenURL",
     [](const Facilities& f, const Args& args) -> Result<json> {
       // The status of browse decides the answer: a failure reaches the page as an error, a
       // success as an answer without a value.
       return args.With<std::string>(
           [&](const std::string& address) { return NoResult(browse(*f.desktop, address)); });
     }},
    {"ShowItemInFolder",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& path) {
         return NoResult(openInExplorer(*f.desktop, *f.machine(), path));
       });
     }},
});

}  // namespace
}  // namespace velmorant::app
