#include "app/startup.h"

int main(int argc, char** argv)
{
    return venquil::app::run_program(argc, argv);
}
