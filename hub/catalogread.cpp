#include "hub/catalogread.h"

#include <boost/json/basic_parser_impl.hpp>
#include <algorithm>

#include "core/appinfo.h"
#include "core/jsonrules.h"
#include "core/text.h"

namespace hub {

using namespace core;

namespace {

constexpr int idField = catField(&catItem::ID), nameField = catField(&catItem::Name),
              urlField = catField(&catItem::URL);
constexpr int versionField = catField(&catItem::Version), releasedField = catField(&catItem::Released);
constexpr int downloadField = catField(&catItem::Download), windowsField = catField(&catItem::Windows);

// The member of the table that a key names. Sites write the members in the table's
// order and case, so the row after the previous one is tried first as it is.
int fieldOf(std::string_view key, int previous) {
  int next = previous + 1;
  if (next >= 0 && next < catFieldCount && key == catMembers[next].key) return next;
  for (int i = 0; i < catFieldCount; ++i)
    if (sameNoCase(key, catMembers[i].key)) return i;
  return -1;
}

// The walk's handler. Depth 1 is the root object, 2 the list, 3 an entry, 4 its
// tags; whatever lies deeper or in members the table lacks is passed over. The
// last member of a name decides, as in record decoding, so a wrong type counts
// only when no later member of that name follows.
struct catalogHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  enum class got { absent, null, value, wrong };
  enum class kind { text, flag, null, other };

  parsedCatalog& out;
  int depth = 0;
  bool rootBad = false, keyIsList = false, inList = false, inEntry = false, inTags = false;
  bool listSeen = false, listBad = false;
  size_t listSize = 0;
  int field = -1;  // the entry member whose value comes next; -1: none of the table's
  std::array<got, catFieldCount> state{};
  entryView entry;
  std::string pending;  // a text that came in parts

  explicit catalogHandler(parsedCatalog& p) : out(p) {}

  std::string_view keep(std::string_view s) {
    if (pending.empty() && s.data() >= out.body.data() && s.data() + s.size() <= out.body.data() + out.body.size())
      return s;
    pending.append(s.data(), s.size());
    out.copies.push_back(std::move(pending));
    pending.clear();
    return out.copies.back();
  }

  void startList() {
    out.kept.clear();
    out.written.clear();
    out.writtenKept.clear();
    listSeen = listBad = false;
  }
  void startEntry() {
    entry = entryView{};
    state.fill(got::absent);
    field = -1;
  }
  void finishEntry();

  void member(kind k, std::string_view s, bool b) {
    if (field < 0) return;
    const catMember& m = catMembers[field];
    got& g = state[field];
    if (k == kind::null) {
      g = got::null;
      entry.text[field] = {};
      entry.flag[field] = false;
      if (m.tags) entry.hasTags = false;
    } else if (m.text && k == kind::text) {
      g = got::value;
      entry.text[field] = s;
    } else if (m.flag && k == kind::flag) {
      g = got::value;
      entry.flag[field] = b;
    } else {
      g = got::wrong;
    }
  }

  void value(kind k, std::string_view s = {}, bool b = false) {
    if (depth == 0) rootBad = true;
    else if (depth == 1 && keyIsList) listBad = true;  // a list that is not an array
    else if (depth == 2 && inList && k != kind::null) listBad = true;
    else if (depth == 3 && inEntry) member(k, s, b);
    else if (depth == 4 && inTags) {
      if (k == kind::text || k == kind::null) out.tags.push_back(s);
      else state[field] = got::wrong;
    }
  }

  void begin(bool array) {
    if (depth == 0 && array) rootBad = true;
    else if (depth == 1 && keyIsList) {
      if (array) inList = true;
      else listBad = true;
    } else if (depth == 2 && inList) {
      if (array) listBad = true;
      else inEntry = true, startEntry();
    } else if (depth == 3 && inEntry && field >= 0) {
      if (array && catMembers[field].tags) {
        inTags = true;
        state[field] = got::value;
        entry.hasTags = true;
        entry.tagsFrom = out.tags.size();
      } else {
        state[field] = got::wrong;
      }
    } else if (depth == 4 && inTags) {
      state[field] = got::wrong;  // a tag is text or null
    }
    ++depth;
  }

  void end(bool array, std::size_t n) {
    --depth;
    if (depth == 1 && inList && array) {
      inList = false;
      listSeen = true;
      listSize = n;
    } else if (depth == 2 && inEntry && !array) {
      inEntry = false;
      finishEntry();
    } else if (depth == 3 && inTags && array) {
      inTags = false;
      entry.tagsTo = out.tags.size();
    }
  }

  void key(std::string_view k) {
    if (depth == 1) {
      keyIsList = sameNoCase(k, "list");
      if (keyIsList) startList();
    } else if (depth == 3 && inEntry) {
      field = fieldOf(k, field);
    }
  }

  using ec_t = boost::system::error_code;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_array_begin(ec_t&) { return begin(true), true; }
  bool on_array_end(std::size_t n, ec_t&) { return end(true, n), true; }
  bool on_object_begin(ec_t&) { return begin(false), true; }
  bool on_object_end(std::size_t n, ec_t&) { return end(false, n), true; }
  bool on_string_part(boost::json::string_view s, std::size_t, ec_t&) {
    return pending.append(s.data(), s.size()), true;
  }
  bool on_string(boost::json::string_view s, std::size_t, ec_t&) {
    // Only texts that can be kept are kept; the rest is passed over.
    bool wanted = (depth == 3 && inEntry && field >= 0) || (depth == 4 && inTags);
    if (!wanted) {
      pending.clear();
      return value(kind::text), true;
    }
    return value(kind::text, keep({s.data(), s.size()})), true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, ec_t&) { return pending.append(s.data(), s.size()), true; }
  bool on_key(boost::json::string_view s, std::size_t, ec_t&) {
    if (pending.empty()) return key({s.data(), s.size()}), true;
    pending.append(s.data(), s.size());
    key(pending);
    pending.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view, ec_t&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, ec_t&) { return value(kind::other), true; }
  bool on_uint64(std::uint64_t, boost::json::string_view, ec_t&) { return value(kind::other), true; }
  bool on_double(double, boost::json::string_view, ec_t&) { return value(kind::other), true; }
  bool on_bool(bool b, ec_t&) { return value(kind::flag, {}, b), true; }
  bool on_null(ec_t&) { return value(kind::null), true; }
  bool on_comment_part(boost::json::string_view, ec_t&) { return true; }
  bool on_comment(boost::json::string_view, ec_t&) { return true; }
};

void catalogHandler::finishEntry() {
  if (std::find(state.begin(), state.end(), got::wrong) != state.end()) {
    listBad = true;
    return;
  }
  std::string_view id = entry.text[idField];
  if (entry.text[nameField].empty() || id == appInfo.SiteID || !matchesIdPattern(id)) return;
  if (entry.hasTags) {
    for (size_t i = entry.tagsFrom; i < entry.tagsTo; ++i) {
      std::string_view tag = out.tags[i];
      if (tag.find("גרסה") == std::string_view::npos) continue;
      if (auto v = versionIn(tag)) entry.text[versionField] = *v;
    }
  }
  entry.flag[windowsField] = entry.flag[downloadField] && matchesDownloadPattern(entry.text[urlField]);
  if (!out.writeEntries) return out.kept.push_back(entry);
  size_t from = out.written.size();
  appendEntryText(out.written, out, entry);
  std::string_view released = entry.text[releasedField];
  out.writtenKept.push_back({released, from, out.written.size(), releaseKey(released, 0), releaseKey(released, 8)});
}

}  // namespace

void reserveForWalk(parsedCatalog& out, size_t expectedBytes) {
  // Room for the entries of a typical catalog (some 500 bytes each, written out a
  // little shorter), so that a big one is not copied over into ever larger fresh
  // buffers while it is read.
  if (out.writeEntries) {
    out.written.reserve(expectedBytes);
    out.writtenKept.reserve(expectedBytes / 512);
  } else {
    out.kept.reserve(expectedBytes / 512);
  }
}

namespace {

boost::json::parse_options walkOptions() {
  boost::json::parse_options opts;
  opts.max_depth = 10000;
  return opts;
}

void startWalk(parsedCatalog& out, size_t expectedBytes) {
  out.copies.clear();
  out.tags.clear();
  out.kept.clear();
  out.written.clear();
  out.writtenKept.clear();
  reserveForWalk(out, expectedBytes);
}

// What the walk's end says of the whole document.
bool goodList(const catalogHandler& h) { return !h.rootBad && h.listSeen && !h.listBad && h.listSize > 0; }

}  // namespace

bool readCatalogText(parsedCatalog& out) {
  startWalk(out, out.body.size());
  boost::json::parse_options opts = walkOptions();
  // A text the fast check is sure of holds valid UTF-8 already: the parser need not
  // check it again byte by byte (most of a Hebrew catalog is two-byte characters).
  opts.allow_invalid_utf8 = wholeJSONFast(out.body);
  boost::json::basic_parser<catalogHandler> p(opts, out);
  boost::system::error_code ec;
  // The whole body must be one document (white space may follow); an incomplete one fails.
  size_t n = p.write_some(false, out.body.data(), out.body.size(), ec);
  return !ec && n == out.body.size() && goodList(p.handler());
}

namespace {
boost::json::parse_options feedOptions(bool leaveUTF8) {
  boost::json::parse_options opts = walkOptions();
  opts.allow_invalid_utf8 = leaveUTF8;
  return opts;
}
}  // namespace

struct catalogFeed::walk {
  // No check of the whole text can come first: pieces are walked with the parser's
  // own UTF-8 check, unless a check beside the walk answers for it.
  boost::json::basic_parser<catalogHandler> parser;
  bool failed = false;
  walk(parsedCatalog& out, bool leaveUTF8) : parser(feedOptions(leaveUTF8), out) {}
};

catalogFeed::catalogFeed(parsedCatalog& out) : out_(out) {}
catalogFeed::~catalogFeed() = default;

void catalogFeed::feed(std::string_view piece) {
  if (lost_ || (walk_ && walk_->failed) || piece.empty()) return;
  if (piece.data() != out_.body.data() + fed_ || fed_ + piece.size() > out_.body.size()) {
    lost_ = true;
    return;
  }
  if (fed_ == 0) {
    startWalk(out_, out_.body.size());
    walk_ = std::make_unique<walk>(out_, leaveUTF8_);
  }
  fed_ += piece.size();
  boost::system::error_code ec;
  // Once the document is whole the parser takes only white space: anything else
  // stops it short of the piece's end.
  size_t n = walk_->parser.write_some(true, piece.data(), piece.size(), ec);
  walk_->failed = ec || n != piece.size();
}

bool catalogFeed::finish(bool utf8Sure) {
  if (lost_ || fed_ == 0 || fed_ != out_.body.size()) return readCatalogText(out_);
  // A walk that failed or found a bad list gives the answer whatever the UTF-8 is:
  // bytes that are not UTF-8 would only have failed it sooner.
  if (walk_->failed) return false;
  auto& p = walk_->parser;
  if (!p.done()) {
    boost::system::error_code ec;
    p.write_some(false, out_.body.data() + fed_, 0, ec);
    if (ec) return false;
  }
  if (!goodList(p.handler())) return false;
  if (leaveUTF8_ && !utf8Sure) return readCatalogText(out_);
  return true;
}

}  // namespace hub
