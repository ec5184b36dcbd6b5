// Snapshot, user list and serial settings through the manager on a logged-in device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/DeviceUsers.h"
#include "tests/devnet/FirstFamilyFixture.h"

namespace {

using devnet_test::FirstFamilyFixture;
using modsim::ModuleFamily;

// The fixture supplies StartModule, Login, manager and module; the empty subtype only names this
// test group.
struct DeviceOpsManager : FirstFamilyFixture {};

TEST_F(DeviceOpsManager, SerialSettingsAndUserListPerFamily) {
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62, ModuleFamily::Dev81}) {
    SCOPED_TRACE(static_cast<int>(family));
    StartModule(family);
    devnet::DeviceObject* d = Login();
    ASSERT_NE(d, nullptr);
    const bool dev61 = family == ModuleFamily::Dev61;

    modsim::ScriptedReply get;
    // Dev61 answers the serial get on class 15, sub 1, with 14 bytes; the other families use class
    // 3, sub 35, with 20 bytes.
    get.cls = dev61 ? 15 : 3;
    get.sub = dev61 ? 1 : 35;
    get.payload.assign(dev61 ? 14 : 20, 0);
    get.payload[0] = 0x80;  // 9600
    get.payload[1] = 0x25;
    module->Script(get);
    devnet::SerialConfig s{};
    int returned = 0;
    ASSERT_EQ(manager->GetDevConfig(d, devnet::kConfigSerial, 0, &s, sizeof s, &returned), 1);
    // returned is 16 for both the 14- and 20-byte replies, so it does not follow the wire size.
    EXPECT_EQ(returned, 16);
    EXPECT_EQ(s.iBaudRate, 9600);
    s.iBaudRate = 19200;
    s.iDataBit = 8;
    s.iStopBit = 1;
    ASSERT_EQ(manager->SetDevConfig(d, devnet::kConfigSerial, 0, &s, sizeof s), 1);
    // The set goes out once, on sub 3 for Dev61 and sub 37 for the others.
    EXPECT_EQ(module->CountRequests(dev61 ? 15 : 3, dev61 ? 3 : 37), 1u);

    modsim::ScriptedReply users;
    users.cls = 1;
    users.sub = 5;
    users.payload.assign(dev61 ? 69 : 140, 0);
    // The name sits at offset 4 in Dev61's 69-byte record and at 0 in the 140-byte record; the
    // attribute byte is at 68 or 136.
    std::memcpy(users.payload.data() + (dev61 ? 4 : 0), "admin", 5);
    users.payload[dev61 ? 68 : 136] = 1;
    module->Script(users);
    devnet::UserRecord records[devnet::kMaxUserRecords] = {};
    ASSERT_EQ(manager->GetUserList(d, records), 1);
    EXPECT_STREQ(records[0].name, "admin");
    EXPECT_EQ(records[0].attribute, 1);

    manager->Logout(d);
    // The module is reset before the next family's module starts.
    module.reset();
  }
}

}  // namespace
