#pragma once
#include <string>
#include <vector>

// The whole life of the process; the exit status is always 0.
int appMain(const std::vector<std::string>& args);
