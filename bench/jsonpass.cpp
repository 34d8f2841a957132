// One validating pass of Boost.JSON's basic_parser over a file, with a handler that
// keeps nothing: the yardstick bench/hub-list sets the list's own share against.
//
//   jsonpass FILE [RUNS]   prints the median and the fastest pass in milliseconds
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Each callback returns true because basic_parser takes false as a request to stop; a handler that
// refused anything would cut the pass short and the time would no longer cover the whole file.
struct nullHandler {
  // The parser reads these four limits from its handler; the largest size_t leaves no object,
  // array, key or string too long to pass.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using ec = boost::system::error_code;
  using sv = boost::json::string_view;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jsonpass FILE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration. A file that can't be opened gives an empty text, which the first pass then
  // rejects.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At least one pass always runs, even when RUNS is zero or not a number (atoi gives 0), so the
  // median and front below have an element to read.
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    // A new parser for each pass, built inside the timed span, so no pass starts from another's
    // state.
    boost::json::basic_parser<nullHandler> p(boost::json::parse_options{});
    boost::system::error_code ec;
    // False says that no more input follows, so a document cut off at the end is an error and not
    // a pause.
    std::size_t n = p.write_some(false, text.data(), text.size(), ec);
    auto end = std::chrono::steady_clock::now();
    // The parser can finish a document without an error and leave bytes behind it unread, so the
    // count is compared too.
    if (ec || n != text.size()) {
      std::fprintf(stderr, "not one valid JSON document: %s\n", ec.message().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With the default 21 runs this is element 10, the true middle; with an even count such as 4 it
  // is element 2, the upper of the two middle ones.
  std::printf("%.3f %.3f\n", ms[ms.size() / 2], ms.front());
  return 0;
}
