// Which renderer draws a picture: the filter (what an application hosting the
// plug-in shows) or the terminal renderer (what a period terminal showed).
#pragma once
#include <optional>
#include <string>

namespace naplps {

enum class Renderer { Filter, Terminal };

// The renderer used when --renderer is not given. The one place to change it.
inline constexpr Renderer kDefaultRenderer = Renderer::Terminal;

inline const char* rendererName(Renderer renderer) { return renderer == Renderer::Terminal ? "terminal" : "filter"; }

}  // namespace naplps
