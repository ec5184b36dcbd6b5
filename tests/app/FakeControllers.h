/*
 * Test doubles for the decode, second-family and first-family controller interfaces, each adding
 * the name of every call to one shared CallLog so a test can check the order of calls across all
 * three. CallLog guards its list with a mutex because the calls come from threads other than the
 * test's. The first-family fake also lets a test choose what Login and SendUartData return, run a
 * hook inside Login, and read back every frame it was asked to send.
 */
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/ControllerInterfaces.h"

namespace skyhop_test {

// Records every call the manage loop and the send paths make, in order, across the three fakes.
class CallLog {
 public:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(s);
  }
  // Gives the calls in the order they were made, separated by single spaces, e.g. "Login
  // initSerial StartRealplay"; with no calls it gives an empty string.
  std::string joined() {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    for (const auto& c : calls_) out += (out.empty() ? "" : " ") + c;
    return out;
  }
  // Counts only exact matches, so "StopKZ58" does not count "StopKZ58Now".
  int count(const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (const auto& c : calls_) n += c == s;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    calls_.clear();
  }

 private:
  std::mutex m_;
  std::vector<std::string> calls_;
};

class FakeDecoder : public skyhop::DecodeControl {
 public:
  explicit FakeDecoder(CallLog& log) : log_(log) {}
  void StartDecode() override { log_.add("StartDecode"); }
  void StopDecode() override { log_.add("StopDecode"); }

 private:
  // Only a reference is held: the CallLog must outlive every fake built on it.
  CallLog& log_;
};

class FakeSecondFamily : public skyhop::SecondFamilyControl {
 public:
  explicit FakeSecondFamily(CallLog& log) : log_(log) {}
  void StartKZ58() override { log_.add("StartKZ58"); }
  void StopKZ58() override { log_.add("StopKZ58"); }
  // Sets stopAsked besides logging, so StopKZ58Asked reports the request to the code under test;
  // the field is atomic because another thread reads it.
  void StopKZ58Now() override {
    log_.add("StopKZ58Now");
    stopAsked = true;
  }
  bool StopKZ58Asked() const override { return stopAsked.load(); }

  std::atomic<bool> stopAsked{false};

 private:
  CallLog& log_;
};

class FakeFirstFamily : public skyhop::FirstFamilyControl {
 public:
  explicit FakeFirstFamily(CallLog& log) : log_(log) {}
  int Login() override {
    log_.add("Login");
    // The hook runs after "Login" is logged and before the result is returned, so a test can act
    // while a login is under way.
    if (duringLogin) duringLogin();
    return loginResult.load();
  }
  void initSerial() override { log_.add("initSerial"); }
  void StartRealplay() override { log_.add("StartRealplay"); }
  void forceSerialSettings() override { log_.add("forceSerialSettings"); }
  void Logout() override { log_.add("Logout"); }
  // Every frame is kept; the channel takes it when sendResult is set.
  bool SendUartData(const uint8_t* data, int length) override {
    // Readers of sent must take sentLock too, since frames are added from the sending thread.
    std::lock_guard<std::mutex> g(sentLock);
    sent.emplace_back(data, data + length);
    return sendResult.load();
  }

  std::atomic<int> loginResult{0};
  std::atomic<bool> sendResult{true};
  std::function<void()> duringLogin;
  std::mutex sentLock;
  std::vector<std::vector<uint8_t>> sent;

 private:
  CallLog& log_;
};

}  // namespace skyhop_test
