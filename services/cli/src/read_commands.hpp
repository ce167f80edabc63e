// The handlers of the read-only commands: list, get, kubeconfig and projects.
#pragma once

#include <memory>
#include <string>

#include "commandline/command.hpp"
#include "listing.hpp"
#include "root.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// The options of `list`.
struct ListOptions {
  bool all = true;  // --all: follow every page
};

// Every page of the collection at `path` inside the project (only the first without --all),
// collected into a ListingBuffer and printed once all pages have arrived.
commandline::Handler ListHandler(globals& g, std::string path,
                                 std::shared_ptr<const ListOptions> options);
// One resource of the collection at `path`, printed as a JSON document.
commandline::Handler GetHandler(globals& g, std::string path);
// A cluster's kubeconfig text as received, else the whole answer as a JSON document.
commandline::Handler KubeconfigHandler(globals& g);
// The first page of the projects, printed as a listing is.
commandline::Handler ProjectsHandler(globals& g);

// Adds the elements of the answer's `items` that are objects, in order.
void CollectItems(ListingBuffer& into, const tarvaneapi::Object& answer);

}  // namespace tarvane
