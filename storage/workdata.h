// The page's work kept in the configuration folder: the draft, the data file and
// one backup of the data file per day, of which the newest 40 stay.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "core/calendar.h"
#include "core/frame.h"

namespace storage {

// Serialises data saves: the data file, the day's backup and the trimming of one
// save all happen before the next save begins. No other route takes it.
extern std::mutex dataMu;

inline constexpr size_t backupsKept = 40;
inline const std::string saveFailedMessage = "השמירה לא הצליחה";
inline const std::string notFoundMessage = "לא נמצא";

std::string draftPath();
std::string dataPath();
// The configuration folder, then "backups".
std::string backupDir();
// Keeps at most 40 names beginning with "data-" in the backups folder, deleting
// those that come first in byte order. Failures are ignored.
void trimBackups();

// Today's local calendar date as YYYY-MM-DD.

struct backupReadRequest {
  std::string day;
};
void describe(core::jsonFields& f, backupReadRequest& r);

core::routeResult apiDraft(const core::httpRequest& req);
core::routeResult apiData(const core::httpRequest& req);
// A data save's body from this size on is checked and written while it arrives.
inline constexpr size_t followedFrom = 64 * 1024;
std::shared_ptr<core::bodySave> followData(const core::httpRequest& head, size_t length);
core::routeResult apiBackups(const core::httpRequest& req);
core::routeResult apiBackupRead(const core::httpRequest& req);

}  // namespace storage
