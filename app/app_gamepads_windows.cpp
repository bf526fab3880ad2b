// The gamepad operations of the settings page: the report, the kind that
// drives the interface, the slot probe and the two repairs; and the pad
// service's place in the start-up and the shut-down.
#include "app/app.h"
#include "app/app_gamepads.h"
#include "app/app_sunshine.h"
#include "app/bound_ops.h"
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
domain::EmitFunc controllerEmit(App& app) {
  return [&app](std::string_view name, const json& payload) { app.emit(name, payload); };
}

// One progress line of a repair, dropped before the framework context.
void padEmit(App& app, const std::string& line) {
  if (app.ctx()) app.emit("pads:progress", json(line));
}

controller::RepairHooks hooks(App& app) {
  controller::RepairHooks h =
      app.options().padRepairHooks ? app.options().padRepairHooks(app) : sunshineRepairHooks(app);
  h.emit = [&app](const std::string& line) { padEmit(app, line); };
  return h;
}

controller::Service* service(App& app) {
  auto s = app.services();
  return s ? s->controller.get() : nullptr;
}

const BoundOps kGamepadsOps({
    {"GetGamepadReport",
     [](App& app, const Args&) -> Result<json> {
       return Answer(controller::GetGamepadReport(service(app)));
     }},
    {"GetControllerKind",
     [](App& app, const Args&) -> Result<json> {
       auto* c = service(app);
       return Answer(c ? c->Kind() : std::string());
     }},
    {"ProbeSlotActivity",
     [](App& app, const Args&) -> Result<json> {
       auto r = controller::ProbeSlotActivity(service(app));
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
    {"RemoveSunshinePads",
     [](App& app, const Args&) -> Result<json> {
       auto r = controller::RemoveSunshinePads(service(app), hooks(app));
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
    {"RebuildPad",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         auto r = controller::RebuildPad(service(app), hooks(app), id);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
});

}  // namespace

std::shared_ptr<controller::Service> newController(App& app) {
  if (app.options().newController) return app.options().newController(controllerEmit(app));
  return controller::New(controllerEmit(app), app.processes());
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

void pauseController(App& app, bool paused) {
  if (auto* c = service(app)) c->SetPaused(paused);
}

}  // namespace velmorant::app
