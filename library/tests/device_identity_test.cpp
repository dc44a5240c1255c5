// SPDX-License-Identifier: MIT
// Which device a plain name such as /dev/ttyUSB0 leads to, as healing
// compares it before reopening: over a sysfs tree laid out in a temporary
// directory as the kernel lays out a USB adapter and a board UART.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"

namespace fs = std::filesystem;
using krm5830::platform::deviceIdentity;

namespace device_identity {

struct SysTree : testing::Test {
    fs::path root;
    void SetUp() override {
        char dir[] = "/tmp/krm5830-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        fs::create_directories(root / "dev");
        fs::create_directories(root / "class/tty");
    }
    void TearDown() override { fs::remove_all(root); }

    // /dev/<name> whose sysfs device is `device` (below sys/devices), with
    // a USB serial number on its USB device when `serial` is not empty.
    std::string plug(const std::string& name, const std::string& device, const std::string& serial) {
        const fs::path interface = root / "devices" / device;
        fs::create_directories(interface);
        if (!serial.empty()) std::ofstream(interface.parent_path() / "serial") << serial << "\n";
        fs::remove_all(root / "class/tty" / name);
        fs::create_directories(root / "class/tty" / name);
        fs::create_directory_symlink(interface, root / "class/tty" / name / "device");
        std::ofstream(root / "dev" / name).put('\n');
        return (root / "dev" / name).string();
    }
    void unplug(const std::string& name, const std::string& device) {
        fs::remove_all(root / "class/tty" / name);
        fs::remove_all((root / "devices" / device).parent_path());
    }
    std::string identity(const std::string& dev) { return deviceIdentity(dev, root.string()); }
};

TEST_F(SysTree, AnotherDeviceUnderTheSameNameIsToldApart) {
    const std::string port = plug("ttyUSB0", "usb1/1-2/1-2:1.0", "A1");
    const std::string first = identity(port);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find("serial A1"), std::string::npos) << first;

    unplug("ttyUSB0", "usb1/1-2/1-2:1.0");
    EXPECT_EQ(identity(port), "") << "gone: no device to compare";

    const struct {
        const char* what;
        const char* device;
        const char* serial;
        bool same;
    } cases[] = {
        {"the same adapter back in its socket", "usb1/1-2/1-2:1.0", "A1", true},
        {"another adapter in that socket", "usb1/1-2/1-2:1.0", "B2", false},
        {"the same adapter in another socket", "usb1/1-3/1-3:1.0", "A1", false},
        {"a board UART", "platform/serial8250/tty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string again = plug("ttyUSB0", c.device, c.serial);
        EXPECT_EQ(identity(again) == first, c.same) << identity(again);
        unplug("ttyUSB0", c.device);
    }
}

// A name without a sysfs device (a pseudo-terminal, a file) has no identity:
// healing then reopens it by its name alone.
TEST_F(SysTree, NameWithoutASysfsDeviceHasNoIdentity) {
    std::ofstream(root / "dev/pts7").put('\n');
    EXPECT_EQ(identity((root / "dev/pts7").string()), "");
    EXPECT_EQ(identity((root / "dev/missing").string()), "");
}

}  // namespace device_identity
