// The bound operation "AppVersion": the version text of this build.
#include "app/app.h"
#include "app/bound_ops.h"

namespace velmorant::app {
namespace {

const BoundOps kVersionOps({
    {"AppVersion",
     [](App&, const Args&) -> Result<nlohmann::json> { return Answer(std::string(kAppVersion)); }},
});

}  // namespace
}  // namespace velmorant::app
