// The handlers of the read-only commands: list, get, kubeconfig and projects.
#pragma once

#include <memory>
#include <string>

#include "commandline/command.hpp"
#include "listing.hpp"
#include "root.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// Every page of the collection at `path` inside the project (only the first when *all is
// false), printed with printItems once all pages have arrived.
commandline::Handler listHandler(globals& g, std::string path, std::shared_ptr<const bool> all);
// One resource of the collection at `path`, printed as a JSON document.
commandline::Handler getHandler(globals& g, std::string path);
// A cluster's kubeconfig text as received, else the whole answer as a JSON document.
commandline::Handler kubeconfigHandler(globals& g);
// The first page of the projects, printed with printItems.
commandline::Handler projectsHandler(globals& g);

// Adds the elements of the answer's `items` that are objects, in order.
void collectItems(listingBuffer& into, const tarvaneapi::Object& answer);

}  // namespace tarvane
