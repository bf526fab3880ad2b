// The bound operation "AppVersion": the version text of this build.
#include "app/bound_ops.h"
#include "app/version.h"

namespace velmorant::app {
namespace {

const BoundOps kVersionOps({
    {"AppVersion",
     [](const Args&) -> Result<nlohmann::json> { return Answer(std::string(kAppVersion)); }},
});

}  // namespace
}  // namespace velmorant::app
