// SPDX-License-Identifier: GPL-3.0-or-later
// The Host and Origin checks and the headers that choose a file's form.
#include "klasse/checks.hpp"

#include <algorithm>

namespace zk {
namespace {

// Changes ASCII letters and no others, whatever the locale.
char lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// The sizes are compared first: std::equal takes no end for `b` and would read past it if `b` were
// shorter.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls `each` with every element of a comma-separated header list, trimmed.
template <typename Each>
void forEachElement(std::string_view list, Each each) {
    while (true) {
        const std::size_t comma = list.find(',');
        // Without a comma, substr takes the whole rest, so the last element is handled before the
        // return. An empty list still gives one call with an empty element.
        each(trimmed(list.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

// A weight of zero: "q=0", "q=0.", "q=0.0" up to three decimals.
bool weightIsZero(std::string_view parameters) {
    bool zero = false;
    std::size_t at = 0;
    while (at != std::string_view::npos) {
        const std::size_t next = parameters.find(';', at);
        // With no further semicolon, next - at is far larger than the text, and substr cuts it to
        // what is left.
        const std::string_view parameter = trimmed(parameters.substr(at, next - at));
        if (parameter.size() >= 3 && lower(parameter[0]) == 'q' && parameter[1] == '=') {
            const std::string_view value = parameter.substr(2);
            // The size test above guarantees that value[0] exists. "0.000" is zero; "0.5" is not,
            // because of its 5, nor is ".0", which lacks the leading 0. If q is given twice, the
            // later one counts.
            zero = value.find_first_not_of("0.") == std::string_view::npos && value[0] == '0' &&
                   std::count(value.begin(), value.end(), '.') <= 1;
        }
        at = next == std::string_view::npos ? next : next + 1;
    }
    return zero;
}

}  // namespace

bool hostAllowed(std::string_view host, const OwnNames& names) {
    std::string_view name = host;
    std::string_view port;
    // An IPv6 address has colons of its own, so its port is looked for after the bracket:
    // "[::1]:8080" splits into "[::1]" and "8080". The brackets stay on the name, as in OwnNames.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) return false;
    }
    const std::string expected = std::to_string(names.port);
    // Equal sizes mean the header gave no port, which is right only if the server listens on its
    // scheme's default. A given port is compared as text, so "08080" does not match 8080.
    const bool portRight =
        host.size() == name.size() ? names.port == (names.tls ? 443 : 80) : port == expected;
    if (!portRight || name.empty()) return false;
    return std::any_of(names.hosts.begin(), names.hosts.end(),
                       [name](const std::string& own) { return sameIgnoringCase(name, own); });
}

bool originAllowed(std::string_view origin, std::string_view host, bool tls) {
    const std::string_view scheme = tls ? "https://" : "http://";
    // The exact length is required before anything is cut, so the substr calls stay in range and
    // nothing may follow the host. For the host "a.local:8080" over http the origin must have 7 +
    // 12 = 19 characters. A missing Origin header, read as empty, fails here.
    if (host.empty() || origin.size() != scheme.size() + host.size()) return false;
    return sameIgnoringCase(origin.substr(0, scheme.size()), scheme) &&
           sameIgnoringCase(origin.substr(scheme.size()), host);
}

// The three flags are weighed after the whole list is read, so the order of the elements does not
// matter: "gzip;q=0, *" and "*, gzip;q=0" both refuse gzip, while "gzip, *;q=0" takes it.
bool acceptsGzip(std::string_view acceptEncoding) {
    bool gzip = false;
    bool star = false;
    bool refused = false;
    forEachElement(acceptEncoding, [&](std::string_view element) {
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = trimmed(element.substr(0, semicolon));
        const bool zero =
            semicolon != std::string_view::npos && weightIsZero(element.substr(semicolon + 1));
        if (sameIgnoringCase(coding, "gzip") || sameIgnoringCase(coding, "x-gzip")) {
            gzip = gzip || !zero;
            refused = refused || zero;
        } else if (coding == "*") {
            star = !zero;
        }
    });
    return gzip || (star && !refused);
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag) {
    bool match = false;
    forEachElement(ifNoneMatch, [&](std::string_view tag) {
        // The weak mark is dropped before comparing, so W/"abc" matches "abc"; a weak match is
        // enough to answer that a file is unchanged.
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        match = match || tag == "*" || tag == etag;
    });
    return match;
}

}  // namespace zk
