// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes what the server reads of a request before it answers: the Host check never takes a
// name that is not one of the server's own at its port, the Origin check takes exactly the
// scheme and the Host, the header lists (Accept-Encoding, If-None-Match) are read without harm,
// and only the fixed paths find a file. The input is split at NUL bytes into the fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "klasse/assets.hpp"
#include "klasse/checks.hpp"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "request fuzz: %s\n", what);
    std::abort();
}

std::string lower(std::string text) {
    for (char& ch : text) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    return text;
}

// The Host check written again: the whole header is a known name, or a known name, ":" and the
// port.
bool referenceHost(const std::string& host, const zk::OwnNames& names) {
    const std::string h = lower(host);
    for (const std::string& name : names.hosts) {
        if (h == name + ":" + std::to_string(names.port)) return true;
        if (h == name && names.port == (names.tls ? 443 : 80)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> fields(4);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    const std::string& host = fields[0];
    const std::string& origin = fields[1];
    for (const int port : {80, 443, 8080}) {
        for (const bool tls : {false, true}) {
            const zk::OwnNames names{{"localhost", "127.0.0.1", "[::1]", "schule"}, port, tls};
            const bool taken = zk::hostAllowed(host, names);
            check(taken == referenceHost(host, names), "the Host check");
            const bool own = zk::originAllowed(origin, host, tls);
            check(own == (!host.empty() &&
                          lower(origin) == lower((tls ? "https://" : "http://") + host)),
                  "the Origin check");
        }
    }
    zk::acceptsGzip(fields[2]);
    const std::string etag = "\"" + fields[3] + "\"";
    check(zk::etagMatches(etag, etag) || etag.find(',') != std::string::npos ||
              etag.find_first_of(" \t") != std::string::npos,
          "a tag not matching itself");
    const zk::Asset* asset = zk::findAsset(host);
    check(!asset || asset->path == host, "a file found at another path");
    return 0;
}
