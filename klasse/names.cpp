// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's names (gethostname) and its networks' addresses (getifaddrs).
#include "klasse/names.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace zk {
namespace {

// The characters pass as unsigned char because std::tolower is undefined for negative values,
// which the bytes of an umlaut may be.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

}  // namespace

std::vector<NetworkAddress> networkAddresses() {
    std::vector<NetworkAddress> v4;
    std::vector<NetworkAddress> v6;
    ifaddrs* list = nullptr;
    // A failed query looks the same to callers as a machine without a network.
    if (getifaddrs(&list) != 0) return {};
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        // Large enough for the text of either family.
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            v4.push_back({entry->ifa_name, text});
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // A link-local address needs its zone, which browsers do not take in an address.
            if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;
            inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            // Appended, not added up: gcc 12 misreads "[" + string as an overlapping copy.
            std::string bracketed = "[";
            bracketed.append(text).append("]");
            v6.push_back({entry->ifa_name, bracketed});
        }
    }
    // The entries hold their own copies of names and addresses, so the list can go now.
    freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

// Duplicates may occur and do no harm, since hostAllowed looks for any match.
OwnNames ownNames(const Options& options, int port) {
    OwnNames names;
    names.port = port;
    names.tls = !options.cert.empty();
    names.hosts = {"localhost", "127.0.0.1", "[::1]"};
    char host[256] = {};
    // The last byte is held back and stays 0, so a name cut to fit still ends in a null.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        names.hosts.push_back(lowercase(host));
        // A machine called "pc12" also answers to "pc12.local", the form local name discovery
        // uses; "pc12.example.org" is taken as it is.
        if (std::string_view(host).find('.') == std::string_view::npos)
            names.hosts.push_back(lowercase(host) + ".local");
    }
    for (const NetworkAddress& address : networkAddresses()) names.hosts.push_back(address.address);
    for (const std::string& name : options.names) names.hosts.push_back(lowercase(name));
    return names;
}

}  // namespace zk
