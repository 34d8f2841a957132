// A save of a request body's first JSON value that is checked and written while the
// body arrives: the check follows the bytes as the server receives them, on a thread
// of its own (a big body on two, each with a part of its own), and writes what it has
// checked to a temporary file while it is still warm, so that receiving, checking and
// writing overlap. Once the body is in, the check's verdict decides: the file is put
// in place, or it is deleted.
#pragma once
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core {

struct bodySave;

// Starts a save of a body's first value to `path`. Its temporary file is a name of
// its own beside `path` (path + "." + a random id + ".tmp"), so that saves following
// their bodies at the same time never share one, and clearLeftoverTemps leaves it
// alone while the save lasts. Nothing when two saves are being followed already:
// the body is then read whole first.
std::shared_ptr<bodySave> followBodySave(const std::string& path);

// Told by the server each time more of the body is in: the first `have` bytes of
// `body` are. The storage is the same every time, sized once to the whole body and
// not moved while the server fills it; the save holds it from the first call on, so
// the request's own `body` stays empty.
void bodyGrew(bodySave& s, std::shared_ptr<const std::string> body, std::size_t have);

// Once the whole body is in: the first value, as firstValueText gives it (a view into
// the body, which lives as long as the save), or nothing (the temporary file is then
// deleted). Waits for the check to end.
std::optional<std::string_view> followedValue(bodySave& s);

// Puts the value that followedValue gave in place at the path: the temporary file is
// forced to the disk, closed and moved over the path (or, when the check was left to
// the parser, the value is written anew with writeFileSafe). Each failing step is
// told by its own text; on any failure no temporary file stays.
std::expected<void, std::string> commitBodySave(bodySave& s);

}  // namespace core
