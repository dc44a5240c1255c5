// SPDX-License-Identifier: MIT
// The I/O page against the simulator: reads of odd raw values, the live
// input poll, the Set buttons and their failure paths.
#include "page_test.h"

#include <QTest>

namespace utility::testing {
namespace {

// Plants raw bytes in the simulator, lets the I/O page read or write them, and compares the texts
// in its boxes, the status line and the byte the simulator then holds. The SetButton records are
// shared: each ties a button to its selectors, the boxes that show the result, its two reports and
// its simulator setting. The failure tests loop over these records instead of repeating them.
// After the page has opened, a changed device value reaches the boxes only through the input poll,
// a Get, the read-back of a Set or a fresh start sequence, and each test relies on one of these.
constexpr int kIo = 2;

// Listed from bit 0 upwards. The ids have gaps, so the order is what ties a box to its bit: 0x0D
// (1101) gives High, Low, High, High.
const std::vector<int> kGpoBoxes = {1001, 1004, 1005, 1006};
const std::vector<int> kGpiBoxes = {1007, 1008, 1015, 1017};
// The first two boxes take two bits each, the last two one bit each: 0x16 splits into 2, 1, 1 and
// 0, shown as Green, Orange, ON and OFF.
const std::vector<int> kLedBoxes = {1020, 1023, 1026, 1027};

const SetButton kGpoSet{1002, {1009, 1010, 1011, 1012}, kGpoBoxes,
                        QStringLiteral("Set GPO success."), QStringLiteral("Set GPO failed!!!"),
                        "gpo_byte"};
const SetButton kLedSet{1019, {1013, 1014, 1016, 1018}, kLedBoxes,
                        QStringLiteral("Set Program LED Control Success."),
                        QStringLiteral("Set Program LED Control Failed!!!"), "led_byte"};
const SetButton kWakeOnLanSet{1022, {1021}, {1028}, QStringLiteral("Set Wake On Lan Success."),
                              QStringLiteral("Set Wake On Lan Failed!!!"), "wol_byte"};
const SetButton kExternal12VSet{1025, {1024}, {1029},
                                QStringLiteral("Set External 12V Control Success."),
                                QStringLiteral("Set External 12V Control Failed!!!"), "ext12v_byte"};
// Copies the four records above, so it has to stay below them: objects in one file are initialised
// in the order they are defined.
const std::vector<SetButton> kSetButtons = {kGpoSet, kLedSet, kWakeOnLanSet, kExternal12VSet};

using IoPage = PageTest;

TEST_F(IoPage, StartSequenceShowsRawValuesThroughTheTables)
{
    const std::vector<ReadCase> cases = {
        {{"set gpo_byte 0x0D", "set gpi_byte 0xF5", "set wol_byte 2", "set ext12v_byte 1",
          "set led_byte 0x3F"},
         {{1001, "High"}, {1004, "Low"}, {1005, "High"}, {1006, "High"},
          // The upper input bits are not inputs.
          {1007, "High"}, {1008, "Low"}, {1015, "High"}, {1017, "Low"},
          {1028, "Undefined"}, {1029, "Enable"},
          // Two-bit LED values of 3 have no text.
          {1020, "Undefined"}, {1023, "Undefined"}, {1026, "ON"}, {1027, "ON"}}},
        {{"set gpo_byte 0xF2", "set gpi_byte 0x0A", "set wol_byte 1", "set ext12v_byte 255",
          "set led_byte 0x16"},
         {{1001, "Low"}, {1004, "High"}, {1005, "Low"}, {1006, "Low"},
          {1007, "Low"}, {1008, "High"}, {1015, "Low"}, {1017, "High"},
          {1028, "Enable"}, {1029, "Undefined"},
          {1020, "Green"}, {1023, "Orange"}, {1026, "ON"}, {1027, "OFF"}}},
    };
    ASSERT_TRUE(openOnTab(kIo));
    expectStartSequenceShows(kIo, cases);
}

TEST_F(IoPage, InputsArePolledOnlyWhileThePageIsShown)
{
    ASSERT_TRUE(openOnTab(kIo));
    simSet("set gpi_byte 0x0F");
    for (int box : kGpiBoxes)
        EXPECT_TRUE(waitForText(kIo, box, QStringLiteral("High")));

    selectTab(1);
    // The other page's own reads must be over before the frames are counted, or they would look
    // like polls of the hidden page.
    ASSERT_TRUE(waitForSequence(1));
    const long sent = frames();
    QTest::qWait(1500);
    EXPECT_EQ(frames(), sent) << "a hidden page read the inputs";

    // Shown again, the poll picks up the inputs; the start sequence does
    // not run again, so the outputs keep their old texts.
    simSet("set gpi_byte 0x00");
    simSet("set gpo_byte 0x0F");
    selectTab(kIo);
    for (int box : kGpiBoxes)
        EXPECT_TRUE(waitForText(kIo, box, QStringLiteral("Low")));
    EXPECT_EQ(text(kIo, 1001), QStringLiteral("Low"));
}

TEST_F(IoPage, GetReadsTheInputsWithoutReport)
{
    ASSERT_TRUE(openOnTab(kIo));
    selectTab(1);  // no poll interferes, and the status line is empty
    // 0x06 sets bits 1 and 2 only, so the two middle inputs turn High.
    simSet("set gpi_byte 0x06");
    click(kIo, 1003);
    expectTexts(kIo, {{1007, "Low"}, {1008, "High"}, {1015, "High"}, {1017, "Low"}});
    EXPECT_EQ(status(), QString());
}

TEST_F(IoPage, SetButtonsSendTheSelectionsAndReadBack)
{
    ASSERT_TRUE(openOnTab(kIo));
    // The selectors stand at what was read: a Set without a change sends
    // nothing (a Set the device refused would say so).
    simSet("fault ack 0 1");
    // The refusal armed above stays pending when nothing is sent, which is why it is cleared
    // before the first real Set.
    click(kIo, kGpoSet.id);
    EXPECT_EQ(status(), QStringLiteral("Nothing was changed, so nothing was sent"));
    EXPECT_EQ(simGet(kGpoSet.setting), "0");
    simSet("fault clear");
    expectSet(kIo, kGpoSet, {{1009, 1}, {1010, 0}, {1011, 1}, {1012, 1}}, 0x0D,
              {{1001, "High"}, {1004, "Low"}, {1005, "High"}, {1006, "High"}});
    expectSet(kIo, kLedSet, {{1013, 2}, {1014, 1}, {1016, 1}, {1018, 0}}, 0x16,
              {{1020, "Green"}, {1023, "Orange"}, {1026, "ON"}, {1027, "OFF"}});
    // Each selector index is shifted to its place in the byte: 2 + 2*4 + 1*16 + 1*32 = 0x3A.
    expectSet(kIo, kLedSet, {{1013, 2}, {1014, 2}, {1016, 1}, {1018, 1}}, 0x3A,
              {{1020, "Green"}, {1023, "Green"}, {1026, "ON"}, {1027, "ON"}});
    expectSet(kIo, kWakeOnLanSet, {{1021, 1}}, 1, {{1028, "Enable"}});
    expectSet(kIo, kExternal12VSet, {{1024, 0}}, 0, {{1029, "Disable"}});
}

TEST_F(IoPage, RefusedSetsReportFailureAndKeepTheBoxes)
{
    ASSERT_TRUE(openOnTab(kIo));
    expectRefusedSets(kIo, kSetButtons);
}

TEST_F(IoPage, WithoutDeviceReadsShowQuestionMarksAndSetsFail)
{
    ASSERT_TRUE(openOnTab(kIo));
    sim().stop();
    for (const SetButton& button : kSetButtons)
        expectFailedSet(kIo, button);

    // The start sequence ran while the simulator still answered, so it has to run again for the
    // output boxes to lose their old texts.
    ASSERT_TRUE(rerunSequence(kIo));
    for (const auto* boxes : {&kGpoBoxes, &kGpiBoxes, &kLedBoxes})
        for (int box : *boxes)
            EXPECT_EQ(text(kIo, box), QStringLiteral("?")) << box;
    expectTexts(kIo, {{1028, "?"}, {1029, "?"}});
}

TEST_F(IoPage, LoadDefaultRereadsAtOnceWhileShown)
{
    simSet("set wol_byte 1");
    ASSERT_TRUE(openOnTab(kIo));
    EXPECT_EQ(text(kIo, 1028), QStringLiteral("Enable"));
    clickDialogButton(1002);
    // The new text is waited for, since the click only sets off the reading.
    EXPECT_TRUE(waitForText(kIo, 1028, QStringLiteral("Disable")));
}

}  // namespace
}  // namespace utility::testing
