/* SPDX-License-Identifier: MIT */
#pragma once

#include "utility_fixture.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace utility::testing {

// A read-out box and the text it should show.
struct Shown {
    int box;
    const char* text;
};

// A page's Set button: the selectors it sends, the boxes its re-read fills,
// its two reports and the simulator's name for the byte it writes.
struct SetButton {
    int id;
    std::vector<int> selectors;
    std::vector<int> boxes;
    QString success;
    QString failure;
    std::string setting;
};

// Raw device values (simulator control lines) and the texts they give.
struct ReadCase {
    std::vector<std::string> device;
    std::vector<Shown> shown;
};

// Selector id and the position to select in it.
using Selection = std::pair<int, int>;

// Checks shared by the pages with read-outs and Set buttons.
class PageTest : public UtilityTest {
protected:
    // Opens the dialog on the page's tab and waits for its start sequence.
    ::testing::AssertionResult openOnTab(int position);

    void expectTexts(int position, const std::vector<Shown>& shown);
    std::vector<QString> texts(int position, const std::vector<int>& boxes);
    // For each case in turn: sets the raw values, runs the start sequence
    // again and expects the texts.
    void expectStartSequenceShows(int position, const std::vector<ReadCase>& cases);
    // Request frames the simulator has received so far.
    long frames();

    // Selects, clicks and expects the success report, the raw byte the
    // device now holds and the re-read boxes' texts.
    void expectSet(int position, const SetButton& button, const std::vector<Selection>& selections,
                   int raw, const std::vector<Shown>& shown);
    // Clicks and expects the failure report, with the boxes unchanged.
    void expectFailedClick(int position, const SetButton& button);
    // The same after moving the button's first selector, so that there is
    // something to send.
    void expectFailedSet(int position, const SetButton& button);
    // A set the device refuses, and a row with nothing selected (nothing
    // sent): failure report, boxes and device unchanged. One empty selector
    // among unmoved others: nothing sent; among moved ones its field keeps
    // the MCU's value.
    void expectRefusedSets(int position, const std::vector<SetButton>& buttons);
};

}  // namespace utility::testing
