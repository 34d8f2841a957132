// The build-time descriptor and the process-wide values made once at start.
#pragma once
#include <string>
#include <string_view>

namespace core {

struct appDescriptor {
  std::string Name;
  std::string SiteID;
  std::string Title;
  std::string Version;
  int Port = 0;
  std::string Folder;
  std::string Ext;
  std::string_view Page;
  std::string_view KitPage;
  std::string_view Core;
  std::string_view Emblem;
  std::string_view Logo;
};

// Fixed at build time; start-up attaches the pages and images, then it is only read.
extern appDescriptor appInfo;
// The site's base address (https, ending in a slash) and, in test and demo builds,
// the one CA file trusted for it (empty in a release build).
extern const std::string siteURL;
extern const std::string siteCA;
// In a Linux test or demo build, the file in the build folder that the window's
// browser writes its own output to (empty: it shares the program's).
extern const std::string browserLog;

// The address the server listens on ("127.0.0.1:<port>"): the only Host header
// that the guard accepts and the host of every address the program builds to its
// own pages. Set before serving starts, only read afterwards.
extern std::string listenAddr;

// The random token of this process, written into every page and required on every
// call of the JSON interface. Made by initProcessValues, never stored on disk.
extern std::string pageToken;

std::string newToken();  // 48 lower-case hex characters from 24 random bytes
std::string newID();     // 20 lower-case hex characters from 10 random bytes
std::string hexLower(const unsigned char* bytes, size_t n);


// A blocking right-to-left information box with the program's title.
void messageBox(const std::string& text);

// Makes the token, the patterns and the last-request time.
void initProcessValues();
// Attaches the pages and images carried in the executable to the descriptor.
void attachResources();

}  // namespace core
