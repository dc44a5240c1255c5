/* SPDX-License-Identifier: MIT */
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

namespace utility::testing {

// While alive, records every message box that opens and presses its OK
// button, so a test never blocks on a modal box.
class MessageBoxes : public QObject {
public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QString detail;        // the informative text below the text
        bool okHasIcon;
        bool wordsWhole;       // no wrapped line breaks inside a word
    };

    MessageBoxes();

    const std::vector<Box>& seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    void closeOpenBoxes();

    QTimer timer_;
    std::vector<Box> seen_;
};

}  // namespace utility::testing
