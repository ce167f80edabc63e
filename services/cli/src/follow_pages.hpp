// Following the pages of a listing: each page is fetched on a thread of its own while the
// caller reads the pages before it, so that reading and waiting for the server overlap.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"

namespace tarvane {

// Fetches the page named by `token` ("" for the first page) under `context`; the failure is the
// text the user reads.
using FetchPage = std::function<std::expected<tarvaneapi::RawResponse, std::string>(
    const tarvaneapi::Context& context, const std::string& token)>;
// Reads one page (on the calling thread).
using ReadPage = std::function<void(tarvaneapi::RawResponse page)>;

// Follows a listing from its first page: only that one when `all` is false, else each page's
// "nextPageToken" until a page names none. The requests are exactly those of fetching one page
// after another: a page is asked for only once the page before it has named it, and a token
// named a second time ends the listing with its error instead. `read` gets the pages in order
// while the next ones are fetched (at most a few pages ahead, and no further while the pages
// not yet read hold some MiB). The first failure in page order is the result; an exception
// thrown while fetching comes out here. When the context ends (an interrupt), the pages not
// yet read are left unread and the listing ends with the failure of the next request, or with
// the context's cause when every request had been made. No thread is left running on return,
// also when `read` throws: a request in flight then ends at once.
std::expected<void, std::string> FollowPages(const tarvaneapi::Context& context, bool all,
                                             const FetchPage& fetch, const ReadPage& read);

}  // namespace tarvane
