#include <iostream>

#include "app/headless_host.h"

int main(int argc, char** argv) { return omra::runHeadlessHost(argc, argv, std::cin, std::cout, std::cerr); }
