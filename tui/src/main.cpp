/*
 * Parses the command line before testing for a terminal, so a parse that ends early returns its
 * own exit code even when piped.
 */
#include <unistd.h>

#include <iostream>

#include "app.hpp"
#include "command_line.hpp"

int main(int argc, char** argv) {
    auto options = quenda::tui::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!options) {
        return options.error();
    }
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
        std::cerr << "quenda-tui needs a terminal\n";
        return 2;
    }
    return quenda::tui::run_app(*options);
}
