#include "tab4_module.h"

CDialogConfigTab4::CDialogConfigTab4(QWidget* parent)
    : PageBase(parent)
{
}
