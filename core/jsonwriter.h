// A small writer of the program's JSON output form straight into one string, for
// answers and files composed field by field without a tree: compact, or indented
// by one space per level with ": " after names and no line end after the last
// brace. Strings take the escapes of quoteJSON; members come in the order written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

class jsonWriter {
 public:
  explicit jsonWriter(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

  jsonWriter& beginObject() { return open('{'); }
  jsonWriter& endObject() { return close('}'); }
  jsonWriter& beginArray() { return open('['); }
  jsonWriter& endArray() { return close(']'); }
  // The name of the member whose value is written next.
  jsonWriter& key(std::string_view name);
  jsonWriter& text(std::string_view s);
  jsonWriter& boolean(bool b);
  jsonWriter& number(std::int64_t n);
  jsonWriter& null();
  // Text that is already JSON in the output form.
  jsonWriter& raw(std::string_view json);
  // For a value in the compact output form that the caller writes itself straight
  // into the output (thousands of records of fixed shape): puts what goes before a
  // value (an element's comma) and hands over the string to append it to.
  std::string& valueOut();

  jsonWriter& text(std::string_view name, std::string_view s) { return key(name).text(s); }
  jsonWriter& boolean(std::string_view name, bool b) { return key(name).boolean(b); }
  jsonWriter& number(std::string_view name, std::int64_t n) { return key(name).number(n); }

 private:
  jsonWriter& open(char c);
  jsonWriter& close(char c);
  // Before a value: the comma and line break of an array element (a member's
  // value follows its name directly).
  void element();
  void newline(int level);

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  std::uint64_t started_ = 0;  // bit d: the container at depth d has an element (64 levels at most)
  bool afterKey_ = false;
};

// Appends a string in quotes with the output escapes.
void appendQuotedJSON(std::string& out, std::string_view s);

}  // namespace core
