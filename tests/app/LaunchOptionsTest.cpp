/*
 * Tests parseLaunchOptions, which fills a LaunchOptions from a list of arguments and writes the
 * host and port flags straight into the process-wide skyhop and camlink endpoints. The fixture
 * copies both endpoint sets when it is built and puts them back in TearDown. One test passes every
 * accepted flag at once and checks that the second-family host also sets the control-frame host.
 * The other passes lists that must each fail with an error text, then checks that an empty list
 * succeeds and keeps the defaults.
 */
#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

#include "app/Endpoints.h"
#include "camlink/Endpoints.h"


namespace {

// The options write the process's endpoints: each test leaves them as it found them, so later
// tests of the same process keep the loopback addresses their binary starts with.
class LaunchOptions : public ::testing::Test {
 protected:
  void TearDown() override {
    // TearDown runs even after a failed assertion, so the restore happens whatever the test did.
    skyhop::endpoints() = saved_;
    camlink::endpoints() = savedLink_;
  }

 private:
  // Copied when the fixture is constructed, before the test body, so it holds the values the test
  // found.
  skyhop::Endpoints saved_ = skyhop::endpoints();
  camlink::Endpoints savedLink_ = camlink::endpoints();
};

}  // namespace

TEST_F(LaunchOptions, EndpointsHomeLayoutAndHeadless) {
  skyhop::LaunchOptions o;
  std::string err;
  ASSERT_TRUE(skyhop::parseLaunchOptions({"--headless", "--home", "/tmp/h", "--layout", "pad", "--scale", "3", "--second-family-host",
                                          "127.0.0.2", "--first-family-host", "127.0.0.3", "--udp-control-port",
                                          "50010", "--first-family-port", "8899", "--second-family-stream-port",
                                          "7070", "--second-family-command-port", "8070", "--udp-local-port", "5020",
                                          "--third-family-host", "127.0.0.4"},
                                         &o, &err))
      << err;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.home, "/tmp/h");
  EXPECT_EQ(o.layout, "pad");
  EXPECT_EQ(o.scale, 3);
  EXPECT_EQ(skyhop::endpoints().secondFamilyHost, "127.0.0.2");
  EXPECT_EQ(camlink::endpoints().udpToUartHost, "127.0.0.2");  // the control frames follow the module
  EXPECT_EQ(skyhop::endpoints().firstFamilyHost, "127.0.0.3");
  EXPECT_EQ(camlink::endpoints().udpToUartPort, 50010);
  EXPECT_EQ(camlink::endpoints().udpToUartLocalPort, 5020);
  EXPECT_EQ(camlink::endpoints().thirdFamilyHost, "127.0.0.4");
  EXPECT_EQ(skyhop::endpoints().firstFamilyPort, 8899);
  EXPECT_EQ(skyhop::endpoints().secondFamilyStreamPort, 7070);
  EXPECT_EQ(skyhop::endpoints().secondFamilyCommandPort, 8070);
}

TEST_F(LaunchOptions, RefusesWhatItCannotUse) {
  // Each list must be refused: an unknown flag, a flag without its value, an empty home or host,
  // an unknown layout, port 0 or 65536, ports that are not whole non-negative numbers, scales 0,
  // 9, 1.5 or 2x, and a bare word.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},          {"--home"},           {"--home", ""},
      {"--layout", "tv"},   {"--udp-control-port", "0"}, {"--udp-control-port", "65536"},
      {"--first-family-port", "80a"}, {"--first-family-port", "-1"}, {"--second-family-host", ""},
      {"--scale"},          {"--scale", "0"},     {"--scale", "9"},   {"--scale", "1.5"}, {"--scale", "2x"},
      {"stray"},
  };
  for (const auto& args : bad) {
    skyhop::LaunchOptions o;
    std::string err;
    EXPECT_FALSE(skyhop::parseLaunchOptions(args, &o, &err)) << args[0];
    // A refusal must always come with an error text.
    EXPECT_FALSE(err.empty());
  }
  // Reset to a default-built Endpoints, because the saved copy may hold other hosts; an empty list
  // must then leave the default second-family host as it is.
  skyhop::endpoints() = skyhop::Endpoints{};
  skyhop::LaunchOptions o;
  std::string err;
  EXPECT_TRUE(skyhop::parseLaunchOptions({}, &o, &err));
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(o.scale, 0);  // the window picks its scale from the desktop
  EXPECT_EQ(skyhop::endpoints().secondFamilyHost, "192.168.0.1");  // defaults stay
}
