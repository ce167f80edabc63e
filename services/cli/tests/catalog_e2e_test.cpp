/*
 * Runs the tool with --help, cuts the command list out of its output and compares that block
 * character for character, so a new, renamed or reordered command shows up here as a difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "tool_run.hpp"

namespace {

using tarvane::testing::ToolRun;

// The root's help lists every resource group with its description, next to the other
// commands, sorted by name.
TEST(CatalogEndToEnd, RootHelpListsTheGroups) {
  auto r = ToolRun().Run({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The list is the text between these two headings. The leading newline in each makes a heading
  // match at the start of a line.
  const std::string start = "\nAvailable Commands:\n", end = "\n\nFlags:\n";
  auto from = r.out.find(start), to = r.out.find(end);
  // Both positions feed the arithmetic below, which means nothing with npos, so a missing heading
  // has to stop the test here.
  ASSERT_NE(from, std::string::npos) << r.out;
  ASSERT_NE(to, std::string::npos) << r.out;
  // The + 1 keeps the first newline of the end marker, so the last row ends in a newline like the
  // others. Names are padded to 21 characters, the length of monitoring-workspaces, plus one
  // space. A hyphen sorts before letters, which puts instance-groups above instances.
  EXPECT_EQ(r.out.substr(from + start.size(), to - from - start.size() + 1),
            "  api                   Call any API path, e.g. tarvane api GET /v1/instance-types\n"
            "  backup-policies       Backup policies\n"
            "  backups               Backups\n"
            "  completion            Generate the autocompletion script for the specified shell\n"
            "  configure             Save the API key and the default project\n"
            "  container-registries  Container registries\n"
            "  dns-zones             DNS zones\n"
            "  help                  Help about any command\n"
            "  images                Images\n"
            "  instance-groups       Instance groups (autoscaling)\n"
            "  instances             Virtual machines\n"
            "  kubernetes-clusters   Managed Kubernetes clusters\n"
            "  managed-services      Managed services (databases, queues, load balancers, …)\n"
            "  monitoring-workspaces Monitoring workspaces\n"
            "  nat-gateways          NAT gateways\n"
            "  network-acls          Network ACLs\n"
            "  network-interfaces    Network interfaces\n"
            "  operations            Operations\n"
            "  placement-groups      Placement groups\n"
            "  projects              List the projects you can access\n"
            "  public-ips            Public IPs\n"
            "  route-tables          Route tables\n"
            "  security-groups       Security groups\n"
            "  service-accounts      Service accounts\n"
            "  snapshots             Volume snapshots\n"
            "  ssh-keys              SSH keys\n"
            "  subnets               Subnets\n"
            "  volumes               Volumes\n"
            "  vpc-peerings          VPC peerings\n"
            "  vpcs                  VPCs\n");
}

}  // namespace
