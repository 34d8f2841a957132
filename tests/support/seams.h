// Test seams (the Scoped...ForTests objects) as the tests hold them.
#pragma once
#include <optional>
#include <utility>

namespace testenv {

// One seam that a test changes more than once: each change ends the one before it,
// and the last one ends with the slot (a fixture member: after TearDown).
template <class Seam>
struct seamSlot {
  template <class... Args>
  void set(Args&&... args) {
    seam.reset();
    seam.emplace(std::forward<Args>(args)...);
  }
  void reset() { seam.reset(); }

 private:
  std::optional<Seam> seam;
};

// Makes every test fail that ends with a seam changed that was not changed when it
// began (a seam object kept in a static or leaked, say). Called once by the test main.
void watchSeams();

}  // namespace testenv
