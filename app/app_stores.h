// The store subsystem inside the application: building the store service at
// start-up and the bound operations of store accounts, clients and the
// aggregated library (app_stores.cpp).
#pragma once

#include <memory>

namespace velmorant::stores {
class Service;
}

namespace velmorant::app {

class App;
struct Services;

// The store service over the services' database and vault, with the store
// providers on one HTTP client (30 s per request); its events go to the page
// through `app.emit`.
std::shared_ptr<stores::Service> newStoreService(App& app, const Services& s);

}  // namespace velmorant::app
