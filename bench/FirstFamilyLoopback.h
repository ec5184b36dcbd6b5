#pragma once
// The benchmarks' simulated first-family module, on 127.0.0.1 with the primary account's key,
// and the SDK calls their KZ47Control makes to it.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "app/Endpoints.h"
#include "app/KZ47Control.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace bench {

// The module's threads are its own (started by the constructor, joined by stop or the destructor).
class FirstFamilyLoopback {
 public:
  // True for a request the module leaves unanswered.
  using Ignore = std::function<bool(const modsim::WirePacket&)>;

  // Starts the module (the options' address and key are set here) and points the first family's
  // endpoints at it; started() says whether it runs.
  explicit FirstFamilyLoopback(modsim::FirstFamilyMedia::Options mo = {}, Ignore ignore = {}) {
    mo.host = "127.0.0.1";
    mo.key = modsim::DefaultModuleKey();
    media_ = std::make_unique<modsim::FirstFamilyMedia>(mo);
    modsim::FirstFamilyModule::Options o;
    o.host = mo.host;
    o.key = mo.key;
    modsim::FirstFamilyMedia* m = media_.get();
    o.handler = [m, ignore](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      if (ignore && ignore(q)) return true;
      return m->Handle(fd, lock, q, stop);
    };
    module_ = std::make_unique<modsim::FirstFamilyModule>(o);
    started_ = module_->Start();
    skyhop::endpoints().firstFamilyHost = mo.host;
    skyhop::endpoints().firstFamilyPort = module_->port();
  }
  ~FirstFamilyLoopback() { stop(); }
  FirstFamilyLoopback(const FirstFamilyLoopback&) = delete;
  FirstFamilyLoopback& operator=(const FirstFamilyLoopback&) = delete;

  bool started() const { return started_; }
  modsim::FirstFamilyMedia& media() { return *media_; }

  void stop() {
    module_.reset();
    media_.reset();
  }

  // The real SDK calls but the user list, which the simulated module does not serve: one
  // ordinary user, so that the serial channel opens.
  static skyhop::KZ47SdkCalls Calls() {
    skyhop::KZ47SdkCalls calls;
    calls.GetUserList = [](DEVNET_DeviceHandle, devnet::UserRecord* records) {
      std::memset(records, 0, skyhop::KZ47Control::kUserRecords * skyhop::KZ47Control::kUserRecordSize);
      return 1;
    };
    return calls;
  }

 private:
  std::unique_ptr<modsim::FirstFamilyMedia> media_;
  std::unique_ptr<modsim::FirstFamilyModule> module_;
  bool started_ = false;
};

}  // namespace bench
