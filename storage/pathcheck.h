// Whether something exists at a path, telling "no" apart from "cannot tell".
#pragma once
#include <string>

namespace storage {

enum class pathState { absent, present, unknown };
// A dangling link counts as present: something holds the name.
pathState checkPath(const std::string& path);

}  // namespace storage
