/*
 * Tries the informational options first; a returned status, even 0, skips run_program.
 */
#include "app/help_and_version.h"
#include "app/startup.h"

int main(int argc, char** argv)
{
    if (const auto status = venquil::app::answer_command_line(argc, argv, stdout))
        return *status;
    return venquil::app::run_program(argc, argv);
}
