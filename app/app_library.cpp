// The page's list of games, one game's details and the hidden flag.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_scan.h"
#include "app/bound_ops.h"
#include "internal/library/view.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// The list is written as text: a library of 2,000 games is a megabyte of
// JSON, which as a tree would be built, copied and freed on every call.
const BoundTextOps kTextOps({
    {"ListGames",
     [](App& app, const Args&) -> Result<webview::JSONText> {
       auto list = ListGames(app);
       if (!list) return Fail(list.error());
       webview::JSONText out;
       // A view with one installation takes about 500 bytes; room for
       // that spares the string most of its growth steps.
       out.text.reserve(list->size() * 640 + 2);
       out.text.push_back('[');
       for (size_t i = 0; i < list->size(); ++i) {
         if (i > 0) out.text.push_back(',');
         domain::AppendJSON(out.text, (*list)[i]);
       }
       out.text.push_back(']');
       return out;
     }},
});

const BoundOps kLibraryOps({
    {"GetGame",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         auto v = GetGame(app, id);
         if (!v) return Fail(v.error());
         return Answer(*v);
       });
     }},
    {"HideGame",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string, bool>(
           [&](const std::string& id, bool hidden) { return NoResult(HideGame(app, id, hidden)); });
     }},
});

}  // namespace

Result<std::vector<domain::GameView>> ListGames(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return library::ListViews(*(*s)->db);
}

Result<domain::GameView> GetGame(App& app, const std::string& id) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  auto g = (*s)->db->GetGame(id);
  if (!g) return Fail(g.error());
  return library::ViewOf(*(*s)->db, *g);
}

Status HideGame(App& app, const std::string& id, bool hidden) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return (*s)->db->SetGameHidden(id, hidden);
}

}  // namespace velmorant::app
