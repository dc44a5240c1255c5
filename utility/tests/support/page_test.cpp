// SPDX-License-Identifier: MIT
#include "page_test.h"

#include <QComboBox>

namespace utility::testing {

::testing::AssertionResult PageTest::openOnTab(int position)
{
    // The dialog must exist before a tab can be chosen, and the wait comes last so that callers
    // read boxes already filled by the page's start sequence.
    openDialog();
    selectTab(position);
    return waitForSequence(position);
}

void PageTest::expectStartSequenceShows(int position, const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        // The first device line names the case in failure output, so each case needs at least one.
        // Values set by one case stay in the simulator for the next, as nothing resets them in
        // between.
        SCOPED_TRACE(c.device.front());
        for (const std::string& line : c.device)
            simSet(line);
        // A sequence that never finishes ends the whole function here, so the remaining cases are
        // not run.
        ASSERT_TRUE(rerunSequence(position));
        expectTexts(position, c.shown);
    }
}

void PageTest::expectTexts(int position, const std::vector<Shown>& shown)
{
    for (const Shown& s : shown)
        EXPECT_EQ(text(position, s.box), QString::fromUtf8(s.text)) << "control " << s.box;
}

std::vector<QString> PageTest::texts(int position, const std::vector<int>& boxes)
{
    std::vector<QString> result;
    for (int box : boxes)
        result.push_back(text(position, box));
    return result;
}

long PageTest::frames()
{
    const std::string reply = sim().command("frames");
    // rfind with position 0 matches only at the start of the reply. "OK 57" passes and the text
    // after the third character gives 57.
    EXPECT_EQ(reply.rfind("OK ", 0), 0u) << reply;
    return std::stol(reply.substr(3));
}

void PageTest::expectSet(int position, const SetButton& button,
                         const std::vector<Selection>& selections, int raw,
                         const std::vector<Shown>& shown)
{
    for (const auto& [selectorId, index] : selections)
        select(position, selectorId, index);
    // All selectors are set before the single click, so one Set carries them together. The status
    // is read with no wait, which relies on the button's work being finished when click returns.
    click(position, button.id);
    EXPECT_EQ(status(), button.success);
    // The simulator's reply is compared as decimal text, so a raw value of 16 must read back as
    // "16".
    EXPECT_EQ(simGet(button.setting), std::to_string(raw)) << button.setting;
    expectTexts(position, shown);
}

void PageTest::expectFailedClick(int position, const SetButton& button)
{
    // The texts are captured before the click, since afterwards there would be nothing to compare
    // the boxes with.
    const std::vector<QString> before = texts(position, button.boxes);
    click(position, button.id);
    EXPECT_TRUE(reportsFailure(button.failure));
    EXPECT_EQ(texts(position, button.boxes), before);
}

void PageTest::expectFailedSet(int position, const SetButton& button)
{
    moveSelector(position, button.selectors.front());
    expectFailedClick(position, button);
}

void PageTest::expectRefusedSets(int position, const std::vector<SetButton>& buttons)
{
    for (const SetButton& button : buttons) {
        SCOPED_TRACE(button.failure.toStdString());
        const std::string device = simGet(button.setting);
        std::vector<std::pair<QComboBox*, int>> kept;
        for (int id : button.selectors) {
            auto* combo = page(position)->findChild<QComboBox*>(QString::number(id), Qt::FindDirectChildrenOnly);
            ASSERT_NE(combo, nullptr);
            // The positions are saved before expectFailedSet moves the first selector, so
            // restoring them later also undoes that move.
            kept.emplace_back(combo, combo->currentIndex());
        }

        simSet("fault ack 0 1");
        expectFailedSet(position, button);
        EXPECT_EQ(simGet(button.setting), device);
        simSet("fault clear");

        // An empty selector gives no value; a row with nothing selected
        // sends nothing.
        for (const auto& selector : kept)
            selector.first->setCurrentIndex(-1);
        // The frame count is taken after the selectors are emptied and just before the click, so
        // an unchanged count shows that the click itself sent no request.
        const long sent = frames();
        expectFailedClick(position, button);
        EXPECT_TRUE(status().endsWith(QStringLiteral("Nothing is selected; nothing was sent"))) << status().toStdString();
        EXPECT_EQ(frames(), sent);
        for (const auto& [combo, index] : kept)
            combo->setCurrentIndex(index);
        if (button.selectors.size() > 1) {
            // An empty selector among unmoved ones: nothing was changed.
            kept.front().first->setCurrentIndex(-1);
            simSet("fault ack 0 1");  // a Set sent would be refused
            click(position, button.id);
            EXPECT_EQ(status(), QStringLiteral("Nothing was changed, so nothing was sent"));
            EXPECT_EQ(simGet(button.setting), device);
            simSet("fault clear");
            // Among moved ones its field keeps the MCU's value: moving the
            // other one there and back leaves the device as it was.
            kept.front().first->setCurrentIndex(-1);
            // With the last selector at 2 of 5 items, the first Set sends 3 and the second goes
            // back to 2. The first selector is emptied before each click, so a wrong value sent
            // for its field would show in the final comparison with the device's starting value.
            moveSelector(position, button.selectors.back());
            click(position, button.id);
            EXPECT_EQ(status(), button.success);
            kept.front().first->setCurrentIndex(-1);
            kept.back().first->setCurrentIndex(kept.back().second);
            click(position, button.id);
            EXPECT_EQ(status(), button.success);
            EXPECT_EQ(simGet(button.setting), device);
        }
    }
}

}  // namespace utility::testing
