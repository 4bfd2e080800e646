// SPDX-License-Identifier: GPL-3.0-or-later
// The page's files, embedded at build time: the only files the server serves.
#pragma once

#include <span>
#include <string_view>

namespace zk {

struct Asset {
    std::string_view path;         // as requested: "/", "/klasse.js"
    std::string_view contentType;  // with its charset where it is text
    std::string_view body;         // the file as it is
    std::string_view gzipped;      // the same, compressed once at build time
    std::string_view etag;         // quoted, from the file's digest
};

// Every embedded file (assets_data.cpp, generated from klasse/page/).
std::span<const Asset> embeddedAssets();

// The file served at `path`, or null: nothing else of the URL is looked at.
const Asset* findAsset(std::string_view path);

}  // namespace zk
