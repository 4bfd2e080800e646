// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's own names and the addresses of its networks.
#pragma once

#include <string>
#include <vector>

#include "klasse/checks.hpp"
#include "klasse/options.hpp"

namespace zk {

struct NetworkAddress {
    std::string network;  // the interface's name ("eth0")
    std::string address;  // "192.168.1.20", or an IPv6 address in brackets
};

// Every address of every network that is up, loopback left out; IPv4 first.
std::vector<NetworkAddress> networkAddresses();

// The names a Host header may carry: localhost and the loopback addresses, the machine's name
// (and NAME.local), every network's address, and the names the admin added.
OwnNames ownNames(const Options& options, int port);

}  // namespace zk
