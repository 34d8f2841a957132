// Install jobs: one background job per program id, followed by the page through
// "/api/hub/jobs". The job table lives for the process and is changed only
// through setJob, under its own lock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/frame.h"

namespace hub {

// "down" while the job runs, then "done" or "error".
enum class jobState { down, done, error };
std::string_view stateName(jobState s);

// The state of one install job.
struct progress {
  jobState State = jobState::down;
  std::int64_t Done = 0;   // bytes written so far
  std::int64_t Total = 0;  // announced length; 0 until the answer, -1 when none
  std::string Error;       // left out of the JSON when empty
  std::string Name;        // the catalog's display name, once found
};

// Applies one change to the id's record (made empty when missing) under the jobs' lock.
void setJob(const std::string& id, const std::function<void(progress&)>& change);

// The byte counter the download passes through: every chunk moves the job's Done.
struct counter {
  std::string id;
  std::int64_t n = 0;
  // Counts the chunk and reports all of it as written; never fails.
  std::size_t Write(std::string_view chunk);
};

// Deletes the ".exe.part" downloads that killed jobs left in the program folders
// (not those of a job that runs), and a folder that then holds nothing.
void clearLeftoverDownloads();

// The answer of "/api/hub/jobs" for a set of records.
std::string jobsJSON(const std::map<std::string, progress>& jobs);

core::routeResult apiInstall(const core::httpRequest& req);
core::routeResult apiJobs(const core::httpRequest& req);

}  // namespace hub
