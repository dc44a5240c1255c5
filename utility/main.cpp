#include "app.h"

int main(int argc, char** argv)
{
    CKRM5830_UtilityApp app(argc, argv);
    return app.run();
}
