#pragma once
#include <atomic>
#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace devnet {

// The SDK's process-wide values. The module protocol's defaults are the values below; tests
// shorten the time-outs and intervals before they start anything. Fields that SDK threads read
// while a setter may write them are atomics (relaxed); the key has its own lock.
struct SdkSettings {
  uint8_t headerLength = 81;
  int recvCapacity = 4178;  // 81 + 4096 + 1
  std::atomic<int> connectTimeoutMs{1000};
  std::atomic<int> connectRetries{0};
  std::atomic<int> replyTimeoutMs{2000};
  std::atomic<int> heartbeatIntervalMs{5000};
  std::atomic<int> reconnectIntervalMs{5000};
  std::atomic<int> autoReconnect{1};
  std::atomic<int> logToStdout{1};
  std::atomic<int> logThreshold{3};
  std::atomic<uint8_t> logToFile{0};
  std::atomic<FILE*> logFile{nullptr};

  // Waits of the socket layer and the notify thread that the protocol fixes; settings so that
  // tests run in milliseconds.
  std::atomic<int> frameBodyTimeoutMs{5000};  // each receive of an "IT" frame's body
  std::atomic<int> notifyPollMs{200};          // NotifyThread's wait for readable sockets

  // Local UDP base ports of the talk and serial sockets per family.
  std::atomic<uint16_t> udpBasePortDev61{8610};
  std::atomic<uint16_t> udpBasePortDev62{8620};
  std::atomic<uint16_t> udpBasePortDev81{8810};

  // The file of the Dev61 overlay's title glyphs, read at every overlay write; a relative path is
  // taken from the working directory.
  class TextSetting {
   public:
    explicit TextSetting(std::string value) : value_(std::move(value)) {}
    std::string Get() const {
      std::lock_guard<std::mutex> g(lock_);
      return value_;
    }
    void Set(std::string value) {
      std::lock_guard<std::mutex> g(lock_);
      value_ = std::move(value);
    }

   private:
    mutable std::mutex lock_;
    std::string value_;
  };
  TextSetting fontPath{"Font.bin"};

  // The 16-byte AES key of the "IT" framing. Read at every framed send and receive.
  std::array<uint8_t, 16> EncryptKey() const;
  void SetEncryptKey(const uint8_t key[16]);

 private:
  mutable std::mutex keyLock_;
  std::array<uint8_t, 16> encryptKey_{'9', '5', '1', '7', '5', '3', '8', '6',
                                      '4', '2', '0', '8', '6', '4', '2', '0'};
};

SdkSettings& sdkSettings();

// Created by the first DEVNET_Init and read-only afterwards; a test may change the values
// before that (the UDP port base in particular).
struct SdkTuning {
  uint16_t udpPortBase = 2000;
  uint8_t rcvBufOn = 1;
  uint32_t rcvBufSize = 131072;
  uint8_t sndTimeoutOn = 1;
  uint32_t sndTimeoutSec = 3;
  uint8_t rcvTimeoutOn = 1;
  uint32_t rcvTimeoutSec = 3;
  uint32_t ringSizeClass1 = 512000;
  uint32_t ringSizeClass7 = 10485760;
  uint8_t frameLimitOn7 = 0;
  uint32_t frameLimit7 = 4194304;
  uint8_t waitNextHead7 = 0;
  uint32_t ringSizeClass13 = 10485760;
  uint8_t frameLimitOn13 = 0;
  uint32_t frameLimit13 = 4194304;
  uint8_t waitNextHead13 = 0;
};

SdkTuning& sdkTuning();

}  // namespace devnet
