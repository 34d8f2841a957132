// The build-time descriptor and the process-wide values made once at start.
#pragma once
#include <string>
#include <string_view>

#include <boost/regex.hpp>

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

// The random token of this process, written into every page and required on every
// call of the JSON interface. Made by initProcessValues, never stored on disk.
extern std::string pageToken;

std::string newToken();  // 48 lower-case hex characters from 24 random bytes
std::string newID();     // 20 lower-case hex characters from 10 random bytes
std::string hexLower(const unsigned char* bytes, size_t n);

// Text patterns compiled once at start; each belongs to one feature.
struct patternSet {
  boost::regex backupDate;      // a backup date asked for
  boost::regex badNameChars;    // runs of characters a file name may not hold
  boost::regex pageToken;       // the token in a running instance's page
  boost::regex pageVersion;     // the version in a running instance's page
  boost::regex pageApp;         // the program mark in a running instance's page
  boost::regex colour;          // a text or shading colour
  boost::regex pictureURL;      // a picture given as a data URL
  boost::regex versionPattern;  // a version number inside a catalog tag
  boost::regex idPattern;       // an app id
  boost::regex downloadPattern; // the download path of a Windows app
};
const patternSet& patterns();

// A blocking right-to-left information box with the program's title.
void messageBox(const std::string& text);

// Makes the token, the patterns and the last-request time.
void initProcessValues();
// Attaches the pages and images carried in the executable to the descriptor.
void attachResources();
