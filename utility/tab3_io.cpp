#include "tab3_io.h"

CDialogConfigTab3::CDialogConfigTab3(QWidget* parent)
    : PageBase(parent)
{
}
