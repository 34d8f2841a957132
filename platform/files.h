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

// Moves `from` over `to` in one step (an existing target is replaced).
std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to);

enum class createResult { created, exists, failed };
// Creates a new file only when no file of that name exists (O_EXCL / CREATE_NEW)
// and writes the content into it. `error` receives the system's text on failure.
createResult createExclusive(const std::string& path, std::string_view content, std::string* error = nullptr);

}  // namespace plat
