#include "hub/list.h"

#include <memory>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonwriter.h"
#include "core/safewrite.h"
#include "hub/catalogread.h"
#include "hub/jobs.h"
#include "storage/workdata.h"

namespace hub {

using namespace core;

namespace {

// About this much of the answer goes to the socket at a time. Each piece is made
// only once the one before it has gone, so a few large ones (a list of 5,000 is three)
// send the answer in about half the time of many small ones; the one piece buffer
// is reused for all of them. (A first piece of 256 KiB got the first byte out
// 0.3 ms sooner and the last one no sooner.)
constexpr size_t sendSize = 1 << 20;
constexpr size_t pieceRoom = sendSize + 8192;

}  // namespace

// The entries were written in the output form as they were read: what is left is
// copying them out in release order.
jsonStream listAnswer(std::shared_ptr<parsedCatalog> parsed, std::string head, std::string tail) {
  struct state {
    std::shared_ptr<parsedCatalog> parsed;
    std::vector<size_t> order;
    std::string head, tail;
    std::string spare;  // the catalog's spare room, the first piece's buffer
    size_t next = 0;    // the position in `order` of the entry written next
    bool headSent = false, tailSent = false;
  };
  auto s = std::make_shared<state>();
  s->order = releaseOrderOf(*parsed);
  auto body = std::make_shared<httpResponse::bodyStream>();
  body->length = head.size() + tail.size() + (s->order.empty() ? 0 : s->order.size() - 1);
  for (auto& e : parsed->writtenKept) body->length += e.to - e.from;
  s->spare = std::move(parsed->spare);
  s->parsed = std::move(parsed);
  s->head = std::move(head);
  s->tail = std::move(tail);
  body->next = [s](std::string& piece) {
    piece.clear();
    // One entry may carry the piece past sendSize; most pieces then need no more room.
    if (piece.capacity() < pieceRoom && s->spare.capacity() >= pieceRoom) piece.swap(s->spare);
    piece.reserve(pieceRoom);
    if (!s->headSent) {
      piece += s->head;
      s->headSent = true;
    }
    const parsedCatalog& p = *s->parsed;
    std::string_view written = p.written;
    for (; s->next < s->order.size() && piece.size() < sendSize; ++s->next) {
      if (s->next > 0) piece += ',';
      const writtenEntry& e = p.writtenKept[s->order[s->next]];
      piece.append(written.substr(e.from, e.to - e.from));
    }
    if (s->next == s->order.size() && !s->tailSent && piece.size() < sendSize) {
      piece += s->tail;
      s->tailSent = true;
    }
    return true;
  };
  return jsonStream{std::move(body)};
}

routeResult apiList(const httpRequest&) {
  // What a killed run left behind goes at the next list: the page lists at every start.
  clearLeftoverDownloads();
  clearLeftoverTemps(configDir());
  clearLeftoverTemps(storage::backupDir());
  auto parsed = std::make_shared<parsedCatalog>();
  parsed->writeEntries = true;
  parsed->spareSize = pieceRoom;
  bool live = false;
  std::string at;
  if (!readCatalog(*parsed, live, at)) return std::unexpected(noListMessage);
  hubData h = readHub();

  // The object around the entries, written with an empty list and cut after "[".
  std::string frame;
  jsonWriter w(frame);
  w.beginObject().key("list").beginArray();
  size_t entriesAt = frame.size();
  w.endArray().boolean("live", live).text("at", at).key("installed").raw(hubStateJSON(h.Installed));
  w.boolean("desktop", h.Desktop).key("fav").beginObject();
  for (auto& [id, on] : h.Fav) w.boolean(id, on);
  w.endObject().text("site", siteURL).endObject();
  std::string tail = frame.substr(entriesAt);
  frame.resize(entriesAt);
  return listAnswer(std::move(parsed), std::move(frame), std::move(tail));
}

}  // namespace hub
