// SPDX-License-Identifier: MIT
// A 1024 x 600 in-vehicle display with larger fonts (QT_FONT_DPI=120) or a
// scale factor (QT_SCALE_FACTOR=1.25), as ctest runs this program: every
// control of every page and of the dialog can still be reached.
#include "utility_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace utility::testing {
namespace {

constexpr int kDisplayWidth = 1024;
constexpr int kDisplayHeight = 600;

class SmallScreen : public UtilityTest {
protected:
    // The display's size in the window's (device-independent) pixels.
    QSize display()
    {
        const qreal ratio = dialog().devicePixelRatioF();
        return {static_cast<int>(kDisplayWidth / ratio), static_cast<int>(kDisplayHeight / ratio)};
    }
    QScrollArea* area() { return dialog().findChild<QScrollArea*>(); }

    // The control lies on the form, and the scroll bars reach every part of
    // the form that the visible part does not show.
    void expectReachable(QWidget* control, const std::string& what)
    {
        QScrollArea* scroll = area();
        ASSERT_NE(scroll, nullptr);
        QWidget* form = scroll->widget();
        const QRect onForm(control->mapTo(form, QPoint(0, 0)), control->size());
        EXPECT_TRUE(form->rect().contains(onForm)) << what << " lies off the form";
        EXPECT_GE(scroll->horizontalScrollBar()->maximum(),
                  form->width() - scroll->viewport()->width()) << what;
        EXPECT_GE(scroll->verticalScrollBar()->maximum(),
                  form->height() - scroll->viewport()->height()) << what;
    }
};

bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr
           || qobject_cast<const QComboBox*>(widget) != nullptr
           || qobject_cast<const QLineEdit*>(widget) != nullptr
           || qobject_cast<const QAbstractItemView*>(widget) != nullptr;
}

TEST_F(SmallScreen, EveryControlCanBeReachedOnA1024By600Display)
{
    openDialog();
    dialog().resize(display());
    QTest::qWait(100);
    EXPECT_LE(dialog().width(), display().width());
    EXPECT_LE(dialog().height(), display().height());
    // The setting took effect: the whole form does not fit.
    EXPECT_GT(dialog().tabs()->parentWidget()->height(), display().height() - 40);

    for (int id : {1001, 1002, 1003}) {
        auto* control = dialog().tabs()->parentWidget()->findChild<QWidget*>(
            QString::number(id), Qt::FindDirectChildrenOnly);
        ASSERT_NE(control, nullptr) << id;
        expectReachable(control, "dialog control " + std::to_string(id));
    }
    for (int position = 0; position < CKRM5830_UtilityDlg::kPageCount; ++position) {
        selectTab(position);
        for (QWidget* control : page(position)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!isControl(control) || !control->isVisibleTo(page(position)))
                continue;
            expectReachable(control, "page " + std::to_string(position) + " control "
                                         + control->objectName().toStdString());
        }
    }
}

// As it opens, the whole window lies within the screen's available area,
// with room for a title bar when the form is taller than the screen.
TEST_F(SmallScreen, TheWholeWindowLiesOnTheScreen)
{
    constexpr int kTitleBar = 20;  // at the least
    openDialog();
    QTest::qWait(100);
    const QRect available = dialog().screen()->availableGeometry();
    EXPECT_TRUE(available.contains(dialog().frameGeometry()))
        << dialog().frameGeometry().width() << "x" << dialog().frameGeometry().height() << " on "
        << available.width() << "x" << available.height();
    // Without a frame from the platform (not known yet, or none) the window
    // leaves room for the title bar the window manager will add.
    const bool frameUnknown = dialog().frameGeometry() == dialog().geometry();
    const QSize form = area()->widget()->size();
    if (frameUnknown && form.height() + kTitleBar > available.height()) {
        EXPECT_LE(dialog().height() + kTitleBar, available.height());
    }
    if (form.width() > available.width()) {
        EXPECT_LT(dialog().width(), available.width());
    }
}

}  // namespace
}  // namespace utility::testing
