// Paths and escapes: what goes into a URL, the path segment escape, the query encoding and the
// paths of things that live inside a project.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvaneapi {

// One URL path segment: letters, digits and "-._~$&+:=@" stay, every other byte is %XX
// (upper-case hex). A whole segment "." or ".." is written "%2E" / "%2E%2E" so that it can
// never act as a dot segment.
std::string EscapePathSegment(std::string_view text);
// The query text (no leading "?"): keys in byte order, values in their order, escaped with
// "+" for space.
using Query = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::string EncodeQuery(const Query& query);

// "/v1/projects/<project>" then "/<part>" for each part, each escaped as one path segment.
std::string ProjectPath(std::string_view project,
                        std::initializer_list<std::string_view> parts = {});
std::string ProjectPath(std::string_view project, const std::vector<std::string>& parts);

}  // namespace tarvaneapi
