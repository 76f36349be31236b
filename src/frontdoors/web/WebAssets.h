// The web terminal's page files, embedded into the program at build time
// (the generated WebAssets.cpp, made by cmake/EmbedFiles.cmake from web/),
// so an installed board needs nothing beside its binary. Safe from any
// thread: the table is constant.
#pragma once

#include <string_view>

namespace frontdoors::web {

struct Asset {
  std::string_view path;  // as requested: "/", "/xterm.mjs", ...
  std::string_view contentType;
  std::string_view body;
};

// The page file served at path, or null.
const Asset* FindAsset(std::string_view path);

}  // namespace frontdoors::web
