// Installing and updating a program in a background job: the catalog is read
// again, the file is streamed from the site into the program's folder as ".part",
// checked, swapped into place (a running copy is set aside as ".old" first), given
// its shortcuts and recorded in hub.json. The page follows the job by polling.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "hub/catalog.h"

namespace hub {

// The state of one install job.
struct progress {
  std::string State;           // "down" while running, then "done" or "error"
  std::int64_t Done = 0;       // bytes written so far
  std::int64_t Total = 0;      // announced length; 0 until the answer, -1 when none
  std::string Error;           // left out of the JSON when empty
  std::string Name;            // the catalog's display name, once found
};

// The jobs by program id, for the life of the process; every read or change of the
// map or a record in it happens under jobsMu, and records change only through setJob.
extern std::mutex jobsMu;
extern std::map<std::string, progress> installJobs;

// Applies one change to the id's record (made empty when missing) under jobsMu.
void setJob(const std::string& id, const std::function<void(progress&)>& change);

// The byte counter the download passes through: every chunk moves the job's Done.
struct counter {
  std::string id;
  std::int64_t n = 0;
  // Counts the chunk and reports all of it as written; never fails.
  std::size_t Write(std::string_view chunk);
};

// Whether the downloaded file is a plausible Windows program of the announced length.
std::expected<void, std::string> checkExe(const std::string& path, std::int64_t announced);

// Whether Windows keeps the id as a device name (CON, NUL, COM1 ...), so that no
// folder can bear it.
bool windowsDeviceName(std::string_view id);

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

// Deletes the ".exe.part" downloads that killed jobs left in the program folders
// (not those of a job that runs), and a folder that then holds nothing.
void clearLeftoverDownloads();

// The answer of "/api/hub/jobs" for a set of records.
std::string jobsJSON(const std::map<std::string, progress>& jobs);

core::routeResult apiInstall(const core::httpRequest& req);
core::routeResult apiJobs(const core::httpRequest& req);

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
