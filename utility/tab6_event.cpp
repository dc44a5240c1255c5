#include "tab6_event.h"

CDialogConfigTab6::CDialogConfigTab6(QWidget* parent)
    : PageBase(parent)
{
}
