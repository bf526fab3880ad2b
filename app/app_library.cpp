// The page's list of games, one game's details and the hidden flag.
#include "app/app_library.h"

#include <nlohmann/json.hpp>

#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/library/view.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// The list is written as text: a library of 2,000 games is a megabyte of
// JSON, which as a tree would be built, copied and freed on every call.
const BoundTextOps kTextOps({
    {"ListGames",
     [](const Services& s, const Args&) -> Result<webview::JSONText> {
       auto list = ListGames(s);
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
     [](const std::shared_ptr<const Services>& s, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         if (!s) return Fail(ErrDBNotOpen);
         auto v = GetGame(*s, id);
         if (!v) return Fail(v.error());
         return Answer(*v);
       });
     }},
    {"HideGame",
     [](const std::shared_ptr<const Services>& s, const Args& args) -> Result<json> {
       return args.With<std::string, bool>([&](const std::string& id, bool hidden) -> Result<json> {
         if (!s) return Fail(ErrDBNotOpen);
         return NoResult(HideGame(*s, id, hidden));
       });
     }},
});

}  // namespace

Result<std::vector<domain::GameView>> ListGames(const Services& s) {
  return library::ListViews(*s.machine(), *s.db);
}

Result<domain::GameView> GetGame(const Services& s, const std::string& id) {
  auto g = s.db->GetGame(id);
  if (!g) return Fail(g.error());
  return library::ViewOf(*s.machine(), *s.db, *g);
}

Status HideGame(const Services& s, const std::string& id, bool hidden) {
  return s.db->SetGameHidden(id, hidden);
}

}  // namespace velmorant::app
