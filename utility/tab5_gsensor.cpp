// SPDX-License-Identifier: MIT
#include "tab5_gsensor.h"

#include "acceleration.h"
#include "gsensor_registers.h"
#include "hex_value.h"
#include "result_reason.h"

#include <krm5830.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

using namespace utility;
using krm5830ctl::GsensorRegister;
using krm5830ctl::kGsensorRegisters;

namespace {

// Registers 1 to 28 share one row of the table, between DEVID and the rest.
const QStringList kReservedRow = {QStringLiteral("1~28"), QStringLiteral("Reserved"), QString(),
                                  QString(), QStringLiteral("Reserved; do not access")};

constexpr int kPowerCtlIndex = 17;
// What the first start writes, whatever the controls hold by then.
constexpr unsigned char kInitialValue = 0x0A;
const QString kInitialValueText = QStringLiteral("0A");
constexpr int kFirstBlockRegister = 29;
constexpr int kBlockLength = 29;      // registers 29 to 57 in one read
static_assert(kGsensorRegisters.size() == 1 + kBlockLength, "DEVID, then the block read at once");

const std::array<std::pair<const char*, int>, 5> kColumns = {{
    {"Num", 40}, {"Name", 110}, {"Type", 40}, {"Value", 40}, {"Description", 300}}};

const QString kWriteSuccess = QStringLiteral("Set Gsensor Data Success.");
const QString kWriteFailure = QStringLiteral("Set Gsensor Data Failed!!!");
const QString kTableSuccess = QStringLiteral("Get all Gsensor Data Success.");
const QString kTableFailure = QStringLiteral("Get all Gsensor Data Failed!!!");

constexpr int kDescriptionColumn = 4;
// Room for the item's margins on both sides of its text.
constexpr int kCellPadding = 16;

int longestDescription(const QWidget& view)
{
    int widest = 0;
    for (const GsensorRegister& r : kGsensorRegisters)
        widest = std::max(widest, view.fontMetrics().horizontalAdvance(QString::fromLatin1(r.description)));
    return widest + kCellPadding;
}

QString byteText(unsigned char value)
{
    return QString::asprintf("%02X ", value);
}

QStringList selectorItems()
{
    // The selector names the data registers by their other spelling.
    QStringList items;
    for (const GsensorRegister& r : kGsensorRegisters)
        items << QString::asprintf("%02d : %s", r.address, r.altName ? r.altName : r.name);
    return items;
}

QStringList rowTexts(const GsensorRegister& r, unsigned char value)
{
    return {QString::number(r.address), QString::fromLatin1(r.name), QString::fromLatin1(r.access),
            byteText(value), QString::fromLatin1(r.description)};
}

Form form()
{
    return {
        label(QStringLiteral("G-Sensor Reg Index :"), {7, 13, 70, 8}),
        selector(1009, {82, 11, 101, 150}, selectorItems(), kPowerCtlIndex),
        button(1002, QStringLiteral("Read G-Sensor Data"), {193, 7, 77, 20}),
        readOut(1001, {275, 10, 20, 14}),
        button(1003, QStringLiteral("Write G-Sensor Data"), {300, 7, 75, 20}),
        input(1004, {379, 10, 20, 14}, kInitialValueText),
        label(QStringLiteral("Ex : 0xFF or FF"), {403, 13, 50, 8}),
        button(1019, QStringLiteral("Refresh"), {405, 33, 54, 28}),
        label(QStringLiteral("DATAX :"), {405, 94, 28, 8}),
        readOut(1005, {405, 107, 48, 14}),
        label(QStringLiteral("DATAY :"), {405, 127, 28, 8}),
        readOut(1006, {405, 139, 48, 14}),
        label(QStringLiteral("DATAZ :"), {405, 158, 28, 8}),
        readOut(1007, {405, 170, 48, 14}),
    };
}

}  // namespace

CDialogConfigTab5::CDialogConfigTab5(QWidget* parent)
    : PageBase(parent), table_(new QTreeWidget)
{
    buildForm(form());

    // A report list: plain rows in insertion order, fixed pixel columns.
    table_->setRootIsDecorated(false);
    table_->setUniformRowHeights(true);
    table_->setColumnCount(static_cast<int>(kColumns.size()));
    table_->header()->setStretchLastSection(false);
    QStringList headings;
    for (const auto& [heading, width] : kColumns)
        headings << QString::fromLatin1(heading);
    table_->setHeaderLabels(headings);
    for (int column = 0; column < static_cast<int>(kColumns.size()); ++column)
        table_->setColumnWidth(column, kColumns[column].second);
    // The description column takes its longest text whatever the font; the
    // list scrolls sideways to it.
    table_->setColumnWidth(kDescriptionColumn,
                           std::max(kColumns[kDescriptionColumn].second, longestDescription(*table_)));
    place(table_, 1059, {7, 33, 393, 194});

    setSequence({[this] { writeInitialValue(); }, [this] { readRegister(); },
                 [this] { refreshTable(); }},
                {.stageGap = 100, .firstPoll = 200, .pollPeriod = 200},
                [this] { showAcceleration(); });

    onClick(1002, [this] { readRegister(); });
    onClick(1003, [this] { writeRegister(); });
    onClick(1019, [this] { refreshTable(); });
    // The value read belongs to the register it was read from; next to
    // another register it would be read as that one's.
    connect(selector(1009), &QComboBox::currentIndexChanged, this, [this] { box(1001)->clear(); });
    orderTabStops();
}

// Reading order: the register row (pick, read, value to write, write), then
// the table, its Refresh button and the readings beside it.
void CDialogConfigTab5::orderTabStops()
{
    const int order[] = {1009, 1002, 1001, 1004, 1003, 1059, 1019, 1005, 1006, 1007};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(control(order[i - 1]), control(order[i]));
}

// The selector holds no free text, so the user always has one of the
// registers selected. Without a selection (only possible from code) the
// register is -1, which the library refuses before sending anything.
int CDialogConfigTab5::selectedRegister() const
{
    const int position = selectedPosition(1009);
    const bool listed = position >= 0 && position < static_cast<int>(kGsensorRegisters.size());
    return listed ? kGsensorRegisters[position].address : -1;
}

void CDialogConfigTab5::readRegister()
{
    unsigned char value = 0;
    const bool ok = call([&, reg = selectedRegister()] { return GetGsensorData(reg, &value, 1); }) == 1;
    box(1001)->setText(ok ? byteText(value) : kFailedText);
}

// The page's first start writes the initial value into the initial
// register; a later start (after a reconnect) only reads, so nothing the
// technician typed but did not send reaches the sensor.
void CDialogConfigTab5::writeInitialValue()
{
    if (initialValueWritten_)
        return;
    initialValueWritten_ = true;
    write(kGsensorRegisters[kPowerCtlIndex].address, kInitialValue);
}

// A text that is not one byte in hex is refused before anything is sent.
void CDialogConfigTab5::writeRegister()
{
    const QString text = box(1004)->text().trimmed();
    const QByteArray bytes = text.toUtf8();
    const std::optional<unsigned char> value =
        parseRegisterByte({bytes.constData(), static_cast<std::size_t>(bytes.size())});
    if (!value) {
        report(kWriteFailure + QStringLiteral(" \u2014 \"%1\" is not a byte: give 1 or 2 hex digits, "
                                              "as 0xFF or FF; nothing was sent").arg(text));
        return;
    }
    if (!write(selectedRegister(), *value))
        return;
    // What the sensor now holds, in the read box and in the table; the
    // write's report stays unless the table could not be read.
    readRegister();
    if (!refreshTable(false))
        report(kWriteSuccess + QLatin1Char(' ') + kTableFailure);
}

bool CDialogConfigTab5::write(int address, unsigned char value)
{
    const int result = call([&] { return SetGsensorData(address, &value, 1); });
    report(result == 1 ? kWriteSuccess : failureReport(kWriteFailure, result));
    return result == 1;
}

// The list is emptied and shown empty before the reads; a failed read leaves
// the rows added before it.
bool CDialogConfigTab5::refreshTable(bool reportOutcome)
{
    table_->clear();
    table_->repaint();
    const auto finish = [&](bool ok) {
        if (reportOutcome)
            report(ok ? kTableSuccess : kTableFailure);
        return ok;
    };

    unsigned char deviceId = 0;
    if (call([&] { return GetGsensorData(kGsensorRegisters[0].address, &deviceId, 1); }) != 1)
        return finish(false);
    table_->addTopLevelItem(new QTreeWidgetItem(rowTexts(kGsensorRegisters[0], deviceId)));
    table_->addTopLevelItem(new QTreeWidgetItem(kReservedRow));

    // Bytes a short reply does not deliver read as 0.
    std::array<unsigned char, kBlockLength> block{};
    if (call([&] { return GetGsensorData(kFirstBlockRegister, block.data(), kBlockLength); }) != 1)
        return finish(false);
    for (int i = 0; i < kBlockLength; ++i)
        table_->addTopLevelItem(new QTreeWidgetItem(rowTexts(kGsensorRegisters[1 + i], block[i])));
    return finish(true);
}

void CDialogConfigTab5::staleValuesLost()
{
    for (int axis = 0; axis < 3; ++axis)
        box(1005 + axis)->setText(kFailedText);
}

// A failed read leaves the boxes as they are.
void CDialogConfigTab5::showAcceleration()
{
    const Acceleration a = utility::readAcceleration();
    if (a.result != 1)
        return;
    for (int axis = 0; axis < 3; ++axis)
        box(1005 + axis)->setText(QStringLiteral("%1 counts").arg(a.axes[axis]));
}
