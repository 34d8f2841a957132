// Print and PDF jobs: a document page hands over its data and the parts to include,
// the program keeps them under a random id and serves the print page for that id,
// which prints itself in a small window or is printed into a PDF by a hidden browser.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/http.h"
#include "platform/process.h"

namespace doc {

// One print or PDF job, kept in memory only.
struct job {
  std::optional<std::string> Data;                // the request's data as sent, byte for byte
  std::optional<std::vector<std::string>> Parts;  // the request's parts, unchanged
  std::chrono::steady_clock::time_point Made;
};

// A job older than this is removed by the next addJob.
inline constexpr std::chrono::seconds jobLifetime{7200};
// The longest a browser may take over one PDF before it is killed.
inline constexpr std::chrono::milliseconds pdfTimeLimit{120000};
// A smaller file is no PDF of a page.
inline constexpr std::int64_t pdfMinimumSize = 500;

inline const std::string kitGoneMessage = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";
inline const std::string noEdgeMessage =
    "לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".";
inline const std::string pdfFailedMessage =
    "שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".";

// Stores a job (after removing the ones past their lifetime) and gives its id.
std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts);
// The job of the id, or null when there is none. Reading neither removes nor renews it.
std::shared_ptr<const job> getJob(const std::string& id);

// The browser command that prints `address` into `partFile`: hidden, on the print
// profile, with this platform's leading arguments in front of the nine of the PDF run.
plat::processOptions pdfCommand(const std::string& browser, const std::string& address, const std::string& partFile);
// Prints the page at `address` into the PDF at `path` through a hidden browser.
// Nothing, or an error meant for the user.
std::expected<void, std::string> printPDF(const std::string& address, const std::string& path);

// The bodies of /api/print and /api/pdf.
struct printRequest {
  core::rawJSON data;
  std::optional<std::vector<std::string>> parts;
};
void describe(core::jsonFields& f, printRequest& r);
struct pdfRequest {
  std::string name;
  core::rawJSON data;
  std::optional<std::vector<std::string>> parts;
};
void describe(core::jsonFields& f, pdfRequest& r);

// GET /kit?job=<id>: the print page of a job (any method, no token).
void kit(const core::httpRequest& req, core::httpResponse& res);
core::routeResult apiPrint(const core::httpRequest& req);
core::routeResult apiPDF(const core::httpRequest& req);

// Test seams, each for the object's life: the clock that dates and ages jobs (empty:
// the monotonic clock), and the browser's time limit for a PDF (zero: the real one).
struct ScopedJobClockForTests {
  explicit ScopedJobClockForTests(std::function<std::chrono::steady_clock::time_point()> now);
  ~ScopedJobClockForTests();
  ScopedJobClockForTests(const ScopedJobClockForTests&) = delete;
  ScopedJobClockForTests& operator=(const ScopedJobClockForTests&) = delete;

 private:
  std::function<std::chrono::steady_clock::time_point()> previous;
};
struct ScopedPdfTimeLimitForTests {
  explicit ScopedPdfTimeLimitForTests(std::chrono::milliseconds limit);
  ~ScopedPdfTimeLimitForTests();
  ScopedPdfTimeLimitForTests(const ScopedPdfTimeLimitForTests&) = delete;
  ScopedPdfTimeLimitForTests& operator=(const ScopedPdfTimeLimitForTests&) = delete;

 private:
  std::chrono::milliseconds previous;
};

}  // namespace doc
