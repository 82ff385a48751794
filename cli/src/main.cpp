#include "quenda/version.hpp"

#include <cstdio>

int main() {
    std::puts(quenda::version_text());
    return 0;
}
