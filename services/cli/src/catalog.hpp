// The resource catalog: every kind of resource inside a project, and the command group that
// each kind becomes.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "commandline/command.hpp"
#include "root.hpp"

namespace tarvane {

// One row of the catalog.
struct resourceKind {
  std::string_view name;              // the group's command name
  std::string_view path;              // the collection's path segment inside the project
  std::string_view shortDescription;  // the group's one-line description
};

inline constexpr std::array<resourceKind, 25> resourceKinds{{
    {"instances", "instances", "Virtual machines"},
    {"instance-groups", "instance-groups", "Instance groups (autoscaling)"},
    {"volumes", "volumes", "Volumes"},
    {"snapshots", "snapshots", "Volume snapshots"},
    {"images", "images", "Images"},
    {"placement-groups", "placement-groups", "Placement groups"},
    {"vpcs", "vpcs", "VPCs"},
    {"subnets", "subnets", "Subnets"},
    {"security-groups", "security-groups", "Security groups"},
    {"route-tables", "route-tables", "Route tables"},
    {"network-acls", "network-acls", "Network ACLs"},
    {"network-interfaces", "network-interfaces", "Network interfaces"},
    {"public-ips", "public-ips", "Public IPs"},
    {"nat-gateways", "nat-gateways", "NAT gateways"},
    {"vpc-peerings", "vpc-peerings", "VPC peerings"},
    {"dns-zones", "dns-zones", "DNS zones"},
    {"ssh-keys", "ssh-keys", "SSH keys"},
    {"service-accounts", "service-accounts", "Service accounts"},
    {"managed-services", "managed-services",
     "Managed services (databases, queues, load balancers, \u2026)"},
    {"kubernetes-clusters", "kubernetes-clusters", "Managed Kubernetes clusters"},
    {"container-registries", "container-registries", "Container registries"},
    {"monitoring-workspaces", "monitoring-workspaces", "Monitoring workspaces"},
    {"backups", "backups", "Backups"},
    {"backup-policies", "backup-policies", "Backup policies"},
    {"operations", "operations", "Operations"},
}};

// The group of one kind with its list, get and (for kubernetes-clusters) kubeconfig commands.
// Its handlers keep `g` and `path`; `name` and `path` must outlive the tree (catalog rows and
// literals do), since the subcommands are built from them when first needed.
std::unique_ptr<commandline::Command> resourceCommand(globals& g, std::string_view name,
                                                      std::string_view path,
                                                      std::string_view shortDescription);

// The root's `projects` command.
std::unique_ptr<commandline::Command> projectsCommand(globals& g);

}  // namespace tarvane
