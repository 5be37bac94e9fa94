// The administrators' facts of a test program: kept in memory, never in the machine's registry or
// the user's state folder. Every test program starts with it installed (private_admin_facts.cpp);
// a test makes its reads or writes fail, or forgets everything.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "norvane-core/files/adminfacts.h"

namespace norvane::testing {

class MemoryAdminFacts final : public AdminFacts {
 public:
  std::expected<Facts, std::string> read(std::string_view scope) override {
    std::lock_guard hold(lock_);
    if (fail_reads) return std::unexpected(std::string("lectura fallida"));
    const auto it = scopes_.find(std::string(scope));
    return it == scopes_.end() ? Facts{} : it->second;
  }
  std::expected<void, std::string> write(std::string_view scope, const Facts& changes) override {
    std::lock_guard hold(lock_);
    if (fail_writes) return std::unexpected(std::string("escritura fallida"));
    ++writes;
    for (const auto& [name, value] : changes) scopes_[std::string(scope)][name] = value;
    return {};
  }
  std::expected<void, std::string> remove(std::string_view scope) override {
    std::lock_guard hold(lock_);
    scopes_.erase(std::string(scope));
    return {};
  }
  // A hold between the threads of the test program, as the system's place keeps one between
  // processes: re-entrant on the thread that holds it.
  std::expected<FactsHold, std::string> hold(std::string_view scope, HoldUse use, bool wait) override {
    std::recursive_mutex* m = nullptr;
    {
      std::lock_guard hold(lock_);
      if (fail_holds) return std::unexpected(std::string("retención fallida"));
      auto& slot = holds_[std::string(scope) + "." + std::string(hold_use_name(use))];
      if (!slot) slot = std::make_unique<std::recursive_mutex>();
      m = slot.get();
    }
    if (wait) m->lock();
    else if (!m->try_lock()) return FactsHold{};
    return FactsHold([m] { m->unlock(); });
  }
  // Everything forgotten and working again.
  void clear() {
    std::lock_guard hold(lock_);
    scopes_.clear();
    fail_reads = fail_writes = fail_holds = false;
    writes = 0;
  }
  std::map<std::string, Facts> all() {
    std::lock_guard hold(lock_);
    return scopes_;
  }

  bool fail_reads = false, fail_writes = false, fail_holds = false;
  int writes = 0;

 private:
  std::mutex lock_;
  std::map<std::string, Facts> scopes_;
  std::map<std::string, std::unique_ptr<std::recursive_mutex>> holds_;  // never dropped: a holder may still use one
};

// The one every test program starts with.
MemoryAdminFacts& test_admin_facts();

}  // namespace norvane::testing
