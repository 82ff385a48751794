/*
 * Parses, then runs the command; help, version and usage errors exit before any connection.
 */
#include <iostream>

#include "command_line.hpp"
#include "dispatch.hpp"

int main(int argc, char** argv) {
    auto cli = quenda::cli::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!cli) {
        return cli.error();
    }
    return quenda::cli::run(*cli, std::cout, std::cerr);
}
