// The store subsystem inside the application: building the store service at
// start-up and the bound operations of store accounts, clients and the
// aggregated library (app_stores.cpp).
#pragma once

#include <memory>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::stores {
class Service;
struct SteamHosts;
}  // namespace velmorant::stores

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// The store service over the services' database and vault, with the store
// providers on one HTTP client (30 s per request) and Steam reached at
// `steam`; its events go to the page through `face`.
std::shared_ptr<stores::Service> newStoreService(const Face& face, const Services& s,
                                                 const stores::SteamHosts& steam);

// Brings up the store client of `kind` ("steam", "gog", "epic", "ea"), as
// DetectClients finds it: for EA with a known client program, that program
// first (a failure is logged as WARN "open EA client exe" and the next steps
// follow); then the client's address through `browse` over the desktop
// launcher, else its program (in the prefix, through the process system). A
// kind that is not one of the four, or a client with neither, does nothing.
// Returns the start error. Reads the registry; does not look at whether the
// client counts as installed.
Status OpenStoreClient(const Facilities& f, std::string_view kind);

}  // namespace velmorant::app
