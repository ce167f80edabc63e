/*
 * Holds the fixed table of resource kinds and looks kinds up in it by path. The table is a
 * compile-time constant, so the span and the pointers handed out stay valid for the whole run and
 * may be kept. A kind's row decides its ID prefix, the form of its status and the text that a
 * finished creation sets.
 */
#include "catalog.hpp"

#include <array>

namespace tarvane::emulator {

namespace {

// Compute, storage and managed kinds report an object status with a phase; the network and
// identity kinds a plain text, so that both table forms of the tool show.
constexpr std::array<Kind, 25> kKinds = {{
    {"instances", "i", "instance", true, "running"},
    {"instance-groups", "ig", "instance-group", true, "active"},
    {"volumes", "vol", "volume", true, "available"},
    {"snapshots", "snap", "snapshot", true, "available"},
    {"images", "img", "image", true, "available"},
    {"placement-groups", "pg", "placement-group", false, "active"},
    {"vpcs", "vpc", "vpc", false, "active"},
    {"subnets", "subnet", "subnet", false, "active"},
    {"security-groups", "sg", "security-group", false, "active"},
    {"route-tables", "rtb", "route-table", false, "active"},
    {"network-acls", "acl", "network-acl", false, "active"},
    {"network-interfaces", "eni", "network-interface", false, "available"},
    {"public-ips", "ip", "public-ip", false, "allocated"},
    {"nat-gateways", "nat", "nat-gateway", true, "available"},
    {"vpc-peerings", "pcx", "vpc-peering", false, "active"},
    {"dns-zones", "dns", "dns-zone", false, "active"},
    {"ssh-keys", "key", "ssh-key", false, "active"},
    {"service-accounts", "sa", "service-account", false, "active"},
    {"managed-services", "ms", "managed-service", true, "running"},
    {"kubernetes-clusters", "k8s", "kubernetes-cluster", true, "running"},
    {"container-registries", "cr", "container-registry", true, "ready"},
    {"monitoring-workspaces", "mon", "monitoring-workspace", true, "active"},
    {"backups", "bak", "backup", true, "completed"},
    {"backup-policies", "bp", "backup-policy", false, "active"},
    {"operations", "op", "operation", false, ""},
}};

}  // namespace

std::span<const Kind> Kinds() {
  return kKinds;
}

// Compares the whole path, case included: "volumes" finds its row, while "volume" and "Volumes"
// give nullptr. A linear search is enough for 25 rows.
const Kind* FindKind(std::string_view path) {
  for (const Kind& kind : kKinds)
    if (kind.path == path) return &kind;
  // Callers must test for this, since the path may come straight from a request.
  return nullptr;
}

}  // namespace tarvane::emulator
