// SPDX-License-Identifier: MIT
// How the pages render with the desktop's default font: whole labels, the
// start of a read-out's text, dropped lists of the forms' height, the whole
// register description, and the keyboard focus where input starts.
#include "utility_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

namespace utility::testing {
namespace {

constexpr int kGSensor = 4;

using Rendering = UtilityTest;

TEST_F(Rendering, LabelsShowTheirWholeTextUncovered)
{
    openDialog();
    for (int position = 0; position < CKRM5830_UtilityDlg::kPageCount; ++position) {
        QWidget* p = page(position);
        const auto siblings = p->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QLabel* label : p->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_GE(label->width(), label->sizeHint().width());
            for (QWidget* other : siblings) {
                if (other == label || qobject_cast<QGroupBox*>(other) != nullptr)
                    continue;
                EXPECT_FALSE(label->geometry().intersects(other->geometry()))
                    << "covered by " << other->objectName().toStdString();
            }
        }
    }
}

TEST_F(Rendering, ReadOutsShowTheStartOfALongText)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    auto* bios = page(0)->findChild<QLineEdit*>(QStringLiteral("1001"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bios, nullptr);
    bios->setText(QStringLiteral("R1.05-KRM5830-with-a-long-suffix"));
    EXPECT_EQ(bios->cursorPosition(), 0);
    // An input box keeps the usual cursor at the end.
    auto* input = page(kGSensor)->findChild<QLineEdit*>(QStringLiteral("1004"), Qt::FindDirectChildrenOnly);
    input->setText(QStringLiteral("FF"));
    EXPECT_EQ(input->cursorPosition(), 2);
}

// Every read-out on every page, and the status line, looks the same and not
// like a box to type in; a text too long for its box shows whole on hover.
TEST_F(Rendering, ReadOutsLookReadOnlyAndShowLongTextsWholeOnHover)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    auto* input = page(kGSensor)->findChild<QLineEdit*>(QStringLiteral("1004"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(input, nullptr);
    QList<QLineEdit*> readOuts = dialog().findChildren<QLineEdit*>();
    readOuts.removeIf([](const QLineEdit* edit) { return !edit->isReadOnly(); });
    ASSERT_GT(readOuts.size(), 40);
    const QColor readOutBase = dialog().statusLine()->palette().color(QPalette::Base);
    EXPECT_NE(readOutBase, input->palette().color(QPalette::Base));
    for (const QLineEdit* edit : readOuts)
        EXPECT_EQ(edit->palette().color(QPalette::Base), readOutBase) << edit->objectName().toStdString();

    // A failed Set's report, longer than the status line.
    selectTab(2);
    ASSERT_TRUE(waitForSequence(2));
    simSet("fault noreply 1");
    moveSelector(2, 1021);
    auto* set = page(2)->findChild<QPushButton*>(QStringLiteral("1022"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(set, nullptr);
    set->click();
    const QLineEdit* line = dialog().statusLine();
    ASSERT_GT(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    EXPECT_EQ(line->toolTip(), line->text());
    // A short one needs no tip.
    set->click();
    EXPECT_EQ(line->text(), QStringLiteral("Set Wake On Lan Success."));
    EXPECT_TRUE(line->toolTip().isEmpty());
}

TEST_F(Rendering, RegisterListDropsToItsHeightAndScrolls)
{
    openDialog();
    selectTab(kGSensor);
    auto* combo = page(kGSensor)->findChild<QComboBox*>(QStringLiteral("1009"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(combo, nullptr);
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kWaitMs));
    // 150 dialog units from the top of the closed box down to the list's end.
    EXPECT_LE(popup->height(), page(kGSensor)->units().y(150));
    EXPECT_GE(popup->mapToGlobal(QPoint(0, 0)).y(),
              combo->mapToGlobal(QPoint(0, 0)).y());  // not over the tab row
    EXPECT_GT(combo->view()->verticalScrollBar()->maximum(), 0);
    combo->hidePopup();
}

TEST_F(Rendering, DescriptionColumnHoldsTheLongestText)
{
    openDialog();
    auto* table = page(kGSensor)->findChild<QTreeWidget*>(QStringLiteral("1059"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(table, nullptr);
    const QString longest = QStringLiteral("Axis enable control for activity and inactivity detection");
    EXPECT_GT(table->header()->sectionSize(4), table->fontMetrics().horizontalAdvance(longest));
}

TEST_F(Rendering, FocusStartsOnTheFirstControlThatTakesInput)
{
    openDialog();
    QApplication::setActiveWindow(&dialog());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog()));
    // Page position and its first input control in form order (System 1's
    // "Get" comes before its selector).
    const std::pair<int, const char*> cases[] = {{1, "1009"}, {2, "1009"}, {3, "1009"}, {0, "1002"}};
    for (const auto& [position, first] : cases) {
        SCOPED_TRACE(position);
        // As if the user had clicked into a read-out on the page before.
        auto* readOut = page(0)->findChild<QLineEdit*>(QStringLiteral("1004"), Qt::FindDirectChildrenOnly);
        if (position != 0) {
            selectTab(0);
            readOut->setFocus();
        }
        selectTab(position);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->parentWidget(), page(position));
        EXPECT_EQ(focused->objectName(), QString::fromLatin1(first));
    }
}

}  // namespace
}  // namespace utility::testing
