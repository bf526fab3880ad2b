// The gamepad operations of the settings page: the report, the kind that
// drives the interface, the slot probe and the two repairs; and the pad
// service's place in the start-up and the shut-down.
#include "app/app_gamepads.h"
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/controller/controller.h"
#include "internal/controller/report.h"
#include "internal/platform/process/process.h"
#include "internal/util/context.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

using nlohmann::json;

namespace {

// "controller:..." events go to the page unchanged (the TV wake is a rule
// of reactions.cpp).
domain::EmitFunc controllerEmit(const Face& face) {
  return [&face](std::string_view name, const json& payload) { face.emit(name, payload); };
}

// One progress line of a repair, dropped before the framework context.
void padEmit(const Face& face, const std::string& line) {
  if (face.ctx()) face.emit("pads:progress", json(line));
}

controller::RepairHooks hooks(const Face& face, const Facilities& f) {
  controller::RepairHooks h = f.padRepairs();
  h.emit = [&face](const std::string& line) { padEmit(face, line); };
  return h;
}

controller::Service* service(const std::shared_ptr<const Services>& s) {
  return s ? s->controller.get() : nullptr;
}

const BoundOps kGamepadsOps({
    {"GetGamepadReport",
     [](const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       return Answer(controller::GetGamepadReport(service(s)));
     }},
    {"GetControllerKind",
     [](const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       auto* c = service(s);
       return Answer(c ? c->Kind() : std::string());
     }},
    {"ProbeSlotActivity",
     [](const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       auto r = controller::ProbeSlotActivity(service(s));
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
    {"RemoveSunshinePads",
     [](const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args&) -> Result<json> {
       auto r = controller::RemoveSunshinePads(service(s), hooks(face, f));
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
    {"RebuildPad",
     [](const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         auto r = controller::RebuildPad(service(s), hooks(face, f), id);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
});

}  // namespace

std::shared_ptr<controller::Service> newController(
    const ControllerMaker& make, const Face& face,
    const std::shared_ptr<platform::ProcessSystem>& procs) {
  if (make) return make(controllerEmit(face));
  return controller::New(controllerEmit(face), procs);
}

void startController(const Services& s) {
  if (!s.controller) return;
  auto c = s.controller;
  s.padLoop->Start([c](const Context& ctx) {
    platform::NameThisThread("pads");
    c->Run(ctx);
  });
}

void stopController(const Services& s) {
  if (s.padLoop) s.padLoop->Stop();
}

void pauseController(const Services* s, bool paused) {
  if (s && s->controller) s->controller->SetPaused(paused);
}

}  // namespace velmorant::app
