// The entry rules that the catalog's patterns state, as plain checks: thousands of
// entries are read at each list, and a regular-expression run for each was the
// larger part of the walk.
#include <optional>
#include <string_view>

#include "hub/catalogread.h"

namespace hub {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool matchesIdPattern(std::string_view id) {
  if (id.empty() || id.size() > 61) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (!((c >= 'a' && c <= 'z') || digit(c) || (c == '-' && i > 0))) return false;
  }
  return true;
}

bool matchesDownloadPattern(std::string_view url) {
  constexpr std::string_view folder = "downloads/", ext = ".exe";
  if (url.size() < folder.size() + ext.size() || !url.starts_with(folder) || !url.ends_with(ext)) return false;
  std::string_view name = url.substr(folder.size(), url.size() - folder.size() - ext.size());
  if (name.empty() || name.size() > 60) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '_' || c == '-')) return false;
  return true;
}

std::optional<std::string_view> versionIn(std::string_view tag) {
  // The leftmost match starts the run of digits before the first dot that has a
  // digit on each side (no earlier start can reach a dot); it then takes that run
  // and up to three more dot-and-digits parts, each as long as it goes.
  for (size_t i = 1; i + 1 < tag.size(); ++i) {
    if (tag[i] != '.' || !digit(tag[i - 1]) || !digit(tag[i + 1])) continue;
    size_t from = i - 1;
    while (from > 0 && digit(tag[from - 1])) --from;
    size_t end = i;
    for (int parts = 0; parts < 3 && end + 1 < tag.size() && tag[end] == '.' && digit(tag[end + 1]); ++parts) {
      ++end;
      while (end < tag.size() && digit(tag[end])) ++end;
    }
    return tag.substr(from, end - from);
  }
  return std::nullopt;
}

}  // namespace hub
