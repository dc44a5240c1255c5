// SPDX-License-Identifier: MIT
// gsensor read, write and dump against the simulated sensor.
#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

// Checks the gsensor commands from both sides: values written by the program are looked up in the
// simulator, and values set in the simulator must appear in the program's output, as text and as
// JSON. Registers are named in several ways on purpose: power_ctl, 45 and 0x2D are the same one.
TEST_F(CtlTest, GsensorWriteReadsBack) {
    ASSERT_EQ(ctl({"gsensor", "write", "power_ctl", "0x0A"}).status, 0);
    EXPECT_EQ(simValue("gsensor 45"), 0x0A);
    // Several values fill consecutive registers from OFSX on: 30 gets 1, 31 gets 2 and 32 gets
    // 255.
    ASSERT_EQ(ctl({"gsensor", "write", "OFSX", "1", "0x02", "255"}).status, 0);

    const Json doc = parse(ctl({"gsensor", "read", "0x2D", "--json"}));
    EXPECT_EQ(doc["gsensor"]["registers"],
              Json::parse(R"([{"address":45,"name":"POWER_CTL","access":"R/W",
                               "description":"Power-saving features control","value":10}])"));
    const Json run = parse(ctl({"gsensor", "read", "30", "3", "--json"}))["gsensor"]["registers"];
    // Stops the test on a wrong count, because the entries are indexed below.
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[0]["value"], 1);
    EXPECT_EQ(run[1]["value"], 2);
    EXPECT_EQ(run[2]["name"], "OFSZ");
    EXPECT_EQ(run[2]["value"], 255);

    EXPECT_EQ(ctl({"gsensor", "read", "DATA_FORMAT"}).out,
              "Num   Name            Type Value Description\n"
              "49    DATA_FORMAT     R/W  0x00  Data format control\n");
}

TEST_F(CtlTest, GsensorDumpShowsTheRegisterTable) {
    control("set gsensor 57 0x42");
    const RunResult text = ctl({"gsensor", "dump"});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_NE(text.out.find("1~28  Reserved        -          Reserved; do not access\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("57    FIFO_STATUS     R    0x42  FIFO status\n"), std::string::npos) << text.out;

    const Json registers = parse(ctl({"gsensor", "dump", "--json"}))["gsensor"]["registers"];
    // Register 0 plus 29 to 57 makes 1 + 29 = 30; the reserved 1 to 28 are left out.
    ASSERT_EQ(registers.size(), 30u);
    EXPECT_EQ(registers[0]["name"], "DEVID");
    EXPECT_EQ(registers[0]["value"], simValue("gsensor 0"));
    // After the gap the index trails the address by 28: entry 1 is register 29, entry 29 is
    // register 57.
    for (size_t i = 1; i < registers.size(); ++i) EXPECT_EQ(registers[i]["address"], 28 + i);
    EXPECT_EQ(registers.back()["value"], 0x42);
}

}  // namespace
}  // namespace krm5830ctl::testing
