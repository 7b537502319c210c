// Request URLs checked before they are sent.
#pragma once

#include <string>

#include "base/error.h"

namespace wd::client {

/// Refuses a request URL that the agent's HTTP library would not parse, in its words ("parse
/// <quoted URL>: <why>": control characters, a missing scheme before ':', a colon in a first path
/// segment, bad percent escapes, a bad host, port or user information). The scheme itself is not
/// judged: an unsupported one fails at sending, as a transport error.
Status CheckRequestURL(const std::string& url);

}  // namespace wd::client
