// The /api/docx route: a document from a page becomes a Word file in the output folder.
#pragma once
#include <string>

#include "core/frame.h"
#include "core/http.h"
#include "document/model.h"

namespace doc {

inline const std::string wordFailedMessage = "שמירת קובץ ה-Word לא הצליחה";

struct docxRequest {
  std::string name;  // wanted file name, without extension
  Doc doc;
};
void describe(core::jsonFields& f, docxRequest& r);

// Writes the document under a free name, opens it without waiting, answers {"path"}.
core::routeResult apiDocx(const core::httpRequest& req);

}  // namespace doc
