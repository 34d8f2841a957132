// Local calendar time.
#pragma once
#include <ctime>

namespace plat {
std::tm localTime(std::time_t t);
}
