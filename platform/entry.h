// The program's own entry, called by the two platform entry points with the
// command-line arguments in UTF-8.
#pragma once
#include <string>
#include <vector>

// The whole life of the process; the exit status is always 0.
int appMain(const std::vector<std::string>& args);
