// Text patterns, each compiled once on first use; each belongs to one feature. Kept apart so
// that only the files that match text see Boost.Regex.
#pragma once
#include <boost/regex.hpp>

namespace core {

// Text patterns compiled once, on first use; each belongs to one feature.
struct patternSet {
  boost::regex backupDate;       // a backup date asked for
  boost::regex badNameChars;     // runs of characters a file name may not hold
  boost::regex pageToken;        // the token in a running instance's page
  boost::regex pageVersion;      // the version in a running instance's page
  boost::regex pageApp;          // the program mark in a running instance's page
  boost::regex colour;           // a text or shading colour
  boost::regex pictureURL;       // a picture given as a data URL
  boost::regex versionPattern;   // a version number inside a catalog tag
  boost::regex idPattern;        // an app id
  boost::regex downloadPattern;  // the download path of a Windows app
};
const patternSet& patterns();

}  // namespace core
