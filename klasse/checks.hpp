// SPDX-License-Identifier: GPL-3.0-or-later
// What a request must carry before the server answers it: a Host that names this machine, an
// Origin of its own page, and the headers that choose a file's form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zk {

// The names and addresses under which the server may be asked for, lowercase: DNS names, IPv4
// addresses, IPv6 addresses in brackets ("[::1]"); and where it listens.
struct OwnNames {
    std::vector<std::string> hosts;
    int port = 0;
    bool tls = false;
};

// A Host header ("name", "name:port", "[v6]:port") names one of the server's own names and its
// port (the scheme's default port where the header gives none). A name that only resolves to
// this machine, as a rebound DNS name does, is refused.
bool hostAllowed(std::string_view host, const OwnNames& names);

// An Origin header is the server's own: the scheme of the connection, "://" and the request's
// Host, compared without regard to case.
bool originAllowed(std::string_view origin, std::string_view host, bool tls);

// An Accept-Encoding header takes gzip (not given a weight of 0).
bool acceptsGzip(std::string_view acceptEncoding);

// An If-None-Match header names the entity tag `etag` (quoted, as sent) or is "*".
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace zk
