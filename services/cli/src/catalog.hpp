// The resource catalog: every kind of resource inside a project, and the command group that
// each kind becomes.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "commandline/command.hpp"
#include "root.hpp"

namespace tarvane {

// What a group offers beyond list and get.
enum ResourceTraits : unsigned {
  kChangeable = 1u << 0,  // create, update and delete
  kWaitable = 1u << 1,    // wait (the operations themselves)
  kKubeconfig = 1u << 2,  // kubeconfig (Kubernetes clusters)
};

// One row of the catalog. The collection's path segment is also the group's command name.
struct resourceKind {
  std::string_view path;              // the collection's path segment inside the project
  std::string_view shortDescription;  // the group's one-line description
  unsigned traits = kChangeable;      // ResourceTraits
};

inline constexpr std::array<resourceKind, 25> resourceKinds{{
    {"instances", "Virtual machines"},
    {"instance-groups", "Instance groups (autoscaling)"},
    {"volumes", "Volumes"},
    {"snapshots", "Volume snapshots"},
    {"images", "Images"},
    {"placement-groups", "Placement groups"},
    {"vpcs", "VPCs"},
    {"subnets", "Subnets"},
    {"security-groups", "Security groups"},
    {"route-tables", "Route tables"},
    {"network-acls", "Network ACLs"},
    {"network-interfaces", "Network interfaces"},
    {"public-ips", "Public IPs"},
    {"nat-gateways", "NAT gateways"},
    {"vpc-peerings", "VPC peerings"},
    {"dns-zones", "DNS zones"},
    {"ssh-keys", "SSH keys"},
    {"service-accounts", "Service accounts"},
    {"managed-services", "Managed services (databases, queues, load balancers, \u2026)"},
    {"kubernetes-clusters", "Managed Kubernetes clusters", kChangeable | kKubeconfig},
    {"container-registries", "Container registries"},
    {"monitoring-workspaces", "Monitoring workspaces"},
    {"backups", "Backups"},
    {"backup-policies", "Backup policies"},
    {"operations", "Operations", kWaitable},
}};

// The catalog's row for the path segment, or null.
const resourceKind* FindResourceKind(std::string_view path);

// The group of one kind: list, get, and the commands its traits name. Its handlers keep `g`
// and the path; the kind must outlive the tree (the catalog's rows do), since the subcommands
// are built from it when first needed.
std::unique_ptr<commandline::Command> resourceCommand(globals& g, const resourceKind& kind);

// The root's `projects` command.
std::unique_ptr<commandline::Command> ProjectsCommand(globals& g);

}  // namespace tarvane
