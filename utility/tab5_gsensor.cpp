// SPDX-License-Identifier: MIT
#include "tab5_gsensor.h"

#include "hex_value.h"

#include <krm5830.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <utility>

using namespace utility;

namespace {

// The sensor's registers the page knows, in selector order. The selector
// names the data registers a little differently from the table.
struct Register {
    int number;
    const char* name;
    const char* type;
    const char* description;
    const char* selectorName = nullptr;  // nullptr: as name
};

const std::array<Register, 30> kRegisters = {{
    {0, "DEVID", "R", "Device ID"},
    {29, "THRESH_TAP", "R/W", "Tap threshold"},
    {30, "OFSX", "R/W", "X-axis offset"},
    {31, "OFSY", "R/W", "Y-axis offset"},
    {32, "OFSZ", "R/W", "Z-axis offset"},
    {33, "DUR", "R/W", "Tap duration"},
    {34, "Latent", "R/W", "Tap latency"},
    {35, "Window", "R/W", "Tap window"},
    {36, "THRESH_ACT", "R/W", "Activity threshold"},
    {37, "THRESH_INACT", "R/W", "Inactivity threshold"},
    {38, "TIME_INACT", "R/W", "Inactivity time"},
    {39, "ACT_INACT_CTL", "R/W", "Axis enable control for activity and inactivity detection"},
    {40, "THRESH_FF", "R/W", "Free-fall threshold"},
    {41, "TIME_FF", "R/W", "Free-fall time"},
    {42, "TAP_AXES", "R/W", "Axis control for single tap/double tap"},
    {43, "ACT_TAP_STATUS", "R", "Source of single tap/double tap"},
    {44, "BW_RATE", "R/W", "Data rate and power mode control"},
    {45, "POWER_CTL", "R/W", "Power-saving features control"},
    {46, "INT_ENABLE", "R/W", "Interrupt enable control"},
    {47, "INT_MAP", "R/W", "Interrupt mapping control"},
    {48, "INT_SOURCE", "R", "Source of interrupts"},
    {49, "DATA_FORMAT", "R/W", "Data format control"},
    {50, "DATAX0", "R", "X-Axis Data 0", "DATA_X0"},
    {51, "DATAX1", "R", "X-Axis Data 1", "DATA_X1"},
    {52, "DATAY0", "R", "Y-Axis Data 0", "DATA_Y0"},
    {53, "DATAY1", "R", "Y-Axis Data 1", "DATA_Y1"},
    {54, "DATAZ0", "R", "Z-Axis Data 0", "DATA_Z0"},
    {55, "DATAZ1", "R", "Z-Axis Data 1", "DATA_Z1"},
    {56, "FIFO_CTL", "R/W", "FIFO control"},
    {57, "FIFO_STATUS", "R", "FIFO status"},
}};

// Registers 1 to 28 share one row of the table, between DEVID and the rest.
const QStringList kReservedRow = {QStringLiteral("1~28"), QStringLiteral("Reserved"), QString(),
                                  QString(), QStringLiteral("Reserved; do not access")};

constexpr int kPowerCtlIndex = 17;
constexpr int kFirstBlockRegister = 29;
constexpr int kBlockLength = 29;      // registers 29 to 57 in one read
constexpr int kAccelerationRegister = 50;
static_assert(kRegisters.size() == 1 + kBlockLength, "DEVID, then the block read at once");

const std::array<std::pair<const char*, int>, 5> kColumns = {{
    {"Num", 40}, {"Name", 110}, {"Type", 40}, {"Value", 40}, {"Description", 300}}};

const QString kWriteSuccess = QStringLiteral("Set Gsensor Data Success.");
const QString kWriteFailure = QStringLiteral("Set Gsensor Data Failed!!!");
const QString kTableSuccess = QStringLiteral("Get all Gsensor Data Success.");
const QString kTableFailure = QStringLiteral("Get all Gsensor Data Failed!!!");

QString byteText(unsigned char value)
{
    return QString::asprintf("%02X ", value);
}

QStringList selectorItems()
{
    QStringList items;
    for (const Register& r : kRegisters)
        items << QString::asprintf("%02d : %s", r.number, r.selectorName ? r.selectorName : r.name);
    return items;
}

QStringList rowTexts(const Register& r, unsigned char value)
{
    return {QString::number(r.number), QString::fromLatin1(r.name), QString::fromLatin1(r.type),
            byteText(value), QString::fromLatin1(r.description)};
}

Form form()
{
    return {
        label(QStringLiteral("G-Sensor Reg Index :"), {7, 13, 70, 8}),
        listSelector(1009, {82, 11, 101, 150}, selectorItems(), kPowerCtlIndex),
        button(1002, QStringLiteral("Read G-Sensor Data"), {193, 7, 77, 20}),
        readOut(1001, {275, 10, 20, 14}),
        button(1003, QStringLiteral("Write G-Sensor Data"), {300, 7, 75, 20}),
        input(1004, {379, 10, 20, 14}, QStringLiteral("0A")),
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
    place(table_, 1059, {7, 33, 393, 194});

    setSequence({[this] { writeRegister(); }, [this] { readRegister(); },
                 [this] { refreshTable(); }},
                {.stageGap = 100, .firstPoll = 200, .pollPeriod = 200},
                [this] { readAcceleration(); });

    onClick(1002, [this] { readRegister(); });
    onClick(1003, [this] { writeRegister(); });
    onClick(1019, [this] { refreshTable(); });
}

// The selector holds no free text, so the user always has one of the
// registers selected. Without a selection (only possible from code) the
// register is -1, which the library refuses before sending anything.
int CDialogConfigTab5::selectedRegister() const
{
    const int position = selectedPosition(1009);
    const bool listed = position >= 0 && position < static_cast<int>(kRegisters.size());
    return listed ? kRegisters[position].number : -1;
}

void CDialogConfigTab5::readRegister()
{
    unsigned char value = 0;
    const bool ok = GetGsensorData(selectedRegister(), &value, 1) == 1;
    box(1001)->setText(ok ? byteText(value) : kFailedText);
}

// Only the box's first characters count, each in its place; the register
// takes the low byte.
void CDialogConfigTab5::writeRegister()
{
    const QByteArray text = box(1004)->text().toLatin1();
    const auto value = static_cast<unsigned char>(
        parseHexValue({text.constData(), static_cast<std::size_t>(text.size())}).value & 0xFF);
    report(SetGsensorData(selectedRegister(), &value, 1) == 1 ? kWriteSuccess : kWriteFailure);
}

// The list is emptied and shown empty before the reads; a failed read leaves
// the rows added before it.
void CDialogConfigTab5::refreshTable()
{
    table_->clear();
    table_->repaint();

    unsigned char deviceId = 0;
    if (GetGsensorData(kRegisters[0].number, &deviceId, 1) != 1) {
        report(kTableFailure);
        return;
    }
    table_->addTopLevelItem(new QTreeWidgetItem(rowTexts(kRegisters[0], deviceId)));
    table_->addTopLevelItem(new QTreeWidgetItem(kReservedRow));

    // Bytes a short reply does not deliver read as 0.
    std::array<unsigned char, kBlockLength> block{};
    if (GetGsensorData(kFirstBlockRegister, block.data(), kBlockLength) != 1) {
        report(kTableFailure);
        return;
    }
    for (int i = 0; i < kBlockLength; ++i)
        table_->addTopLevelItem(new QTreeWidgetItem(rowTexts(kRegisters[1 + i], block[i])));
    report(kTableSuccess);
}

// X, Y and Z are signed 16-bit values, low byte first. A failed read leaves
// the boxes as they are.
void CDialogConfigTab5::readAcceleration()
{
    std::array<unsigned char, 6> bytes{};
    if (GetGsensorData(kAccelerationRegister, bytes.data(), static_cast<int>(bytes.size())) != 1)
        return;
    for (int axis = 0; axis < 3; ++axis) {
        const auto value = static_cast<std::int16_t>(bytes[2 * axis] | bytes[2 * axis + 1] << 8);
        box(1005 + axis)->setText(QString::number(value));
    }
}
