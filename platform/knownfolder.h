// The user's known folders (desktop, Documents), by their published 16-byte ids.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace plat {
using folderId = std::array<std::uint8_t, 16>;
// FOLDERID_Desktop {B4BFCC3A-DB2C-424C-B029-7FE99A87C641} and
// FOLDERID_Documents {FDD39AD0-238F-46AF-ADB4-6C85480369C7}, in GUID memory order.
inline constexpr folderId desktopFolderId{0x3A, 0xCC, 0xBF, 0xB4, 0x2C, 0xDB, 0x4C, 0x42,
                                          0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41};
inline constexpr folderId documentsFolderId{0xD0, 0x9A, 0xD3, 0xFD, 0x8F, 0x23, 0xAF, 0x46,
                                            0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7};
// FOLDERID_LocalAppData {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}: where per-user
// programs go when LOCALAPPDATA is missing.
inline constexpr folderId localAppDataFolderId{0x85, 0x27, 0xB3, 0xF1, 0xBA, 0x6F, 0xCF, 0x4F,
                                               0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91};
// The folder's path, or empty when the system cannot tell.
std::string knownFolderPath(const folderId& id);
// The file whose text gives those paths, where the system keeps them in one that a
// reader may watch; empty where it does not.
std::string knownFolderSource();
}  // namespace plat
