/*
 * The function installed in the seam notes down each launch under a mutex and answers in the
 * launcher's place, so a test can later read what would have been started.
 */
#include "support/launchrecorder.h"


namespace testenv {

launchRecorder::launchRecorder(std::function<bool(const plat::processOptions&)> startsOK)
    : seam_([this, startsOK = std::move(startsOK)](const plat::processOptions& o) {
        // startsOK runs with mu_ held, so it must not call back into this recorder.
        std::lock_guard lock(mu_);
        launches_.push_back(o);
        return startsOK ? startsOK(o) : true;
      }) {}

std::vector<plat::processOptions> launchRecorder::launches() const {
  std::lock_guard lock(mu_);
  return launches_;
}

std::vector<std::string> launchRecorder::opened() const {
  std::vector<std::string> out;
  for (auto& o : launches()) out.push_back(o.args.empty() ? o.program : o.args.back());
  return out;
}

void launchRecorder::clear() {
  std::lock_guard lock(mu_);
  launches_.clear();
}

}  // namespace testenv
