// Files and folders. Paths are UTF-8 text in the platform's own form.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The platform's path separator and a join that uses it.
char pathSeparator();
std::string joinPath(std::string_view a, std::string_view b);
std::string parentPath(const std::string& path);
std::string fileName(const std::string& path);

// Conversions to and from std::filesystem (UTF-8 on both sides).
std::filesystem::path fsPath(const std::string& path);
std::string fromFsPath(const std::filesystem::path& p);

std::expected<void, std::string> makeDirs(const std::string& path);
std::expected<std::string, std::string> readFile(const std::string& path);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
std::optional<std::int64_t> fileSize(const std::string& path);
// Seconds since the Unix epoch.
std::optional<std::int64_t> modifiedTime(const std::string& path);
bool removeFile(const std::string& path);
bool removeTree(const std::string& path);

struct dirEntry {
  std::string name;
  bool directory = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;
};
std::vector<dirEntry> listDir(const std::string& path);

// Creates or truncates the file, writes all of it and forces it to the disk
// before closing, so that a later replace never exposes a torn file.
std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content);

// Writes a new file at a name that only its writer uses (the ".tmp" beside a file
// being replaced). Whatever holds the name already, a leftover or a link put in
// its place, is deleted first (the link itself, never what it points at), and the
// file is then created only if nothing holds the name, so that no link there is
// ever followed (O_CREAT | O_EXCL | O_NOFOLLOW; CREATE_NEW on Windows, which does
// not follow a reparse point at the name). Written and forced to the disk as
// writeFileDurable does; the steps fail with the same texts.
std::expected<void, std::string> writeNewFileDurable(const std::string& path, std::string_view content);

// True when the path names a plain file itself: not a link or other reparse
// point, folder, device or pipe (a link is not followed to learn what it names).
bool isPlainFile(const std::string& path);

// Moves `from` over `to` in one step (an existing target is replaced).
std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to);

enum class createResult { created, exists, failed };
// Creates a new file only when no file of that name exists (O_EXCL / CREATE_NEW)
// and writes the content into it. `error` receives the system's text on failure.
createResult createExclusive(const std::string& path, std::string_view content, std::string* error = nullptr);

}  // namespace plat
