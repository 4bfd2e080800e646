// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup of the embedded files by their fixed paths.
#include "klasse/assets.hpp"

#include <algorithm>

namespace zk {

const Asset* findAsset(std::string_view path) {
    const std::span<const Asset> all = embeddedAssets();
    const auto found =
        std::find_if(all.begin(), all.end(), [path](const Asset& a) { return a.path == path; });
    return found == all.end() ? nullptr : &*found;
}

}  // namespace zk
