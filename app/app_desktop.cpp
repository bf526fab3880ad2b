// Bound operations that reach the desktop around the window: the folder
// picker, toasts shown by the page, the browser and the file manager.
#include "app/app.h"
#include "app/bound_ops.h"
#include "app/face.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

const BoundOps kDesktopOps({
    {"PickFolder",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& title) -> Result<json> {
         auto r = PickFolder(app.face(), title);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
    {"CheckTypedFolder",
     [](App&, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& typed) -> Result<json> {
         auto r = CheckTypedFolder(typed);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
    {"Toast",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string, std::string>(
           [&](const std::string& level, const std::string& message) -> Result<json> {
             app.face().Toast(level, message);
             return NoResult();
           });
     }},
    {"OpenURL",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& address) {
         return NoResult(browse(*app.facilities().desktop, address));
       });
     }},
    {"ShowItemInFolder",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& path) {
         return NoResult(openInExplorer(*app.facilities().desktop, path));
       });
     }},
});

}  // namespace
}  // namespace velmorant::app
