#include "tab5_gsensor.h"

CDialogConfigTab5::CDialogConfigTab5(QWidget* parent)
    : PageBase(parent)
{
}
