// Installing and updating a program: the file is streamed from the site into the
// program's folder as ".part", checked, swapped into place (a running copy is set
// aside as ".old" first), given its shortcuts and recorded in hub.json. Each step
// is a function of its own that answers the message of its failure.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "hub/catalog.h"
#include "hub/jobs.h"

namespace hub {

// Whether the downloaded file is a plausible Windows program of the announced length.
std::expected<void, std::string> checkExe(const std::string& path, std::int64_t announced);

// Downloads and installs the entry's program; the error is the text the page shows.
std::expected<void, std::string> install(bool desktop, const catItem& item);

// The largest download read (400 MiB); a test may lower it for the object's life to
// try the limit cheaply (<= 0: downloadLimit).
inline constexpr std::int64_t downloadLimit = 419430400;
struct ScopedDownloadLimitForTests {
  explicit ScopedDownloadLimitForTests(std::int64_t bytes);
  ~ScopedDownloadLimitForTests();
  ScopedDownloadLimitForTests(const ScopedDownloadLimitForTests&) = delete;
  ScopedDownloadLimitForTests& operator=(const ScopedDownloadLimitForTests&) = delete;

 private:
  std::int64_t previous;
};
// The download client's time limit for a whole exchange (15 minutes); a test may
// shorten it for the object's life to try a slow site without waiting that long
// (<= 0: downloadTimeoutMs).
inline constexpr int downloadTimeoutMs = 900000;
struct ScopedDownloadTimeoutForTests {
  explicit ScopedDownloadTimeoutForTests(int ms);
  ~ScopedDownloadTimeoutForTests();
  ScopedDownloadTimeoutForTests(const ScopedDownloadTimeoutForTests&) = delete;
  ScopedDownloadTimeoutForTests& operator=(const ScopedDownloadTimeoutForTests&) = delete;

 private:
  int previous;
};

// Messages of an install that ends in error.
inline const std::string noWindowsFileMessage = "לתוכנה הזאת אין קובץ התקנה לווינדוס";
inline const std::string folderFailedMessage = "לא הצלחנו ליצור את תיקיית התוכנה";
inline const std::string noAnswerMessage = "ההורדה לא הצליחה. בדקו את החיבור לאינטרנט ונסו שוב.";
inline const std::string partFailedMessage = "לא הצלחנו לשמור את הקובץ";
inline const std::string cutOffMessage = "ההורדה נקטעה. נסו שוב.";
inline const std::string notSavedMessage = "הקובץ לא נשמר";
inline const std::string incompleteMessage = "ההורדה לא הושלמה. נסו שוב.";
inline const std::string notProgramMessage =
    "הקובץ שהתקבל אינו תוכנה תקינה. ייתכן שהסינון חוסם את ההורדה; נסו להוריד מהאתר.";
inline const std::string programOpenMessage = "התוכנה פתוחה עכשיו. סגרו אותה ונסו שוב.";
inline const std::string placeFailedMessage = "לא הצלחנו להתקין את הקובץ";
// The failure text for an answer with a status other than 200.
std::string statusMessage(int status);

}  // namespace hub
