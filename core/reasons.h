// The system's reason behind one of the program's own messages. The page shows the
// program's fixed texts as they are; the reason the system gave (a full disk, a
// denied folder) goes to standard error, for whoever looks into a failure, and a
// failure the program passes over quietly is told there too.
#pragma once
#include <string_view>

namespace core {

// Writes "WHAT: REASON" and a line end to standard error in one piece, so that the
// lines of tasks running at once do not mix.
void tellReason(std::string_view what, std::string_view reason);

}  // namespace core
