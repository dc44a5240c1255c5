// SPDX-License-Identifier: MIT
#include "page_test.h"

#include <QComboBox>

namespace utility::testing {

::testing::AssertionResult PageTest::openOnTab(int position)
{
    openDialog();
    selectTab(position);
    return waitForSequence(position);
}

void PageTest::expectStartSequenceShows(int position, const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.device.front());
        for (const std::string& line : c.device)
            simSet(line);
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
    EXPECT_EQ(reply.rfind("OK ", 0), 0u) << reply;
    return std::stol(reply.substr(3));
}

void PageTest::expectSet(int position, const SetButton& button,
                         const std::vector<Selection>& selections, int raw,
                         const std::vector<Shown>& shown)
{
    for (const auto& [selectorId, index] : selections)
        select(position, selectorId, index);
    click(position, button.id);
    EXPECT_EQ(status(), button.success);
    EXPECT_EQ(simGet(button.setting), std::to_string(raw)) << button.setting;
    expectTexts(position, shown);
}

void PageTest::expectFailedClick(int position, const SetButton& button)
{
    const std::vector<QString> before = texts(position, button.boxes);
    click(position, button.id);
    EXPECT_TRUE(reportsFailure(button.failure));
    EXPECT_EQ(texts(position, button.boxes), before);
}

void PageTest::expectRefusedSets(int position, const std::vector<SetButton>& buttons)
{
    for (const SetButton& button : buttons) {
        SCOPED_TRACE(button.failure.toStdString());
        const std::string device = simGet(button.setting);

        simSet("fault ack 0 1");
        expectFailedClick(position, button);
        EXPECT_EQ(simGet(button.setting), device);

        // An empty selection gives -1, which the library refuses before
        // anything goes out.
        auto* combo = page(position)->findChild<QComboBox*>(
            QString::number(button.selectors.front()), Qt::FindDirectChildrenOnly);
        ASSERT_NE(combo, nullptr);
        const int kept = combo->currentIndex();
        combo->setCurrentIndex(-1);
        const long sent = frames();
        expectFailedClick(position, button);
        EXPECT_EQ(frames(), sent);
        combo->setCurrentIndex(kept);
        simSet("fault clear");
    }
}

}  // namespace utility::testing
