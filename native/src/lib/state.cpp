#include "lib/state.h"

namespace qv::lib {

void PendingOpens::append(std::vector<std::string> paths) {
  paths_.with([&](std::vector<std::string>& list) {
    for (auto& p : paths) list.push_back(std::move(p));
  });
}

std::vector<std::string> PendingOpens::take() {
  return paths_.with([](std::vector<std::string>& list) { return std::exchange(list, {}); });
}

ExportClaim::~ExportClaim() {
  if (state_) state_->release(job_);
}

std::optional<ExportClaim> ExportState::claim() {
  std::lock_guard lock(mutex_);
  if (job_) return std::nullopt;
  job_ = std::make_shared<ExportJob>();
  return ExportClaim(this, job_);
}

bool ExportState::cancel() {
  std::lock_guard lock(mutex_);
  if (!job_) return false;
  job_->cancel->store(true);
  // The slot is free at once: the cancelled job answers "cancelled" and
  // ends by itself, whatever it was doing.
  job_.reset();
  return true;
}

bool ExportState::busy() const {
  std::lock_guard lock(mutex_);
  return job_ != nullptr;
}

void ExportState::release(const std::shared_ptr<ExportJob>& job) {
  std::lock_guard lock(mutex_);
  if (job_ == job) job_.reset();
}

}  // namespace qv::lib
